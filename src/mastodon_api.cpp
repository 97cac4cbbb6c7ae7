#include "mastodon_api.h"

#include "application.h"
#include "config.h"

namespace vantry {

std::string account_store_name(int index) {
    return (is_portable_mode() ? "account" : "Vantry/account") + std::to_string(index);
}

mastodon::mastodon(Application& app_, int index_) : app(&app_), index(index_) {
    prefs = Config::open(account_store_name(index), true);
    confpath = app->confpath + "/account" + std::to_string(index);
}

bool is_valid_instance_url(const std::string& url) {
    if (url.find_first_not_of(" \t\r\n") == std::string::npos) return false;
    std::string host = url;
    for (const char* scheme : {"https://", "http://"}) {
        if (host.rfind(scheme, 0) == 0) {
            host = host.substr(std::string(scheme).size());
            break;
        }
    }
    if (host.empty()) return false;
    return host.find('.') != std::string::npos || host.rfind("localhost", 0) == 0;
}

}  // namespace vantry
