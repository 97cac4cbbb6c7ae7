// The GUI thread's side of UiPort: call-after, message boxes and the browser through wx.
#pragma once

#include "core/ui_port.h"

namespace vantry {

class WxUiPort : public UiPort {
  public:
    void call_after(std::function<void()> fn) override;
    bool is_gui_thread() const override;
    int question(const std::string& title, const std::string& text) override;
    void alert(const std::string& message, const std::string& caption) override;
    void open_url(const std::string& url) override;
    void exit_main_loop() override;
};

}  // namespace vantry
