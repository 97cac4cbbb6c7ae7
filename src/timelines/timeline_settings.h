// TimelineSettings: the persisted mute, read and hide switches of one timeline.
#pragma once

#include <string>

namespace vantry {

struct TimelineSettings {
    std::string account_id;  // the signed-in user's id
    std::string tl;          // the timeline's name
    bool mute = false;
    bool read = false;
    bool hide = false;
};

}  // namespace vantry
