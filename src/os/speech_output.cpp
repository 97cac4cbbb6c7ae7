/*
 * Records or logs speech, keeps a broken pipe from ending the program, and runs queued jobs on one
 * worker thread. post() queues a job and wakes run(), which takes the oldest, runs it with the
 * lock released, and signals the drains once the queue is empty. Destruction drops waiting jobs
 * but waits for the running one.
 */
#include "os/speech_output.h"

#include <signal.h>

#include "logging_config.h"

namespace vantry {

void RecordingSpeech::speak(const std::string& text, bool interrupt) {
    std::lock_guard g(lock_);
    spoken_.push_back({text, interrupt});
}
void RecordingSpeech::braille(const std::string& text) {
    std::lock_guard g(lock_);
    brailled_.push_back(text);
}
std::vector<std::string> RecordingSpeech::spoken() const {
    std::lock_guard g(lock_);
    std::vector<std::string> texts;
    for (const auto& s : spoken_) texts.push_back(s.text);
    return texts;
}
std::vector<RecordingSpeech::Spoken> RecordingSpeech::spoken_calls() const {
    std::lock_guard g(lock_);
    return spoken_;
}
std::vector<std::string> RecordingSpeech::brailled() const {
    std::lock_guard g(lock_);
    return brailled_;
}
void RecordingSpeech::clear() {
    std::lock_guard g(lock_);
    spoken_.clear();
    brailled_.clear();
}

void LoggingSpeech::speak(const std::string& text, bool) { get_logger().info("speak: " + text); }

void ignore_sigpipe() {
    // A null new action only reads the current one.
    struct sigaction old {};
    if (sigaction(SIGPIPE, nullptr, &old) == 0 && old.sa_handler == SIG_DFL)
        signal(SIGPIPE, SIG_IGN);
}

// A limit of 0 becomes 1, since post() would otherwise pop from an empty queue.
SerialWorker::SerialWorker(std::size_t max_pending)
    : max_pending_(max_pending ? max_pending : 1), thread_([this] { run(); }) {}

SerialWorker::~SerialWorker() {
    {
        std::lock_guard g(lock_);
        stop_ = true;
        jobs_.clear();
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void SerialWorker::post(std::function<void()> job) {
    {
        std::lock_guard g(lock_);
        if (stop_) return;
        // The running job has left the queue and does not count: with a limit of 256, the 257th
        // waiting job pushes out the oldest.
        if (jobs_.size() >= max_pending_) jobs_.pop_front();
        jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
}

void SerialWorker::clear() {
    std::lock_guard g(lock_);
    jobs_.clear();
    // Emptying the queue may be what a drain waits for; with a job still running, `busy_` keeps it
    // waiting.
    idle_.notify_all();
}

void SerialWorker::drain() {
    std::unique_lock g(lock_);
    idle_.wait(g, [this] { return stop_ || (jobs_.empty() && !busy_); });
}

bool SerialWorker::drain_for(std::chrono::milliseconds limit) {
    std::unique_lock g(lock_);
    return idle_.wait_for(g, limit, [this] { return stop_ || (jobs_.empty() && !busy_); });
}

void SerialWorker::run() {
    std::unique_lock g(lock_);
    for (;;) {
        wake_.wait(g, [this] { return stop_ || !jobs_.empty(); });
        if (stop_) break;
        auto job = std::move(jobs_.front());
        jobs_.pop_front();
        // Set under the same lock as the pop, so a drain cannot see an empty queue while the job
        // has yet to run.
        busy_ = true;
        g.unlock();
        // An exception leaving the thread function would terminate the program.
        try {
            job();
        } catch (const std::exception& e) {
            get_logger().error(std::string("Speech output failed: ") + e.what());
        } catch (...) {
            get_logger().error("Speech output failed");
        }
        g.lock();
        busy_ = false;
        if (jobs_.empty()) idle_.notify_all();
    }
    busy_ = false;
    idle_.notify_all();
}

}  // namespace vantry
