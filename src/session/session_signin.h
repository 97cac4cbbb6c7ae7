// The sign-in of an account session: the prompts it shows (network choice, the
// Bluesky login, a one-line text prompt), the fixed values of the Mastodon OAuth
// flow, and the seam through which the Bluesky client signs in.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platforms/base.h"

namespace vantry {

class Application;
class AtProtoClient;
class Config;

// What the Bluesky login dialog hands back.
struct BlueskyCredentials {
    std::string handle;
    std::string password;
    std::string service_url;
};

// The dialog's rule: the handle and the service trimmed (the default service when
// blank), the password as typed; nothing when the handle or the password is empty.
std::optional<BlueskyCredentials> bluesky_credentials_from(const std::string& handle,
                                                           const std::string& password,
                                                           const std::string& service_url);

// The modal prompts of the sign-in. The wx dialogs implement it; tests script it.
class SignInPrompts {
  public:
    virtual ~SignInPrompts() = default;
    // "mastodon", "bluesky", or nothing when cancelled.
    virtual std::optional<std::string> select_platform() = 0;
    // Nothing when cancelled, or when the handle or the password is empty.
    virtual std::optional<BlueskyCredentials> get_bluesky_credentials() = 0;
    // The entered text as typed after OK; nothing after Cancel.
    virtual std::optional<std::string> ask(const std::string& message, const std::string& caption,
                                           const std::string& default_value = {}) = 0;
};

// The prompts the sessions use; without any, every prompt counts as cancelled.
void set_signin_prompts(std::shared_ptr<SignInPrompts> prompts);
std::shared_ptr<SignInPrompts> signin_prompts();

// Fixed values of the sign-in.
inline constexpr const char* SIGNIN_CLIENT_NAME = "Vantry";
inline constexpr const char* FOLLOW_ACCOUNT_NAME = "ZorpaProjects";
inline constexpr const char* FOLLOW_ACCOUNT_HOST = "mastodon.social";
inline constexpr const char* BLUESKY_SERVICE_DEFAULT = "https://bsky.social";
inline constexpr const char* BLUESKY_APP_PASSWORDS_URL = "https://bsky.app/settings/app-passwords";
inline constexpr int BLUESKY_MAX_CHARS = 300;
inline constexpr int DEFAULT_MAX_CHARS = 500;

// Texts of the prompts.
std::string instance_prompt_message();  // "Enter your Mastodon instance URL (e.g., ...):"
inline constexpr const char* INSTANCE_PROMPT_CAPTION = "Mastodon Instance";
inline constexpr const char* CODE_PROMPT_MESSAGE =
    "Enter the authorization code from your browser:";
inline constexpr const char* CODE_PROMPT_CAPTION = "Authorization Code";
inline constexpr const char* HTTPS_REQUIRED_MESSAGE =
    "The server address must start with https://. Plain http:// is only used for a server on "
    "this computer.";
std::string follow_offer_title();  // "Follow ZorpaProjects"
std::string
follow_offer_text();  // "Would you like to follow @ZorpaProjects@... to get updates about the app?"
// The host of the default service, for the handle example of the Bluesky dialog.
std::string bluesky_default_host();

// An entered server address as it is stored: trimmed, "https://" put in front
// when it has no scheme.
std::string normalize_instance_url(const std::string& entered);

// The Bluesky network code, reached through this seam so that the sign-in does
// not depend on how the AT Protocol client is built.
struct BlueskyLogin {
    std::shared_ptr<AtProtoClient> client;
    json profile;  // the signed-in user's profile as the login returned it
};
struct BlueskyNetwork {
    // Signs in; throws the client's error (an HttpError) when refused or unreachable.
    std::function<BlueskyLogin(const std::string& service, const std::string& handle,
                               const std::string& password)>
        login;
    // The profile as a user record.
    std::function<UserPtr(const json& profile)> profile_to_user;
    // The backend of the signed-in account.
    std::function<std::shared_ptr<PlatformAccount>(Application&, int index, const BlueskyLogin&,
                                                   const std::string& confpath,
                                                   std::shared_ptr<Config> prefs)>
        make_backend;
};
// An empty one puts the program's own back.
void set_bluesky_network(BlueskyNetwork network);
BlueskyNetwork bluesky_network();

// True for a refusal of the credentials by the service (a 4xx answer other than
// 429); false for no answer, a time-out, rate limiting or server trouble.
bool is_bluesky_refusal(const std::exception& error);

}  // namespace vantry
