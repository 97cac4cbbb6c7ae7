// Image descriptions from both services served on 127.0.0.1: the requests as
// each service expects them, a description from each, and every failure the
// user can meet, none of whose texts holds the key.
#include "ai_describe.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "application.h"
#include "config.h"
#include "os/secret_store.h"
#include "support/fixture_server.h"
#include "support/test_env.h"

namespace vantry::test {
namespace {

// The tests choose a service through the `ai_service` preference, script its answer and call
// get_image_description, which returns a success flag and a text. One fixture server plays both
// services and the host of the image, so its request counts show who fetched what: OpenAI is given
// only the address, while for Gemini the program downloads the image and puts it into the request.
// The fixture swaps in a secret store held in memory and its own service settings, and TearDown
// puts the old ones back.
FixtureResponse with_header(int status, const std::string& name, const std::string& value,
                            std::string body = {}) {
    FixtureResponse r;
    r.status = status;
    r.body = std::move(body);
    r.header(name, value);
    return r;
}

// The tests search for these exact strings in the preferences file, in the request address and in
// every error text, so the two keys must stay different from each other.
constexpr const char* kOpenAiKey = "sk-test-0123456789abcdef";
constexpr const char* kGeminiKey = "AIzaTestKey-9876543210";
// The length is given because the data holds a zero byte, at which a plain C string would end: 8 +
// 18 + 2 = 28 bytes.
const std::string kImage = std::string("\x89PNG\r\n\x1a\n fake image bytes \x00\xff", 28);

class AiDescribeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        old_store = secret_store();
        // Has to come before the keys are set below, so that they go into the store in memory and
        // not into the one in use before.
        set_secret_store(store);
        app.confpath = home.folder();
        std::filesystem::create_directories(app.confpath);
        app.prefs = Config::open("Vantry", true);
        app.prefs->set("ai_image_prompt", "Say what you see.");
        app.prefs->set("openai_model", "gpt-4o-mini");
        app.prefs->set("gemini_model", "gemini-2.0-flash");
        app.prefs->set("openai_api_key", kOpenAiKey);
        app.prefs->set("gemini_api_key", kGeminiKey);
        old_settings = ai_service_settings();
        // Both services share one address and differ only by path. The two numbers are time
        // limits, which the time-out row lowers to 300.
        set_ai_service_settings({server.base_url(), server.base_url(), 3000, 3000});
        // The type carries a parameter on purpose: the Gemini test expects plain `image/png`, so
        // everything from the semicolon on must be cut off.
        server.on("GET", "/media/cat.png",
                  with_header(200, "Content-Type", "image/png; charset=x", kImage));
    }
    void TearDown() override {
        set_ai_service_settings(old_settings);
        // The application object outlives the fixture, so it must not keep preferences whose
        // folder goes away with `home`.
        app.prefs = nullptr;
        set_secret_store(old_store);
    }
    std::string image_url() const { return server.base_url() + "/media/cat.png"; }

    ScopedConfigHome home;
    Application& app = get_app();
    std::shared_ptr<SecretStore> old_store;
    std::shared_ptr<MemorySecretStore> store = std::make_shared<MemorySecretStore>();
    AiServiceSettings old_settings;
    FixtureServer server;
};

TEST_F(AiDescribeTest, OpenAiIsAskedWithTheImageAddressAndAnswers) {
    app.prefs->set("ai_service", "openai");
    server.on("POST", "/v1/chat/completions",
              FixtureResponse::json(R"({"choices":[{"message":{"content":"A grey cat."}}]})"));
    EXPECT_EQ(get_image_description(image_url()), AiResult(true, "A grey cat."));
    // The key came from the credential store; the file never held it.
    EXPECT_EQ(read_file(app.prefs->file_path()).find(kOpenAiKey), std::string::npos);
    const auto sent = server.requests_to("POST", "/v1/chat/completions");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].header("Authorization"), std::string("Bearer ") + kOpenAiKey);
    EXPECT_EQ(sent[0].header("User-Agent"), "Vantry/0.5.0");
    // Both sides are compared as parsed JSON, so the order of keys and the spacing do not matter,
    // but an extra or missing field does.
    EXPECT_EQ(json::parse(sent[0].body),
              json::parse(R"({"model":"gpt-4o-mini","max_tokens":1000,"messages":[{"role":"user",
                  "content":[{"type":"text","text":"Say what you see."},
                             {"type":"image_url","image_url":{"url":")" +
                          image_url() + R"("}}]}]})"));
    // The service fetches the image itself.
    EXPECT_EQ(server.count("GET", "/media/cat.png"), 0u);
}

TEST_F(AiDescribeTest, GeminiGetsTheImageInlineAndTheKeyInItsHeader) {
    app.prefs->set("ai_service", "gemini");
    // The model name from the preferences is part of the path, so another `gemini_model` needs
    // another address here.
    const std::string path = "/v1beta/models/gemini-2.0-flash:generateContent";
    server.on("POST", path,
              FixtureResponse::json(
                  R"({"candidates":[{"content":{"parts":[{"text":"A grey cat."}]}}]})"));
    EXPECT_EQ(get_image_description(image_url()), AiResult(true, "A grey cat."));
    // Exactly one download, made by the program itself and under its own User-Agent, comes before
    // the request to the service.
    const auto image = server.requests_to("GET", "/media/cat.png");
    ASSERT_EQ(image.size(), 1u);
    EXPECT_EQ(image[0].header("User-Agent"), "Vantry/0.5.0");
    const auto sent = server.requests_to("POST", path);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].header("x-goog-api-key"), kGeminiKey);
    EXPECT_EQ(sent[0].target.find(kGeminiKey), std::string::npos) << sent[0].target;
    EXPECT_FALSE(sent[0].has_param("key"));
    const json body = json::parse(sent[0].body);
    EXPECT_EQ(body["contents"][0]["parts"][0], json({{"text", "Say what you see."}}));
    // Part 0 is the prompt and part 1 the image; this order is what the test fixes.
    const json inline_data = body["contents"][0]["parts"][1]["inline_data"];
    EXPECT_EQ(inline_data["mime_type"], "image/png");
    // Base64 of all 28 bytes of `kImage`: 27 bytes give nine groups of four characters, and the
    // last byte gives `/w==`. Data cut at the zero byte would be shorter.
    EXPECT_EQ(inline_data["data"], "iVBORw0KGgogZmFrZSBpbWFnZSBieXRlcyAA/w==");
}

TEST_F(AiDescribeTest, EveryFailureIsATextWithoutTheKey) {
    // Started only to get a port and then stopped, so that nothing listens at its address when the
    // last row connects.
    FixtureServer closed;
    const std::string closed_url = closed.base_url();
    closed.stop();
    const std::string gemini = "/v1beta/models/gemini-2.0-flash:generateContent";
    struct Row {
        const char* what;
        std::string service;
        // Runs after the loop has restored the defaults, so a row states only what differs from
        // them.
        std::function<void()> arrange;
        std::string url;
        std::string text;  // the whole text, or its start when `prefix`
        bool prefix = false;
        // Tells whether a POST reached either service. It is also false when the image could not
        // be fetched, because Gemini is asked only after the download.
        bool service_asked = true;
    };
    const std::string img = image_url();
    std::vector<Row> rows = {
        {"none", "none", [] {}, img, "AI image description is disabled. Enable it in Options > AI.",
         false, false},
        {"empty service", "", [] {}, img,
         "AI image description is disabled. Enable it in Options > AI.", false, false},
        {"unknown service", "claude", [] {}, img, "Unknown AI service: claude", false, false},
        {"no OpenAI key", "openai", [&] { app.prefs->set("openai_api_key", ""); }, img,
         "OpenAI API key not configured. Add it in Options > AI.", false, false},
        {"no Gemini key", "gemini", [&] { app.prefs->set("gemini_api_key", ""); }, img,
         "Gemini API key not configured. Add it in Options > AI.", false, false},
        {"401 with an error body", "openai",
         [&] {
             // The service quotes the key back in its own message; the text shown must have
             // REDACTED in its place.
             server.on("POST", "/v1/chat/completions",
                       FixtureResponse::json(
                           std::string(R"({"error":{"message":"Incorrect API key provided: )") +
                               kOpenAiKey + R"("}})",
                           401));
         },
         img, "OpenAI API error: Incorrect API key provided: REDACTED"},
        {"401 without a body", "openai",
         [&] { server.on("POST", "/v1/chat/completions", FixtureResponse::json("", 401)); }, img,
         "OpenAI API error: "},
        {"a local file", "openai", [] {}, "file:///etc/passwd",
         "Error: Only http and https images can be described", false, false},
        {"image 404", "gemini", [] {}, server.base_url() + "/media/gone.png",
         "Network error: HTTP 404", true, false},
        {"no candidates", "gemini",
         [&] { server.on("POST", gemini, FixtureResponse::json(R"({"promptFeedback":{}})")); }, img,
         "Gemini returned no response"},
        {"no parts", "gemini",
         [&] {
             // The three Gemini answers around here are empty at different depths, and each has
             // its own text: no candidates, a candidate without parts, and a part with empty text.
             server.on("POST", gemini,
                       FixtureResponse::json(R"({"candidates":[{"content":{"parts":[]}}]})"));
         },
         img, "Gemini returned empty response"},
        {"empty text", "gemini",
         [&] {
             server.on(
                 "POST", gemini,
                 FixtureResponse::json(R"({"candidates":[{"content":{"parts":[{"text":""}]}}]})"));
         },
         img, "Gemini returned no description"},
        {"Gemini error naming the key", "gemini",
         [&] {
             server.on(
                 "POST", gemini,
                 FixtureResponse::json(
                     std::string(R"({"error":{"message":"Bad key )") + kGeminiKey + R"("}})", 400));
         },
         img, "Gemini API error: Bad key REDACTED"},
        {"time-out", "openai",
         [&] {
             FixtureResponse slow = FixtureResponse::json("{}");
             // Far above the limit of 300 set below, so the request ends by its time-out and not
             // by the answer.
             slow.delay_ms = 2000;
             server.on("POST", "/v1/chat/completions", slow);
             set_ai_service_settings({server.base_url(), server.base_url(), 300, 300});
         },
         img, "Request timed out. Please try again."},
        {"refused connection", "gemini",
         [&] {
             // With Gemini the image is fetched first, so the refusal already happens at the
             // download.
             set_ai_service_settings({closed_url, closed_url, 3000, 3000});
         },
         closed_url + "/media/cat.png", "Network error: ", true, false},
    };
    for (auto& r : rows) {
        SCOPED_TRACE(r.what);
        // Rows empty keys and change the limits, so each one starts from the defaults again.
        // Answers registered on the server do stay, which is why each row that expects its service
        // to be asked registers its own.
        app.prefs->set("openai_api_key", kOpenAiKey);
        app.prefs->set("gemini_api_key", kGeminiKey);
        set_ai_service_settings({server.base_url(), server.base_url(), 3000, 3000});
        app.prefs->set("ai_service", r.service);
        // The counts at the end of the loop must cover this row's requests only.
        server.clear_requests();
        r.arrange();
        const AiResult got = get_image_description(r.url);
        EXPECT_FALSE(got.first);
        if (r.prefix)
            EXPECT_EQ(got.second.rfind(r.text, 0), 0u) << got.second;
        else
            EXPECT_EQ(got.second, r.text);
        // Both keys are searched for in each row, whichever service it uses.
        EXPECT_EQ(got.second.find(kOpenAiKey), std::string::npos) << got.second;
        EXPECT_EQ(got.second.find(kGeminiKey), std::string::npos) << got.second;
        EXPECT_EQ(server.count("POST", "/v1/chat/completions") + server.count("POST", gemini) > 0,
                  r.service_asked);
    }
}

}  // namespace
}  // namespace vantry::test
