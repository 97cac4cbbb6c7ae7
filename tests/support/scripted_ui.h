// A UiPort for tests: scripted answers to questions, recorded boxes and links,
// and a queue of posted calls that the test runs with pump().
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/ui_port.h"

namespace vantry::test {

class ScriptedUi : public UiPort {
  public:
    ScriptedUi() : gui_thread_(std::this_thread::get_id()) {}

    void call_after(std::function<void()> fn) override {
        std::lock_guard g(lock_);
        queue_.push_back(std::move(fn));
    }
    bool is_gui_thread() const override { return std::this_thread::get_id() == gui_thread_; }
    int question(const std::string& title, const std::string& text) override {
        std::lock_guard g(lock_);
        questions.push_back({title, text});
        return answer ? answer(title, text) : 2;
    }
    void alert(const std::string& message, const std::string& caption) override {
        std::lock_guard g(lock_);
        alerts.push_back({caption, message});
    }
    void open_url(const std::string& url) override {
        std::lock_guard g(lock_);
        opened.push_back(url);
    }
    void exit_main_loop() override { exit_requested = true; }

    // Runs the posted calls on this thread; returns how many ran.
    int pump() {
        int n = 0;
        for (;;) {
            std::function<void()> fn;
            {
                std::lock_guard g(lock_);
                if (queue_.empty()) return n;
                fn = std::move(queue_.front());
                queue_.pop_front();
            }
            fn();
            ++n;
        }
    }

    struct Box {
        std::string title, text;
    };
    std::function<int(const std::string&, const std::string&)> answer;
    std::vector<Box> questions, alerts;
    std::vector<std::string> opened;
    bool exit_requested = false;

  private:
    std::mutex lock_;
    std::deque<std::function<void()>> queue_;
    std::thread::id gui_thread_;
};

}  // namespace vantry::test
