// The program's name and version, shown in titles and sent as the User-Agent.
#pragma once

namespace vantry {

inline constexpr const char* APP_NAME = "Vantry";
inline constexpr const char* APP_SHORTNAME = "vantry";
inline constexpr const char* APP_VERSION = "0.5.0";
inline constexpr const char* APP_DESCRIPTION = "A fast, accessible social media client";
inline constexpr const char* APP_VENDOR = "Zorpa";
inline constexpr const char* APP_AUTHOR = "Zorpa";

// "Vantry/0.5.0": every HTTP request of the program identifies itself this way.
inline constexpr const char* USER_AGENT = "Vantry/0.5.0";

}  // namespace vantry
