/*
 * Checks the path of a spoken message: speak hands text to the current speech output,
 * CombinedSpeech splits speech from braille, and SerialWorker runs posted jobs on another thread.
 * RecordingSpeech takes the place of real outputs and keeps what it was given. The speech output
 * is shared by the whole process, so the fixture sets it before a test and clears it afterwards.
 * The last tests cut text to a braille display's width and try to connect to services that do not
 * answer.
 */
#include "speak.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "os/brlapi_output.h"
#include "os/speechd_output.h"

namespace {

class SpeakTest : public ::testing::Test {
  protected:
    void SetUp() override {
        rec_ = std::make_shared<vantry::RecordingSpeech>();
        vantry::set_speech_output(rec_);
    }
    void TearDown() override { vantry::set_speech_output(nullptr); }
    std::shared_ptr<vantry::RecordingSpeech> rec_;
};

TEST_F(SpeakTest, SpeaksAndBraillesTheSameTextWithTheInterruptFlag) {
    vantry::speak("Copied");
    vantry::speak("Stopped", true);
    // One call to speak must reach both sides, so two messages give two spoken and two brailled
    // entries, in the same order. The interrupt flag is false unless asked for.
    auto calls = rec_->spoken_calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].text, "Copied");
    EXPECT_FALSE(calls[0].interrupt);
    EXPECT_EQ(calls[1].text, "Stopped");
    EXPECT_TRUE(calls[1].interrupt);
    EXPECT_EQ(rec_->brailled(), (std::vector<std::string>{"Copied", "Stopped"}));
}

TEST_F(SpeakTest, NoOutputIsQuiet) {
    vantry::set_speech_output(nullptr);
    EXPECT_NO_THROW(vantry::speak("nobody hears this"));
}

TEST_F(SpeakTest, ManyThreadsAtOnceLoseNothing) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([] {
            for (int i = 0; i < 100; ++i) vantry::speak("text");
        });
    // The joins must come before counting: 8 threads with 100 messages make 800, and a lower
    // number would mean entries lost between threads.
    for (auto& t : threads) t.join();
    EXPECT_EQ(rec_->spoken().size(), 800u);
    EXPECT_EQ(rec_->brailled().size(), 800u);
}

TEST(SpeechCombined, SpeechAndBrailleGoToTheirOwnOutputs) {
    auto voice = std::make_shared<vantry::RecordingSpeech>();
    auto display = std::make_shared<vantry::RecordingSpeech>();
    // The first argument gets speech and the second braille. Either may be null, in which case its
    // calls do nothing, as the last lines here check.
    vantry::CombinedSpeech both(voice, display);
    both.speak("a", false);
    both.braille("a");
    EXPECT_EQ(voice->spoken(), std::vector<std::string>{"a"});
    EXPECT_TRUE(voice->brailled().empty());
    EXPECT_TRUE(display->spoken().empty());
    EXPECT_EQ(display->brailled(), std::vector<std::string>{"a"});
    vantry::CombinedSpeech none(nullptr, nullptr);
    EXPECT_NO_THROW(none.speak("b", true));
    EXPECT_NO_THROW(none.braille("b"));
}

TEST(SpeechWorker, RunsJobsInOrderOffTheCallersThread) {
    vantry::SerialWorker worker;
    // Needs no lock, because the worker runs one job at a time and the test reads the list after
    // drain.
    std::vector<int> seen;
    const auto caller = std::this_thread::get_id();
    // Starts true and is cleared by a job that finds itself on the caller's thread, so one such
    // job is enough to fail the test.
    std::atomic<bool> other_thread{true};
    for (int i = 0; i < 50; ++i)
        worker.post([&, i] {
            if (std::this_thread::get_id() == caller) other_thread = false;
            seen.push_back(i);
        });
    worker.drain();
    ASSERT_EQ(seen.size(), 50u);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(seen[i], i);
    EXPECT_TRUE(other_thread);
}

TEST(SpeechWorker, SlowJobNeverHoldsTheCallerAndOldestWaitingJobsGo) {
    // The limit of 2 counts waiting jobs; the one already running is not among them.
    vantry::SerialWorker worker(2);
    std::atomic<bool> release{false};
    std::vector<int> seen;
    worker.post([&] {
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    // Give the worker time to take the slow job, then queue past the limit.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Were posting to wait for the running job, this would never return.
    for (int i = 0; i < 5; ++i) worker.post([&, i] { seen.push_back(i); });
    // Set after the five posts, so they all had to queue behind the slow job.
    release = true;
    worker.drain();
    // With room for two, jobs 0 and 1 wait, then 2 pushes out 0, 3 pushes out 1 and 4 pushes out
    // 2, leaving 3 and 4.
    EXPECT_EQ(seen, (std::vector<int>{3, 4}));
    // A job that throws does not stop the worker.
    worker.post([] { throw std::runtime_error("boom"); });
    // Two jobs fit within the limit, so this one cannot push out the throwing job ahead of it.
    worker.post([&] { seen.push_back(9); });
    worker.drain();
    EXPECT_EQ(seen.back(), 9);
}

TEST(SpeechBraille, TextIsCutToWholeCharactersAndBrokenBytesAreReplaced) {
    // `cells` is the room on the display and `count` the cells used. Some literals are split
    // because a following "e" or "b" would otherwise be read as part of the hex escape.
    struct Case {
        std::string text;
        unsigned cells;
        std::string shown;
        unsigned count;
    } cases[] = {
        {"Copied", 40, "Copied", 6},
        {"Copied", 3, "Cop", 3},
        {"Gr\xC3\xBC\xC3\x9F"
         "e",
         4, "Gr\xC3\xBC\xC3\x9F", 4},                     // two-byte letters stay whole
        {"\xF0\x9F\x98\x80!", 1, "\xF0\x9F\x98\x80", 1},  // an emoji is one cell
        {"a\xFF"
         "b",
         10, "a?b", 3},          // stray byte
        {"a\xC3", 10, "a?", 2},  // cut sequence at the end
        {"", 40, "", 0},
    };
    for (const auto& c : cases) {
        auto [shown, count] = vantry::utf8_prefix(c.text, c.cells);
        EXPECT_EQ(shown, c.shown) << c.text;
        // Counts characters and not bytes: the four letters kept from the third case take six
        // bytes.
        EXPECT_EQ(count, c.count) << c.text;
    }
}

TEST(SpeechServices, UnreachableServicesGiveNoOutput) {
    EXPECT_EQ(vantry::SpeechdOutput::connect("unix_socket:/nonexistent/vantry-speechd.sock", false),
              nullptr);
    // A malformed address ends like a dead socket, with a null result and no exception.
    EXPECT_EQ(vantry::SpeechdOutput::connect("not an address", false), nullptr);
    // Port 4101 + 57 on this machine: nothing listens there.
    EXPECT_EQ(vantry::BrlapiOutput::connect("127.0.0.1:57"), nullptr);
}

}  // namespace
