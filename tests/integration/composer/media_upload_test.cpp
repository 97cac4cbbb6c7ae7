// Attachments on the wire: each file uploaded (multipart, its description only
// when it has one), then read again once a second (an injected sleeper moves a
// fake clock) until the server has processed it, for at most 60 reads.
#include <atomic>
#include <map>

#include "integration/composer/composer_env.h"

namespace vantry::test {
namespace {

// Time is simulated: the sleeper adds the requested seconds to `clock` and returns at once, and
// the answer for m1 compares `clock` with `ready_at`. A full minute of waiting therefore costs no
// real time.
class ComposerMediaTest : public ComposerServerTest {
  protected:
    void SetUp() override {
        ComposerServerTest::SetUp();
        write_file(files.path() / "cat.png", "\x89PNG fake image");
        write_file(files.path() / "notes.ogg", "OggS fake sound");
        set_upload_sleeper(
            [this](std::chrono::seconds s) { clock += static_cast<int>(s.count()); });
        // `refuse` is looked at for each request, so a test can switch it after SetUp or between
        // two sends.
        server.on("POST", "/api/v2/media", [this](const RecordedRequest& r) {
            if (refuse) return captured_response("mastodon_http", "73-media-upload-tiny");
            json m = cap_json("72-media-upload");
            // The count comes first because at() throws when the form has no "file" part.
            const bool sound = r.files.count("file") && r.files.at("file").filename == "notes.ogg";
            m["id"] = sound ? "m2" : "m1";
            if (sound) m["url"] = "http://mastodon.test/notes.ogg";  // ready at once
            return FixtureResponse::json(m.dump());
        });
        // The first read fails with a 500, which the upload must treat as "not ready yet" and not
        // as the end. After that the unprocessed answer is repeated until the fake clock reaches
        // `ready_at`.
        server.on("GET", "/api/v1/media/m1", [this](const RecordedRequest&) {
            if (++reads == 1) return FixtureResponse::json(R"({"error":"busy"})", 500);
            json m = cap_json(clock >= ready_at ? "74-media-get" : "72-media-upload");
            m["id"] = "m1";
            return FixtureResponse::json(m.dump());
        });
        server.on("POST", "/api/v1/statuses",
                  captured_response("mastodon_http", "76-post-with-media"));
    }
    // The view hands OnAddMedia() the queued path and description, as its dialogs would. Speech is
    // cleared last, so that a test sees only what Send says.
    std::unique_ptr<FakeComposerView> with_cat(const std::string& description) {
        auto v = open(ComposerMode::post);
        v->files.push_back((files.path() / "cat.png").string());
        v->alt_texts.push_back(description);
        v->presenter->OnAddMedia();
        v->type("Look");
        speech->clear();
        return v;
    }
    // The comparison adds 1 for a match and 0 otherwise.
    int spoken_times(const std::string& text) const {
        int n = 0;
        for (const auto& s : speech->spoken()) n += s == text;
        return n;
    }

    TempDir files;
    // Atomic because the requests run inline on the test's thread, which also moves the clock,
    // while the server answers from another. `ready_at` and `refuse` change only between sends.
    std::atomic<int> clock{0};
    std::atomic<int> reads{0};
    // In seconds of the fake clock, counted from 0.
    int ready_at = 12;
    bool refuse = false;
};

// Each read follows a one-second sleep, so read n falls at second n: read 1 gets the 500, reads 2
// to 11 find the file unprocessed, and read 12 finds it ready.
TEST_F(ComposerMediaTest, ProcessedAfterTwelveSeconds) {
    auto v = with_cat("A cat");
    v->files.push_back((files.path() / "notes.ogg").string());
    v->alt_texts.push_back(std::string());
    v->presenter->OnAddMedia();
    // Adding the second file may speak too, after with_cat() had already cleared the list.
    speech->clear();
    send(*v);

    auto uploads = server.requests_to("POST", "/api/v2/media");
    ASSERT_EQ(uploads.size(), 2u);
    EXPECT_EQ(uploads[0].files.at("file").filename, "cat.png");
    EXPECT_EQ(uploads[0].files.at("file").content_type, "image/png");
    EXPECT_EQ(uploads[0].files.at("file").content, "\x89PNG fake image");
    EXPECT_EQ(uploads[0].files.at("description").content, "A cat");
    EXPECT_EQ(uploads[1].files.at("file").content_type, "audio/ogg");
    EXPECT_EQ(uploads[1].files.count("description"), 0u);  // no description, no part
    // Read once a second until the twelfth second; the failed first read changed nothing.
    EXPECT_EQ(server.count("GET", "/api/v1/media/m1"), 12u);
    EXPECT_EQ(server.count("GET", "/api/v1/media/m2"), 0u);
    // The files go strictly one after the other: notes.ogg is not uploaded until cat.png is
    // processed. "Processing" is said twice in twelve reads, which fits one announcement for every
    // five.
    EXPECT_EQ(speech->spoken(),
              (std::vector<std::string>{"Uploading cat.png...", "Processing cat.png...",
                                        "Processing cat.png...", "Uploading notes.ogg..."}));
    auto post = server.requests_to("POST", "/api/v1/statuses");
    ASSERT_EQ(post.size(), 1u);
    // The ids follow the order in which the files were attached.
    EXPECT_EQ(post[0].params_of("media_ids[]"), (std::vector<std::string>{"m1", "m2"}));
    EXPECT_EQ(cues(), std::vector<std::string>{"send_post"});
    EXPECT_TRUE(v->closed);
}

// `ready_at` lies far beyond the 60 reads allowed, so the limit is what ends the wait.
TEST_F(ComposerMediaTest, NeverProcessedTimesOutAndSendsNothing) {
    ready_at = 1000;
    auto v = with_cat("");
    send(*v);
    EXPECT_EQ(server.count("GET", "/api/v1/media/m1"), 60u);
    EXPECT_EQ(server.requests_to("POST", "/api/v2/media")[0].files.count("description"), 0u);
    // 60 reads with one announcement for every five.
    EXPECT_EQ(spoken_times("Processing cat.png..."), 12);
    EXPECT_EQ(speech->spoken().back(), "Timed out waiting for cat.png to process");
    EXPECT_EQ(server.count("POST", "/api/v1/statuses"), 0u);
    EXPECT_EQ(cues(), std::vector<std::string>{"error"});
    EXPECT_FALSE(v->closed);
    EXPECT_TRUE(v->send_enabled);
    EXPECT_EQ(stat("posts_sent"), 0);
    // The attachments stay: the next Send uploads them again.
    EXPECT_EQ(v->presenter->media_attachments().size(), 1u);
}

// The counterpart of the timeout: read 60 falls at second 60, where `clock >= ready_at` is just
// true. Giving up before looking at that last answer would fail here.
TEST_F(ComposerMediaTest, ReadyOnTheLastReadCounts) {
    ready_at = 60;
    auto v = with_cat("");
    send(*v);
    EXPECT_EQ(server.count("GET", "/api/v1/media/m1"), 60u);
    EXPECT_EQ(server.count("POST", "/api/v1/statuses"), 1u);
    EXPECT_TRUE(v->closed);
}

TEST_F(ComposerMediaTest, ARefusedUploadSendsNothing) {
    refuse = true;
    auto v = with_cat("x");
    send(*v);
    EXPECT_EQ(speech->spoken(),
              (std::vector<std::string>{"Uploading cat.png...",
                                        "Failed to upload cat.png: Unprocessable Entity"}));
    EXPECT_EQ(server.count("POST", "/api/v1/statuses"), 0u);
    EXPECT_EQ(cues(), std::vector<std::string>{"error"});
    EXPECT_FALSE(v->closed);
    // A file gone from the disk is a failure of its own, before any request.
    std::filesystem::remove(files.path() / "cat.png");
    // The server would accept the file now, so the error can only come from the disk. The upload
    // count below stays at 1, from the first Send.
    refuse = false;
    speech->clear();
    send(*v);
    EXPECT_EQ(speech->spoken().back(), "Failed to upload cat.png: The file could not be read");
    EXPECT_EQ(server.count("POST", "/api/v2/media"), 1u);
}

}  // namespace
}  // namespace vantry::test
