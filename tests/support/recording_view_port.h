// A post viewer window for tests: records the labels it is given, the questions
// it is asked (answered as scripted) and the windows and commands it is told to open.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "viewers/post_viewer.h"

namespace vantry::test {

class RecordingViewPort : public PostViewPort {
  public:
    std::map<PostButton, std::string> labels;
    std::vector<std::string> calls;  // "users Boosters", "post 6", "close", ...
    std::vector<std::string> questions;
    bool answer_yes = false;
    std::vector<UserPtr> users;
    std::vector<json> versions;
    std::function<void(const StatusPtr&)> on_pin;

    void set_button_label(PostButton b, const std::string& label) override { labels[b] = label; }
    bool confirm(const std::string& title, const std::string& text) override {
        questions.push_back(title + ": " + text);
        return answer_yes;
    }
    void close_viewer() override { calls.push_back("close"); }
    void open_post(const StatusPtr& p) override { calls.push_back("post " + p->id); }
    void open_users(const std::string& title, std::vector<UserPtr> u) override {
        calls.push_back("users " + title);
        users = std::move(u);
    }
    void open_edit_history(std::vector<json> v) override {
        calls.push_back("history");
        versions = std::move(v);
    }
    void open_image(const StatusPtr& p) override { calls.push_back("image " + p->id); }
    void reply(const StatusPtr& p) override { calls.push_back("reply " + p->id); }
    void message(const StatusPtr& p) override { calls.push_back("message " + p->id); }
    void report(const StatusPtr& p) override { calls.push_back("report " + p->id); }
    void pin_toggle(const StatusPtr& p, std::function<void()> done) override {
        calls.push_back("pin " + p->id);
        if (on_pin) on_pin(p);
        if (done) done();
    }
    void delete_post(const StatusPtr& p) override { calls.push_back("delete " + p->id); }
};

}  // namespace vantry::test
