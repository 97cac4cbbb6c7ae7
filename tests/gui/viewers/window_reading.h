// What the window tests share: running the toolkit's events, a control's
// accessible name, and reading a window through AT-SPI with a screen reader's
// view (atspi_tree.py) while the events keep running, so that this process can
// answer the reader.
#pragma once

#include <gtk/gtk.h>
#include <unistd.h>
#include <wx/app.h>
#include <wx/window.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "GUI/misc.h"

namespace vantry::test {

template <typename Fn>
bool pump_until(Fn&& done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        wxTheApp->ProcessPendingEvents();
        while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
        wxTheApp->ProcessIdle();
        if (done()) return true;
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// The accessible name of a control; a list's is on its tree view, the widget the
// focus goes to.
inline std::string atk_name(wxWindow* w) {
    auto* list = dynamic_cast<ItemList*>(w);
    AtkObject* acc =
        gtk_widget_get_accessible(list ? GTK_WIDGET(list->tree_view()) : w->GetConnectWidget());
    const char* name = acc ? atk_object_get_name(acc) : nullptr;
    return name ? name : "";
}

// Each line "role|name|states|text" of the window named `title`; empty when
// the reader could not find it.
inline std::vector<std::string> read_window(const std::string& title) {
    const std::string script = std::string(VANTRY_SOURCE_DIR) + "/tests/gui/viewers/atspi_tree.py";
    std::string quoted = "'";
    for (char c : title) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    quoted += "'";
    const std::string command =
        "/usr/bin/python3 " + script + " " + std::to_string(getpid()) + " " + quoted + " 2>&1";
    auto reader = std::async(std::launch::async, [command] {
        std::string out;
        if (FILE* p = popen(command.c_str(), "r")) {
            char buf[4096];
            std::size_t n;
            while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
            pclose(p);
        }
        return out;
    });
    pump_until(
        [&] { return reader.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready; },
        std::chrono::seconds(30));
    const std::string out = reader.get();
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t nl = out.find('\n'); nl != std::string::npos; nl = out.find('\n', start)) {
        lines.push_back(out.substr(start, nl - start));
        start = nl + 1;
    }
    return lines;
}

// The first line that starts with `prefix`, or "".
inline std::string line_starting(const std::vector<std::string>& lines, const std::string& prefix) {
    for (const auto& l : lines)
        if (l.rfind(prefix, 0) == 0) return l;
    return {};
}

// The states ("s", "f", "e" letters) of the first object with that role and
// name; nothing when there is none.
inline std::optional<std::string> states_of(const std::vector<std::string>& lines,
                                            const std::string& role, const std::string& name) {
    const std::string line = line_starting(lines, role + "|" + name + "|");
    if (line.empty()) return std::nullopt;
    const std::size_t from = role.size() + name.size() + 2;
    return line.substr(from, line.find('|', from) - from);
}

}  // namespace vantry::test
