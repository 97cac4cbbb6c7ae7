// ai_describe: a text description of an image from an outside AI service
// (OpenAI chat completions or Gemini generate-content), chosen and configured in
// the global preferences. Never throws: every outcome is a flag and a text.
#pragma once

#include <string>
#include <utility>

namespace vantry {

// (true, the description) or (false, the reason, fit to show and speak).
using AiResult = std::pair<bool, std::string>;

// Where the two services are reached and how long a request may take. The base
// addresses come from the build (VANTRY_OPENAI_API_URL, VANTRY_GEMINI_API_URL);
// only https is used, or http on this computer (tests).
struct AiServiceSettings {
    std::string openai_base_url;
    std::string gemini_base_url;
    long request_timeout_ms = 60'000;
    long download_timeout_ms = 30'000;
};
AiServiceSettings ai_service_settings();
void set_ai_service_settings(AiServiceSettings settings);

// Reads ai_service, ai_image_prompt, the service's model and its key (from the
// credential store through the preferences) at each call; any thread.
AiResult get_image_description(const std::string& image_url);

// One request cycle each; the key never appears in a text they return.
AiResult _describe_with_openai(const std::string& image_url, const std::string& prompt,
                               const std::string& api_key, const std::string& model);
AiResult _describe_with_gemini(const std::string& image_url, const std::string& prompt,
                               const std::string& api_key, const std::string& model);

}  // namespace vantry
