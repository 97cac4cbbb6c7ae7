// Filling the main window's item list: 10,000 display lines, then 40 new lines
// at the top, each time with GTK's layout pass, against wxListBox::Set with the
// same lines in the same round. Needs an X display (run under Xvfb).
#include <benchmark/benchmark.h>
#include <gtk/gtk.h>
#include <wx/app.h>
#include <wx/frame.h>
#include <wx/init.h>
#include <wx/listbox.h>
#include <wx/sizer.h>

#include <chrono>
#include <string>
#include <vector>

#include "GUI/misc.h"

namespace {

// Compares two list controls that take turns in one shared frame. main starts wx by hand and never
// enters its event loop, so BenchApp has nothing to set up and layout_pass handles the pending GTK
// events instead. item_list_seconds and list_box_seconds follow the same steps: add a control, lay
// it out, time two fills, destroy it. The frame is thus empty again when the other one starts.
class BenchApp : public wxApp {
  public:
    bool OnInit() override { return true; }
};

std::vector<std::string> make_lines(int count, int first) {
    std::vector<std::string> lines;
    lines.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        const int n = first + i;
        lines.push_back("user" + std::to_string(n % 97) + ": Post number " + std::to_string(n) +
                        " about the weather, the train that was late again and a link to "
                        "https://example.social/@someone/" +
                        std::to_string(1000000 + n) +
                        " with a few more words to make it as long as a real one, " +
                        std::to_string(n % 59) + " minutes ago, Vantry");
    }
    return lines;
}

// GTK's layout and drawing of what changed.
void layout_pass(wxWindow* frame) {
    frame->Layout();
    frame->Update();
    // The FALSE makes each step return at once when there is nothing to do, and the guard ends the
    // loop after 10,000 steps if events keep coming.
    for (int guard = 0; guard < 10000 && gtk_events_pending(); ++guard)
        gtk_main_iteration_do(FALSE);
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

struct Fixture {
    wxFrame* frame = nullptr;
    // These are posts 40 to 10039. The constructor puts 0 to 39 before them, so with_new is the
    // same list with 40 lines added at the top.
    std::vector<std::string> lines = make_lines(10000, 40);
    std::vector<std::string> with_new;
    Fixture() {
        with_new = make_lines(40, 0);
        with_new.insert(with_new.end(), lines.begin(), lines.end());
        frame = new wxFrame(nullptr, wxID_ANY, "bench", wxDefaultPosition, wxSize(800, 600));
        frame->SetSizer(new wxBoxSizer(wxVERTICAL));
        frame->Show();
        layout_pass(frame);
    }
};

// The first call creates a window, so it must come after wxEntryStart.
Fixture& fixture() {
    static Fixture f;
    return f;
}

double item_list_seconds() {
    auto& f = fixture();
    auto* list = new vantry::ItemList(f.frame, "Contents", wxSize(780, 580));
    f.frame->GetSizer()->Add(list, 1, wxEXPAND);
    // Creating the control and its first layout stay outside the timed part.
    layout_pass(f.frame);
    const auto t0 = std::chrono::steady_clock::now();
    list->Set(f.lines);
    list->SetSelection(0);
    layout_pass(f.frame);
    list->Set(f.with_new);
    // The line selected at 0 has moved down by the 40 new ones, so the same post stays selected.
    list->SetSelection(40);
    layout_pass(f.frame);
    double s = seconds_since(t0);
    if (list->GetCount() != 10040) s = -1;  // never: the rows must all be there
    list->Destroy();
    layout_pass(f.frame);
    return s;
}

double list_box_seconds() {
    auto& f = fixture();
    auto* box = new wxListBox(f.frame, wxID_ANY, wxDefaultPosition, wxSize(780, 580), 0, nullptr,
                              wxLB_SINGLE);
    f.frame->GetSizer()->Add(box, 1, wxEXPAND);
    layout_pass(f.frame);
    // Converted before the clock starts: the baseline pays for filling the list box, not for
    // turning UTF-8 into wxString.
    wxArrayString first, second;
    for (const auto& l : f.lines) first.Add(wxString::FromUTF8(l));
    for (const auto& l : f.with_new) second.Add(wxString::FromUTF8(l));
    const auto t0 = std::chrono::steady_clock::now();
    box->Freeze();
    box->Set(first);
    box->SetSelection(0);
    // Thawed before the layout pass, so that the pass includes the drawing held back by Freeze.
    box->Thaw();
    layout_pass(f.frame);
    box->Freeze();
    box->Set(second);
    box->SetSelection(40);
    box->Thaw();
    layout_pass(f.frame);
    const double s = seconds_since(t0);
    box->Destroy();
    layout_pass(f.frame);
    return s;
}

// Both fills in every round, in turn first, so that each repetition measures
// its own baseline under the same load as the list it is compared with.
void BM_MainListFill(benchmark::State& state) {
    double total = 0, baseline_total = 0;
    int runs = 0;
    for (auto _ : state) {
        double s = 0, baseline = 0;
        // Rounds 0, 2 and 4 start with the item list, 1 and 3 with the list box, so neither has
        // the first place throughout.
        if (runs % 2 == 0) {
            s = item_list_seconds();
            baseline = list_box_seconds();
        } else {
            baseline = list_box_seconds();
            s = item_list_seconds();
        }
        state.SetIterationTime(s);
        total += s;
        baseline_total += baseline;
        ++runs;
    }
    const double mean = total / std::max(1, runs);
    const double baseline_mean = baseline_total / std::max(1, runs);
    state.counters["item_list_ms"] = mean * 1000.0;
    state.counters["list_box_ms"] = baseline_mean * 1000.0;
    // Above 1 the item list is the faster: 200 ms against 50 ms gives 4.
    state.counters["speedup"] = mean > 0 ? baseline_mean / mean : 0.0;
}
BENCHMARK(BM_MainListFill)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

wxIMPLEMENT_APP_NO_MAIN(BenchApp);

int main(int argc, char** argv) {
    // wx gets an argument list of its own, so the benchmark's flags don't reach its command-line
    // parser.
    int wx_argc = 1;
    char name[] = "bench_main_list_fill";
    char* wx_argv[] = {name, nullptr};
    if (!wxEntryStart(wx_argc, wx_argv)) return 1;
    wxTheApp->CallOnInit();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    wxEntryCleanup();
    return 0;
}
