// The wx side of UiPort under Xvfb: the real message boxes with the main window
// shown, hidden, never shown or gone, asked from the GUI thread and from workers,
// and posted calls that throw.
#include "GUI/wx_ui_port.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <wx/app.h>
#include <wx/frame.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "application.h"
#include "logging_config.h"
#include "support/test_env.h"

namespace vantry::test {
namespace {

// What the user met in a message box, and how it was answered.
struct SeenBox {
    std::string title;
    std::string text;
    bool seen = false;
};

// Answers the next message box that appears with `response`, as a user would,
// from inside the box's own modal loop.
class BoxAnswerer {
  public:
    explicit BoxAnswerer(GtkResponseType response) : response_(response) {
        source_ = g_timeout_add(20, &BoxAnswerer::tick, this);
    }
    ~BoxAnswerer() {
        if (source_) g_source_remove(source_);
    }
    const SeenBox& seen() const { return seen_; }

  private:
    static gboolean tick(gpointer self_ptr) {
        auto* self = static_cast<BoxAnswerer*>(self_ptr);
        GList* all = gtk_window_list_toplevels();
        GtkWidget* box = nullptr;
        for (GList* l = all; l; l = l->next)
            if (GTK_IS_MESSAGE_DIALOG(l->data) && gtk_widget_get_mapped(GTK_WIDGET(l->data)))
                box = GTK_WIDGET(l->data);
        g_list_free(all);
        // Like a user, answer on the tick after the box appeared.
        if (!box || box != self->mapped_) {
            self->mapped_ = box;
            return G_SOURCE_CONTINUE;
        }
        const char* title = gtk_window_get_title(GTK_WINDOW(box));
        gchar* text = nullptr;
        g_object_get(box, "text", &text, nullptr);
        self->seen_.title = title ? title : "";
        self->seen_.text = text ? text : "";
        self->seen_.seen = true;
        g_free(text);
        self->source_ = 0;
        gtk_dialog_response(GTK_DIALOG(box), self->response_);
        return G_SOURCE_REMOVE;
    }

    GtkResponseType response_;
    guint source_ = 0;
    GtkWidget* mapped_ = nullptr;
    SeenBox seen_;
};

// Runs the GUI thread's events until `ready` holds or five seconds pass.
template <typename Pred>
bool pump_until(Pred ready) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!ready()) {
        if (std::chrono::steady_clock::now() > end) return false;
        wxTheApp->ProcessPendingEvents();
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

void settle() {
    wxTheApp->ProcessPendingEvents();
    wxTheApp->ProcessIdle();
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

// A call run on a worker thread. The thread is detached, so a worker that never
// gets its answer fails the test instead of holding it up.
struct WorkerCall {
    std::atomic<bool> done{false};
    std::string error;
};

std::shared_ptr<WorkerCall> on_worker(std::function<void()> fn) {
    auto call = std::make_shared<WorkerCall>();
    std::thread([call, fn = std::move(fn)] {
        try {
            fn();
        } catch (const std::exception& e) {
            call->error = e.what();
        }
        call->done = true;
    }).detach();
    return call;
}

enum class MainWindow { None, NeverShown, Shown, Hidden, Destroyed };

const char* name(MainWindow state) {
    switch (state) {
        case MainWindow::None:
            return "NoWindow";
        case MainWindow::NeverShown:
            return "NeverShown";
        case MainWindow::Shown:
            return "Shown";
        case MainWindow::Hidden:
            return "Hidden";
        case MainWindow::Destroyed:
            return "Destroyed";
    }
    return "Unknown";
}

void PrintTo(MainWindow state, std::ostream* out) { *out << name(state); }

// A top-level window in the given state, as the program's main window can be.
class MainWindowState {
  public:
    explicit MainWindowState(MainWindow state) {
        if (state == MainWindow::None) return;
        frame_ = new wxFrame(nullptr, wxID_ANY, "Vantry 0.5.0");
        wxTheApp->SetTopWindow(frame_);
        if (state == MainWindow::Shown || state == MainWindow::Hidden) frame_->Show();
        if (state == MainWindow::Hidden) frame_->Hide();
        if (state == MainWindow::Destroyed) {
            frame_->Destroy();
            frame_ = nullptr;
        }
        settle();
    }
    ~MainWindowState() {
        if (frame_) frame_->Destroy();
        settle();
    }

  private:
    wxFrame* frame_ = nullptr;
};

class WxUiPortBoxes : public ::testing::TestWithParam<MainWindow> {};

TEST_P(WxUiPortBoxes, QuestionAndAlertShowAndAnswer) {
    MainWindowState main(GetParam());
    WxUiPort port;
    {
        BoxAnswerer user(GTK_RESPONSE_YES);
        EXPECT_EQ(port.question("Follow ZorpaProjects", "Would you like to follow?"), 1);
        EXPECT_EQ(user.seen().title, "Follow ZorpaProjects");
        EXPECT_EQ(user.seen().text, "Would you like to follow?");
    }
    {
        BoxAnswerer user(GTK_RESPONSE_NO);
        EXPECT_EQ(port.question("Incomplete Account Found", "Continue?"), 2);
        EXPECT_TRUE(user.seen().seen);
    }
    {
        // Closing the box counts as No.
        BoxAnswerer user(GTK_RESPONSE_DELETE_EVENT);
        EXPECT_EQ(port.question("Title", "Closed"), 2);
        EXPECT_TRUE(user.seen().seen);
    }
    {
        BoxAnswerer user(GTK_RESPONSE_OK);
        port.alert("Only https servers are accepted.", "Error");
        EXPECT_EQ(user.seen().title, "Error");
        EXPECT_EQ(user.seen().text, "Only https servers are accepted.");
    }
}

// A worker asks through the GUI thread and waits for the answer.
TEST_P(WxUiPortBoxes, FromAWorkerThread) {
    MainWindowState main(GetParam());
    Application app;
    app.ui = std::make_shared<WxUiPort>();
    for (GtkResponseType response : {GTK_RESPONSE_YES, GTK_RESPONSE_NO}) {
        BoxAnswerer user(response);
        auto answer = std::make_shared<int>(0);
        auto call = on_worker([&app, answer] {
            *answer = app.question_from_thread("Follow ZorpaProjects", "Follow?");
        });
        ASSERT_TRUE(pump_until([&] { return call->done.load(); }));
        EXPECT_EQ(*answer, response == GTK_RESPONSE_YES ? 1 : 2);
        EXPECT_EQ(user.seen().title, "Follow ZorpaProjects");
    }
    BoxAnswerer user(GTK_RESPONSE_OK);
    auto call = on_worker([&app] { app.alert_from_thread("Done", "Vantry"); });
    ASSERT_TRUE(pump_until([&] { return call->done.load(); }));
    EXPECT_EQ(user.seen().text, "Done");
}

INSTANTIATE_TEST_SUITE_P(MainWindowStates, WxUiPortBoxes,
                         ::testing::Values(MainWindow::None, MainWindow::NeverShown,
                                           MainWindow::Shown, MainWindow::Hidden,
                                           MainWindow::Destroyed),
                         [](const auto& info) { return std::string(name(info.param)); });

// A port whose box cannot be shown.
class BrokenBoxPort : public WxUiPort {
  public:
    int question(const std::string&, const std::string&) override {
        throw std::runtime_error("the box could not be built");
    }
};

// A posted call that throws is logged with its text on `vantry`, the calls after
// it still run, and a worker waiting for a question gets the error itself.
TEST(WxUiPortCalls, FailuresOfPostedCallsAreLoggedAndReachTheWaitingWorker) {
    TempDir logs;
    setup_logging(logs.str(), false);
    auto port = std::make_shared<BrokenBoxPort>();
    std::atomic<int> later{0};
    port->call_after([] { throw std::runtime_error("refresh of the list failed"); });
    port->call_after([] { throw 42; });
    port->call_after([&] { ++later; });
    ASSERT_TRUE(pump_until([&] { return later.load() == 1; }));

    Application app;
    app.ui = port;
    auto call = on_worker([&app] { app.question_from_thread("Title", "Text"); });
    ASSERT_TRUE(pump_until([&] { return call->done.load(); }))
        << "the worker still waits for its answer";
    EXPECT_NE(call->error.find("the box could not be built"), std::string::npos) << call->error;

    flush_logs();
    const std::string log = read_file(logs.path() / "vantry.log");
    EXPECT_NE(log.find("vantry - ERROR - "), std::string::npos) << log;
    EXPECT_NE(log.find("refresh of the list failed"), std::string::npos) << log;
    EXPECT_NE(log.find("the box could not be built"), std::string::npos) << log;
    EXPECT_NE(log.find("of type int"), std::string::npos) << log;
}

}  // namespace
}  // namespace vantry::test
