// mastodon: the session of one account folder, for both networks.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>

namespace vantry {

class Application;
class Config;

// Raised out of a session's construction when sign-in is cancelled or fails.
struct AccountSetupCancelled : std::runtime_error {
    AccountSetupCancelled() : std::runtime_error("Account setup cancelled") {}
    using std::runtime_error::runtime_error;
};

class mastodon {
public:
    // Opens the account's store (folder account<index>).
    mastodon(Application& app, int index);
    virtual ~mastodon() = default;

    Application* app = nullptr;
    // The folder number this session was built for; never changes.
    const int index;
    std::shared_ptr<Config> prefs;
    // The account's folder, account<index> inside the configuration folder.
    std::string confpath;
};

// The store name of folder account<index>: "Vantry/account<N>", or "account<N>" in portable mode.
std::string account_store_name(int index);

// A server address passes when it is not blank and its host is non-empty and
// either contains "." or starts with "localhost".
bool is_valid_instance_url(const std::string& url);

}  // namespace vantry
