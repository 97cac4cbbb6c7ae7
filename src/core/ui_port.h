// What the core asks of the GUI thread: posting calls to it, message boxes,
// the browser and ending the event loop. The wx front end implements it; tests fake it.
#pragma once

#include <functional>
#include <string>

namespace vantry {

class UiPort {
  public:
    virtual ~UiPort() = default;
    // Runs `fn` on the GUI thread later (the toolkit's call-after).
    virtual void call_after(std::function<void()> fn) = 0;
    virtual bool is_gui_thread() const = 0;
    // Yes/No box with a question icon: 1 for Yes, 2 for No or closing. GUI thread only.
    virtual int question(const std::string& title, const std::string& text) = 0;
    // OK box without icon. GUI thread only.
    virtual void alert(const std::string& message, const std::string& caption) = 0;
    // Hands an address to the system's web browser.
    virtual void open_url(const std::string& url) = 0;
    // Ends the event loop as soon as it runs.
    virtual void exit_main_loop() = 0;
};

}  // namespace vantry
