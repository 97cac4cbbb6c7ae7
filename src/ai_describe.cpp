/*
 * Turns an image address into a text description by way of one request to the AI service named in
 * the preferences. get_image_description reads the service, prompt, key and model, then hands them
 * to one of two functions. The OpenAI path sends just the address of the image, while the Gemini
 * path downloads the image first and sends its bytes. Both copy the shared settings once under a
 * lock, check the base address before the key goes anywhere, post JSON, then test status, JSON and
 * content in that order. Failures come back as false with a reason, and exceptions are turned into
 * the same form.
 */
#include "ai_describe.h"

#include <openssl/evp.h>

#include <mutex>

#include "application.h"
#include "config.h"
#include "core/errors.h"
#include "mastodon_api.h"
#include "net/http.h"
#include "viewers/image_download.h"

#ifndef VANTRY_OPENAI_API_URL
#define VANTRY_OPENAI_API_URL "https://api.openai.com"
#endif
#ifndef VANTRY_GEMINI_API_URL
#define VANTRY_GEMINI_API_URL "https://generativelanguage.googleapis.com"
#endif

namespace vantry {

namespace {

constexpr const char* kDefaultPrompt =
    "Describe this image in detail for someone who cannot see it. Include information about "
    "the subjects, setting, colors, and any text visible in the image.";

// Guards the one settings object inside settings_slot. The slot returns a reference, so a caller
// must hold this lock for as long as it uses that reference.
std::mutex g_settings_lock;
AiServiceSettings& settings_slot() {
    // Only the two addresses are given here; the time limits keep their defaults from the struct,
    // 60,000 and 30,000 ms.
    static AiServiceSettings s{VANTRY_OPENAI_API_URL, VANTRY_GEMINI_API_URL};
    return s;
}

// Every text handed back has the key taken out, whatever put it there.
std::string without_key(std::string text, const std::string& key) {
    // An empty key would match at every position and the loop below would never end. Keys under
    // four characters are left alone too, since they could match pieces of ordinary words.
    if (key.size() < 4) return text;
    for (auto at = text.find(key); at != std::string::npos; at = text.find(key, at))
        text.replace(at, key.size(), "REDACTED");
    return text;
}

AiResult fail(const std::string& text, const std::string& key) {
    return {false, without_key(text, key)};
}

// The callers append paths that begin with a slash, so "host//" must become "host" or the joined
// address would hold doubled slashes.
std::string trim_slashes(std::string url) {
    while (!url.empty() && url.back() == '/') url.pop_back();
    return url;
}

bool usable_base(const std::string& url) {
    if (url.size() > 8 && iequals(std::string_view(url).substr(0, 8), "https://")) return true;
    return is_cleartext_url(url) && is_loopback_url(url);
}

// The message of a non-200 answer: empty for an empty body, else the error
// object's message, else the whole body.
std::string error_message(const std::string& body) {
    if (body.empty()) return {};
    // With exceptions turned off, a body that is not JSON gives a discarded value. That is not an
    // object, so the function falls through to returning the body as it came.
    const json parsed = json::parse(body, nullptr, false);
    if (parsed.is_object() && parsed.contains("error") && parsed["error"].is_object()) {
        const json& e = parsed["error"];
        // The value is const, and operator[] on a const object must not be used with a key that is
        // absent, so contains comes first.
        if (e.contains("message") && e["message"].is_string())
            return e["message"].get<std::string>();
    }
    return body;
}

std::string base64(const std::string& bytes) {
    // Base64 writes 4 characters for each started group of 3 bytes: 10 bytes give 4 * (12 / 3) =
    // 16. EVP_EncodeBlock also writes a closing NUL, which lands on the string's own terminator.
    std::string out(4 * ((bytes.size() + 2) / 3), '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(bytes.data()),
                                  static_cast<int>(bytes.size()));
    out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return out;
}

// The failures of the HTTP client: a time-out, or any other network failure.
AiResult transport_failure(const HttpError& e, const std::string& key) {
    // A time-out gets its own wording because trying again may help; other failures carry the
    // client's text.
    if (e.timed_out) return fail("Request timed out. Please try again.", key);
    return fail(std::string("Network error: ") + e.what(), key);
}

std::string pref(const char* name, const std::string& fallback) {
    auto& app = get_app();
    // Without loaded preferences, or with a stored value that is not a string, the fallback is
    // used. A stored empty string is still a string and comes back empty.
    if (!app.prefs) return fallback;
    const ojson v = app.prefs->get(name);
    return v.is_string() ? v.get<std::string>() : fallback;
}

}  // namespace

AiServiceSettings ai_service_settings() {
    // Returns a copy, so a request under way keeps its own settings while another thread replaces
    // them.
    std::lock_guard g(g_settings_lock);
    return settings_slot();
}

void set_ai_service_settings(AiServiceSettings settings) {
    std::lock_guard g(g_settings_lock);
    settings_slot() = std::move(settings);
}

AiResult get_image_description(const std::string& image_url) {
    try {
        const std::string service = pref("ai_service", "none");
        // An empty service name can come from the preferences, since pref does not replace empty
        // strings; it counts as disabled.
        if (service.empty() || service == "none")
            return {false, "AI image description is disabled. Enable it in Options > AI."};
        const std::string prompt = pref("ai_image_prompt", kDefaultPrompt);
        if (service == "openai")
            return _describe_with_openai(image_url, prompt, pref("openai_api_key", ""),
                                         pref("openai_model", "gpt-4o-mini"));
        if (service == "gemini")
            return _describe_with_gemini(image_url, prompt, pref("gemini_api_key", ""),
                                         pref("gemini_model", "gemini-2.0-flash"));
        return {false, "Unknown AI service: " + service};
    } catch (const std::exception& e) {
        // Catches what the preference reads may throw; the two service functions already turn
        // standard exceptions of their requests into a result.
        return {false, std::string("Error: ") + e.what()};
    } catch (...) {
        return {false, "Error: unknown error"};
    }
}

// Sends the prompt and the image address in one user message and returns the text of the first
// choice. A missing key ends the call before any settings are read.
AiResult _describe_with_openai(const std::string& image_url, const std::string& prompt,
                               const std::string& api_key, const std::string& model) {
    if (api_key.empty()) return {false, "OpenAI API key not configured. Add it in Options > AI."};
    try {
        // The service fetches the image itself: only a web address goes to it.
        if (!is_web_address(image_url))
            return fail("Error: Only http and https images can be described", api_key);
        // One copy serves the whole call, so address and time limit belong to the same settings.
        const AiServiceSettings s = ai_service_settings();
        const std::string base = trim_slashes(s.openai_base_url);
        // Must come before the request is built, because the Authorization header carries the key
        // to whatever host this names.
        if (!usable_base(base)) return fail("Error: The OpenAI address must use https", api_key);
        HttpRequest req;
        req.method = "POST";
        req.url = base + "/v1/chat/completions";
        req.headers.set("Authorization", "Bearer " + api_key);
        req.headers.set("Content-Type", "application/json");
        req.timeout_ms = s.request_timeout_ms;
        req.json = json{
            {"model", model},
            {"messages",
             json::array(
                 {json{{"role", "user"},
                       {"content", json::array({json{{"type", "text"}, {"text", prompt}},
                                                json{{"type", "image_url"},
                                                     {"image_url", {{"url", image_url}}}}})}}})},
            {"max_tokens", 1000}};
        HttpResponse res;
        try {
            // The inner try separates network failures, which get the wording of
            // transport_failure, from the other exceptions caught at the end.
            res = http_request(req);
        } catch (const HttpError& e) {
            return transport_failure(e, api_key);
        }
        // An error answer need not be JSON, so the status is tested before the body is parsed as a
        // description.
        if (res.status != 200) return fail("OpenAI API error: " + error_message(res.body), api_key);
        const json parsed = json::parse(res.body, nullptr, false);
        if (parsed.is_discarded())
            return fail("Error: OpenAI sent an answer that is not JSON", api_key);
        // at() throws on an absent key, a wrong type or an empty array. The outer catch turns that
        // into a failed result, so no shape checks are needed before this line.
        const json& content = parsed.at("choices").at(0).at("message").at("content");
        if (!content.is_string()) return fail("Error: OpenAI returned no description", api_key);
        return {true, without_key(content.get<std::string>(), api_key)};
    } catch (const std::exception& e) {
        return fail(std::string("Error: ") + e.what(), api_key);
    }
}

// Works like the OpenAI function, but fetches the image here and puts it into the request as
// base64.
AiResult _describe_with_gemini(const std::string& image_url, const std::string& prompt,
                               const std::string& api_key, const std::string& model) {
    if (api_key.empty()) return {false, "Gemini API key not configured. Add it in Options > AI."};
    try {
        const AiServiceSettings s = ai_service_settings();
        const std::string base = trim_slashes(s.gemini_base_url);
        // Tested before the download, so an unusable address costs no image transfer.
        if (!usable_base(base)) return fail("Error: The Gemini address must use https", api_key);
        ImageDownload image;
        try {
            // The download has its own time limit, so the whole call may take this limit plus that
            // of the request.
            image = download_image(image_url, s.download_timeout_ms);
        } catch (const HttpError& e) {
            return transport_failure(e, api_key);
        }
        std::string mime = image.content_type;
        // Parameters after the semicolon are cut and blanks trimmed: "image/png ; q=1" becomes
        // "image/png".
        if (auto semi = mime.find(';'); semi != std::string::npos) mime = mime.substr(0, semi);
        while (!mime.empty() && (mime.back() == ' ' || mime.back() == '\t')) mime.pop_back();
        while (!mime.empty() && (mime.front() == ' ' || mime.front() == '\t')) mime.erase(0, 1);
        if (mime.empty()) mime = "image/jpeg";  // no (or an empty) Content-Type

        HttpRequest req;
        req.method = "POST";
        // The model name is part of the path here, not of the body, so it is passed through
        // url_encode.
        req.url = base + "/v1beta/models/" + url_encode(model) + ":generateContent";
        // The key travels in the header the service reads, never in the address.
        req.headers.set("x-goog-api-key", api_key);
        req.timeout_ms = s.request_timeout_ms;
        req.json = json{
            {"contents",
             json::array({json{
                 {"parts",
                  json::array({json{{"text", prompt}},
                               json{{"inline_data",
                                     {{"mime_type", mime}, {"data", base64(image.body)}}}}})}}})}};
        HttpResponse res;
        try {
            res = http_request(req);
        } catch (const HttpError& e) {
            return transport_failure(e, api_key);
        }
        if (res.status != 200) return fail("Gemini API error: " + error_message(res.body), api_key);
        const json parsed = json::parse(res.body, nullptr, false);
        if (parsed.is_discarded())
            return fail("Error: Gemini sent an answer that is not JSON", api_key);
        // Each level is tested before it is indexed, so an answer without candidates gets a clear
        // reason instead of an exception text.
        if (!parsed.is_object() || !parsed.contains("candidates") ||
            !parsed["candidates"].is_array() || parsed["candidates"].empty())
            return fail("Gemini returned no response", api_key);
        const json& candidate = parsed["candidates"][0];
        // Stays null when the candidate has no content or no parts; the next test handles that
        // together with an empty list.
        const json* parts = nullptr;
        if (candidate.is_object() && candidate.contains("content") &&
            candidate["content"].is_object() && candidate["content"].contains("parts"))
            parts = &candidate["content"]["parts"];
        if (!parts || !parts->is_array() || parts->empty())
            return fail("Gemini returned empty response", api_key);
        // Only the first part of the first candidate is read; an empty text counts as no
        // description.
        const json& first = (*parts)[0];
        if (!first.is_object() || !first.contains("text") || !first["text"].is_string() ||
            first["text"].get<std::string>().empty())
            return fail("Gemini returned no description", api_key);
        return {true, without_key(first["text"].get<std::string>(), api_key)};
    } catch (const std::exception& e) {
        return fail(std::string("Error: ") + e.what(), api_key);
    }
}

}  // namespace vantry
