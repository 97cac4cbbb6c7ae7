// Small record builders and a fixed time zone for the rendering tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <memory>
#include <optional>
#include <string>

#include "platforms/mastodon/models.h"
#include "render/application_render.h"

namespace vantry::render_test {

inline Timestamp at(const char* iso) { return *parse_datetime(std::string_view(iso)); }

inline UserPtr user(const std::string& id, const std::string& acct, const std::string& display) {
    auto u = std::make_shared<UniversalUser>();
    u->id = id;
    u->acct = acct;
    u->username = acct.substr(0, acct.find('@'));
    u->display_name = display;
    u->_platform = "mastodon";
    return u;
}

inline StatusPtr post(const std::string& content, UserPtr author = user("1", "alice", "Alice"),
                      const char* when = "2024-01-02T13:15:00Z") {
    auto s = std::make_shared<UniversalStatus>();
    s->id = "100";
    s->account = std::move(author);
    s->content = content;
    s->text = strip_html(content);
    s->created_at = at(when);
    s->_platform = "mastodon";
    return s;
}

inline UniversalMedia media(const std::string& type, std::optional<std::string> description,
                            const std::string& url = "https://files.example/a.png",
                            json raw = json::object()) {
    UniversalMedia m;
    m.id = "m1";
    m.type = type;
    m.url = url;
    m.description = std::move(description);
    m._platform_data = std::move(raw);
    return m;
}

// Options as the program's defaults, with the tests' own changes made on top.
inline RenderContext ctx() { return RenderContext{}; }

// Holds TZ at a fixed zone for one test and puts the old one back.
class ScopedTimeZone {
  public:
    explicit ScopedTimeZone(const char* tz) {
        if (const char* old = std::getenv("TZ")) old_ = old;
        setenv("TZ", tz, 1);
        tzset();
    }
    ~ScopedTimeZone() {
        if (old_)
            setenv("TZ", old_->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

  private:
    std::optional<std::string> old_;
};

}  // namespace vantry::render_test
