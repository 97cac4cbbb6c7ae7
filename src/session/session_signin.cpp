/*
 * Takes an account from its stored preferences, or from the user's answers to prompts, to a
 * signed-in client, a user record and a platform backend. mastodon::sign_in picks the network. The
 * Mastodon path then settles the server address, registers the client, gets a token and connects,
 * in that order, because each step fills credentials the next one reads. The Bluesky path checks
 * the service address and logs in through a replaceable set of functions. What a step obtains is
 * stored in the preferences at once, so a later start can skip it. A step that cannot go on throws
 * AccountSetupCancelled, and the prompts and the Bluesky functions are globals behind one mutex.
 */
#include "session/session_signin.h"

#include <iostream>
#include <mutex>

#include "application.h"
#include "config.h"
#include "core/errors.h"
#include "core/url_text.h"
#include "mastodon_api.h"
#include "platforms/bluesky/account.h"
#include "platforms/bluesky/client.h"
#include "platforms/bluesky/models.h"
#include "platforms/mastodon/account.h"
#include "platforms/mastodon/client.h"
#include "platforms/mastodon/models.h"
#include "speak.h"

namespace vantry {

namespace {

// Guards both g_prompts and g_bluesky. The getters copy the value out and release the lock, so no
// prompt or network call runs while it is held.
std::mutex g_lock;
std::shared_ptr<SignInPrompts> g_prompts;

// The AT Protocol client and backend of this program.
BlueskyNetwork default_bluesky_network() {
    BlueskyNetwork n;
    n.login = [](const std::string& service, const std::string& handle,
                 const std::string& password) {
        // The login result carries the client itself, because the same client later becomes the
        // session's bluesky_api and is passed on to the backend.
        auto client = std::make_shared<AtProtoClient>(service);
        json profile = client->login(handle, password);
        return BlueskyLogin{client, profile};
    };
    n.profile_to_user = [](const json& profile) { return bluesky_profile_to_universal(profile); };
    n.make_backend = [](Application& app, int index, const BlueskyLogin& login,
                        const std::string& confpath,
                        std::shared_ptr<Config> prefs) -> std::shared_ptr<PlatformAccount> {
        return std::make_shared<BlueskyAccount>(app, index, login.client, login.profile, confpath,
                                                prefs);
    };
    return n;
}

BlueskyNetwork g_bluesky = default_bluesky_network();

// rfind with position 0 can match only at the very start, so the rest of the string is not
// searched. The comparison is case-sensitive.
bool starts_with(const std::string& s, const std::string& prefix) {
    return s.rfind(prefix, 0) == 0;
}

// A value that is not a string reads as empty. This matters for instance_url, which
// settle_instance_url sets to null after a cancelled prompt or a refused http address.
std::string text_pref(const Config& prefs, const std::string& key) {
    ojson v = prefs.get(key, "");
    return v.is_string() ? v.get<std::string>() : std::string();
}

// The sign-in's prompts, or, when none are set, prompts that cancel every question.
std::shared_ptr<SignInPrompts> prompts() {
    // The shared_ptr copy keeps the prompts alive for the caller even if set_signin_prompts
    // replaces them while a question is open.
    auto p = signin_prompts();
    if (p) return p;
    struct Cancelling : SignInPrompts {
        std::optional<std::string> select_platform() override { return std::nullopt; }
        std::optional<BlueskyCredentials> get_bluesky_credentials() override {
            return std::nullopt;
        }
        std::optional<std::string> ask(const std::string&, const std::string&,
                                       const std::string&) override {
            return std::nullopt;
        }
    };
    return std::make_shared<Cancelling>();
}

}  // namespace

std::optional<BlueskyCredentials> bluesky_credentials_from(const std::string& handle,
                                                           const std::string& password,
                                                           const std::string& service_url) {
    // The password is not trimmed, so a password of blanks alone passes the check below, while a
    // handle of blanks does not.
    BlueskyCredentials c{trim(handle), password, trim(service_url)};
    if (c.service_url.empty()) c.service_url = BLUESKY_SERVICE_DEFAULT;
    if (c.handle.empty() || c.password.empty()) return std::nullopt;
    return c;
}

void set_signin_prompts(std::shared_ptr<SignInPrompts> p) {
    std::lock_guard g(g_lock);
    g_prompts = std::move(p);
}

std::shared_ptr<SignInPrompts> signin_prompts() {
    std::lock_guard g(g_lock);
    return g_prompts;
}

std::string instance_prompt_message() {
    return "Enter your Mastodon instance URL (e.g., mastodon.social, fosstodon.org):";
}

std::string follow_offer_title() { return std::string("Follow ") + FOLLOW_ACCOUNT_NAME; }

std::string follow_offer_text() {
    return std::string("Would you like to follow @") + FOLLOW_ACCOUNT_NAME + "@" +
           FOLLOW_ACCOUNT_HOST + " to get updates about the app?";
}

std::string bluesky_default_host() {
    auto parts = split_url(BLUESKY_SERVICE_DEFAULT);
    return parts ? parts->authority + parts->rest : std::string(BLUESKY_SERVICE_DEFAULT);
}

std::string normalize_instance_url(const std::string& entered) {
    std::string url = trim(entered);
    if (!starts_with(url, "https://") && !starts_with(url, "http://")) url = "https://" + url;
    return url;
}

void set_bluesky_network(BlueskyNetwork network) {
    std::lock_guard g(g_lock);
    // Only `login` decides whether the argument counts as empty. A network with a login but
    // without one of the other two functions is kept here and turned down later in _init_bluesky.
    g_bluesky = network.login ? std::move(network) : default_bluesky_network();
}

BlueskyNetwork bluesky_network() {
    std::lock_guard g(g_lock);
    return g_bluesky;
}

// Decides whether _init_bluesky forgets the stored handle and password. An error that is not an
// HttpError makes the cast give null and counts as no refusal. By status, 401 is a refusal, while
// 429 and 503 are not.
bool is_bluesky_refusal(const std::exception& error) {
    const auto* http = dynamic_cast<const HttpError*>(&error);
    if (!http || http->timed_out) return false;
    return http->status >= 400 && http->status < 500 && http->status != 429;
}

// --- the session's sign-in -------------------------------------------------

void mastodon::sign_in() {
    // The network is asked for only when none is stored, and the answer is stored before the
    // sign-in runs, so a failed sign-in does not bring the question back.
    std::string platform = text_pref(*prefs, "platform_type");
    if (platform.empty()) {
        auto answer = prompts()->select_platform();
        if (!answer) throw AccountSetupCancelled();
        platform = *answer;
        prefs->set("platform_type", platform);
    }
    if (platform == "bluesky") {
        _init_bluesky(index);
    } else {
        // Any value other than "bluesky" takes this branch and is rewritten to "mastodon", so the
        // preference and the backend agree from here on.
        prefs->set("platform_type", "mastodon");
        _init_mastodon(index);
    }
}

namespace {

// What a Mastodon sign-in keeps in the account's preferences.
struct MastodonCredentials {
    std::string instance_url, access_token, client_id, client_secret;
};

// The server address, asked until one is given that keeps secrets off plain http;
// the stored client and token go with an address that is not valid.
void settle_instance_url(mastodon& s, MastodonCredentials& c) {
    Config& prefs = *s.prefs;
    // A stored address without a scheme would go out as plain http.
    if (is_valid_instance_url(c.instance_url) && !starts_with(c.instance_url, "https://") &&
        !starts_with(c.instance_url, "http://")) {
        c.instance_url = normalize_instance_url(c.instance_url);
        prefs.set("instance_url", c.instance_url);
    }
    if (is_valid_instance_url(c.instance_url)) return;
    // A client registration and a token belong to the server that issued them. They are cleared in
    // the preferences and in `c` alike, since register_client and authorize skip their work when
    // `c` still holds values.
    prefs.set("client_id", "");
    prefs.set("client_secret", "");
    prefs.set("access_token", "");
    c.client_id.clear();
    c.client_secret.clear();
    c.access_token.clear();
    std::string default_value;
    for (;;) {
        auto entered =
            prompts()->ask(instance_prompt_message(), INSTANCE_PROMPT_CAPTION, default_value);
        // The raw answer is stored before it is judged, and a cancelled prompt stores null. The
        // next start then finds no valid address and asks again.
        prefs.set("instance_url", entered ? ojson(*entered) : ojson(nullptr));
        if (!entered || trim(*entered).empty()) throw AccountSetupCancelled();
        c.instance_url = normalize_instance_url(*entered);
        // No client secret, code or token crosses the network in clear.
        if (is_cleartext_url(c.instance_url) && !is_loopback_url(c.instance_url)) {
            prefs.set("instance_url", nullptr);
            speak(HTTPS_REQUIRED_MESSAGE);
            if (s.app) s.app->alert(HTTPS_REQUIRED_MESSAGE, "Error");
            default_value = "https://" + c.instance_url.substr(7);
            continue;
        }
        prefs.set("instance_url", c.instance_url);
        return;
    }
}

// The program's client on the server, registered once.
void register_client(mastodon& s, MastodonCredentials& c) {
    // Both halves are needed. If just one is stored, a new registration replaces the pair, so an
    // id is not combined with the secret of another registration.
    if (!c.client_id.empty() && !c.client_secret.empty()) return;
    try {
        MastodonApp registered = MastodonClient::create_app(c.instance_url, SIGNIN_CLIENT_NAME);
        c.client_id = registered.client_id;
        c.client_secret = registered.client_secret;
        s.prefs->set("client_id", c.client_id);
        s.prefs->set("client_secret", c.client_secret);
    } catch (const HttpError& e) {
        speak(std::string("Error registering app: ") + e.what());
        throw AccountSetupCancelled();
    }
}

// The access token: the browser shows the authorization page and the user pastes
// the code it gives.
void authorize(mastodon& s, MastodonCredentials& c) {
    // A stored token skips the browser step entirely. Whether it still works shows only in
    // connect, which asks the server with it.
    if (!c.access_token.empty()) return;
    try {
        // The token argument is empty because none exists yet. One client object both builds the
        // authorization address and exchanges the code, so the two requests use the same id and
        // secret.
        MastodonClient client(c.instance_url, "", c.client_id, c.client_secret);
        const std::string url = client.auth_request_url();
        if (s.app) s.app->openURL(url);
        auto code = prompts()->ask(CODE_PROMPT_MESSAGE, CODE_PROMPT_CAPTION, "");
        if (!code) throw AccountSetupCancelled();
        c.access_token = client.log_in(*code);
        s.prefs->set("access_token", c.access_token);
    } catch (const HttpError& e) {
        speak(std::string("Error during authentication: ") + e.what());
        throw AccountSetupCancelled();
    }
}

// The signed-in client and user; the user's account object as the server gave it.
json connect(mastodon& s, const MastodonCredentials& c) {
    try {
        // The client goes into s.api before the server has confirmed the token, because the check
        // itself runs through it. Code that needs the user must wait for s.me, set from the
        // answer.
        s.api = std::make_shared<MastodonClient>(c.instance_url, c.access_token, c.client_id,
                                                 c.client_secret);
        json me_raw = s.api->account_verify_credentials();
        s.me = mastodon_user_to_universal(me_raw);
        if (!s.me) throw MastodonError("The server did not describe the signed-in account", 200);
        return me_raw;
    } catch (const HttpError& e) {
        speak(std::string("Error connecting to server: ") + e.what());
        throw AccountSetupCancelled();
    }
}

// The server's post length, kept for the next start; the kept one (or the
// default) when the server gives none.
int read_max_chars(mastodon& s) {
    // A failure here does not end the sign-in, as every standard exception leads to the handler's
    // fallback value.
    try {
        json info = s.api->instance();
        const json* statuses = nullptr;
        if (info.is_object() && info.contains("configuration") &&
            info["configuration"].is_object() && info["configuration"].contains("statuses"))
            statuses = &info["configuration"]["statuses"];
        // Stands when the answer has no configuration.statuses object, and is then stored as the
        // kept length. If that object is there but max_characters is missing, not an integer or 0,
        // the code throws instead and the handler uses the kept value.
        int chars = DEFAULT_MAX_CHARS;
        if (statuses) {
            const json& limit = statuses->at("max_characters");
            if (!limit.is_number_integer() || limit.get<long long>() <= 0)
                throw Error("The server gave no usable post length");
            chars = static_cast<int>(limit.get<long long>());
        }
        s.prefs->set("cached_max_chars", chars);
        return chars;
    } catch (const std::exception&) {
        // With 5000 kept from an earlier start the result is 5000. With nothing kept, get_int
        // gives 0 and the default of 500 is used.
        const long long cached = s.prefs->get_int("cached_max_chars", 0);
        return cached > 0 ? static_cast<int>(cached) : DEFAULT_MAX_CHARS;
    }
}

// The user's default privacy (the account's `source.privacy`), "public" without one.
std::string default_privacy(const json& me_raw) {
    if (me_raw.is_object() && me_raw.contains("source") && me_raw["source"].is_object()) {
        const json& source = me_raw["source"];
        if (source.contains("privacy") && source["privacy"].is_string() &&
            !source["privacy"].get<std::string>().empty())
            return source["privacy"].get<std::string>();
    }
    return "public";
}

}  // namespace

void mastodon::_init_mastodon(int) {
    MastodonCredentials c{text_pref(*prefs, "instance_url"), text_pref(*prefs, "access_token"),
                          text_pref(*prefs, "client_id"), text_pref(*prefs, "client_secret")};
    // Read before settle_instance_url, which may clear the token. An account that had a token but
    // must authorize again because its address was not valid is therefore not offered the follow a
    // second time.
    const bool new_sign_in = c.access_token.empty();
    settle_instance_url(*this, c);
    register_client(*this, c);
    authorize(*this, c);
    const json me_raw = connect(*this, c);
    if (new_sign_in) _prompt_follow_vantry();
    max_chars = read_max_chars(*this);
    default_visibility = default_privacy(me_raw);
    // Built last, because it takes the connected client, the server's account object and the post
    // length that the steps above produced.
    _platform = std::make_shared<MastodonAccount>(*app, index, api, me_raw, confpath, max_chars,
                                                  prefs, remote_apis);
    if (!prefs->get_bool("user_cache_migrated", false)) prefs->set("user_cache_migrated", true);
}

// Needs `api` to be connected. Its request errors are spoken and swallowed, so neither a failed
// search nor a failed follow can undo a finished sign-in.
void mastodon::_prompt_follow_vantry() {
    if (!app) return;
    // The question has to reach the GUI thread, so a caller on another thread goes through
    // question_from_thread. Without a `ui` the direct call is used.
    const int answer = (app->ui && !app->ui->is_gui_thread())
                           ? app->question_from_thread(follow_offer_title(), follow_offer_text())
                           : app->question(follow_offer_title(), follow_offer_text());
    if (answer != 1) return;
    try {
        const std::string address =
            std::string("@") + FOLLOW_ACCOUNT_NAME + "@" + FOLLOW_ACCOUNT_HOST;
        json found = api->account_search(address, 1);
        if (!found.is_array() || found.empty() || !found[0].is_object() ||
            !found[0].contains("id")) {
            speak(std::string("Could not find ") + FOLLOW_ACCOUNT_NAME + " account");
            return;
        }
        api->account_follow(mastodon_id_text(found[0]["id"]));
        speak(std::string("Now following ") + FOLLOW_ACCOUNT_NAME);
    } catch (const std::exception& e) {
        speak(std::string("Could not follow: ") + e.what());
    }
}

void mastodon::_init_bluesky(int) {
    std::string handle = text_pref(*prefs, "bluesky_handle");
    std::string password = text_pref(*prefs, "bluesky_password");
    ojson stored_service = prefs->get("bluesky_service", BLUESKY_SERVICE_DEFAULT);
    std::string service =
        stored_service.is_string() ? stored_service.get<std::string>() : BLUESKY_SERVICE_DEFAULT;

    if (handle.empty() || password.empty()) {
        auto credentials = prompts()->get_bluesky_credentials();
        if (!credentials) throw AccountSetupCancelled();
        handle = credentials->handle;
        password = credentials->password;
        service = credentials->service_url;
        // Stored before the login is tried, so after a time-out the next start can try again
        // without asking. A refusal below clears the handle and the password but leaves the
        // service.
        prefs->set("bluesky_handle", handle);
        prefs->set("bluesky_password", password);
        prefs->set("bluesky_service", service);
    }
    // The app password goes only to a service on https (or this computer).
    if (is_cleartext_url(service) && !is_loopback_url(service)) {
        speak(std::string("Error connecting to Bluesky: ") + HTTPS_REQUIRED_MESSAGE);
        throw AccountSetupCancelled();
    }

    const BlueskyNetwork network = bluesky_network();
    // set_bluesky_network checks only `login`, so the other two functions are checked here.
    // Calling an empty std::function would throw bad_function_call.
    if (!network.login || !network.make_backend || !network.profile_to_user) {
        speak("Error connecting to Bluesky: Bluesky is not available in this build");
        throw AccountSetupCancelled();
    }
    BlueskyLogin login;
    try {
        login = network.login(service, handle, password);
        me = network.profile_to_user(login.profile);
        // This is not an HttpError, so is_bluesky_refusal returns false for it and the stored
        // handle and password stay.
        if (!me) throw Error("The service did not describe the signed-in account");
    } catch (const AccountSetupCancelled&) {
        // Rethrown as it is, so that a cancellation is not spoken as a connection error by the
        // general handler below.
        throw;
    } catch (const std::exception& e) {
        if (is_bluesky_refusal(e)) {
            speak(std::string("Error logging into Bluesky: ") + e.what());
            prefs->set("bluesky_handle", "");
            prefs->set("bluesky_password", "");
        } else {
            // No answer, a time-out or server trouble says nothing about the password.
            speak(std::string("Error connecting to Bluesky: ") + e.what());
        }
        throw AccountSetupCancelled();
    }
    // Reached only after a complete login, so a failed attempt leaves the session's client, limits
    // and backend as they were.
    bluesky_api = login.client;
    max_chars = BLUESKY_MAX_CHARS;
    default_visibility = "public";
    _platform = network.make_backend(*app, index, login, confpath, prefs);
}

}  // namespace vantry
