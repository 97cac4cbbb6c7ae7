// Hot-key strings and the registry: translation with its error texts, and the
// deferred registrations of the window's handler on a recording back end.
#include <gtest/gtest.h>

#include <deque>
#include <set>

#include "keyboard_handler/main.h"
#include "keyboard_handler/wx_handler.h"

namespace vantry::test {
namespace {

// The result is a pair of modifier bits and a key code. Alt is 1, control 2, shift 4 and win 8, so
// control+win+shift gives 2 + 8 + 4 = 14. The order of the modifiers does not matter, and t and T
// give the same code 84.
TEST(ParseKey, KeyStringsGiveModifierBitsAndKeyCodes) {
    const std::vector<std::tuple<std::string, int, int>> cases = {
        {"control+win+shift+t", 14, 84},
        {"alt+win+shift+q", 13, 81},
        {"control+win+shift+a", 14, 65},
        {"control+;", 2, 186},
        {"f5", 0, 116},
        {"control+win+shift+T", 14, 84},
        {"control+,", 2, 188},
        {"control+.", 2, 190},
        {"control+`", 2, 192},
        {"win+control", 8, 2},  // a modifier as the last token is its bit
        {"shift+control+a", 6, 65},
        {"alt+pageup", 1, 33},
        {"alt+prior", 1, 33},
        {"control+/", 2, 191},
        {"control+\\", 2, 220},
        {"control+numpad7", 2, 103},
        {"control+f24", 2, 135},
        {"volume_up", 0, 175},
        {"control+9", 2, 57},
        {"return", 0, 13},
    };
    BaseWXKeyboardHandler h;
    for (const auto& [key, mods, code] : cases)
        EXPECT_EQ(h.parse_key(key), std::make_pair(mods, code)) << key;
}

// Key names are matched exactly. Capitals fail in names such as Control and F5, although a single
// letter works in either case, and spaces around "+" are not trimmed. A trailing "+" leaves an
// empty last token, which is reported as such.
TEST(ParseKey, UnknownTokensNameThemselves) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Control+a", "Could not translate key 'Control' into a valid keycode."},
        {"control + a", "Could not translate key 'control ' into a valid keycode."},
        {"control+F5", "Could not translate key 'F5' into a valid keycode."},
        {"control+", "Could not translate key '' into a valid keycode."},
        {"control+\xc3\xa9", "Could not translate key '\xc3\xa9' into a valid keycode."},
    };
    BaseWXKeyboardHandler h;
    for (const auto& [key, text] : cases) {
        // Caught by hand because the exact text matters. A string that translates after all
        // reaches ADD_FAILURE and is named there.
        try {
            h.parse_key(key);
            ADD_FAILURE() << key << " translated";
        } catch (const KeyboardHandlerError& e) {
            EXPECT_EQ(std::string(e.what()), text);
        }
    }
}

// Records grabs; refuses the combinations in `held`; fires keys by identifier.
class FakeHotkeys : public GlobalHotkeys {
  public:
    // A refused combination returns before anything is recorded, so its identifier appears neither
    // in `grabs` nor in `ids_seen`.
    bool register_hotkey(int id, int modifiers, int keycode) override {
        if (held.count({modifiers, keycode})) return false;
        grabs[id] = {modifiers, keycode};
        ids_seen.push_back(id);
        return true;
    }
    void unregister_hotkey(int id) override { grabs.erase(id); }
    void set_listener(std::function<void(int)> l) override { listener = std::move(l); }
    // Returns after the first match, so one press fires one identifier even when two hold the same
    // combination. It also means the loop does not go on over `grabs` after a listener that may
    // have changed it.
    void press(int modifiers, int keycode) {
        for (const auto& [id, combo] : grabs)
            if (combo == std::make_pair(modifiers, keycode) && listener) return listener(id);
    }
    std::map<int, std::pair<int, int>> grabs;
    std::set<std::pair<int, int>> held;
    // Keeps identifiers after they are unregistered, so a test can tell whether one was used
    // again.
    std::vector<int> ids_seen;
    std::function<void(int)> listener;
};

// Runs the handler without a window. Work it posts goes into `queue` and waits for run_gui(), its
// log lines go into `log` as "level: text", and the commands that ran leave their names in
// `calls`.
class HandlerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        set_keyboard_handler_log([this](const std::string& level, const std::string& text) {
            log.push_back(level + ": " + text);
        });
        backend = std::make_shared<FakeHotkeys>();
        handler = std::make_unique<WXKeyboardHandler>(
            nullptr, backend, [this](std::function<void()> fn) { queue.push_back(fn); });
    }
    // The log function captures this fixture, so it has to be taken out before the fixture is
    // destroyed.
    void TearDown() override { set_keyboard_handler_log(nullptr); }
    // The GUI thread's turn: runs what was posted, in order.
    void run_gui() {
        // The step is copied and removed before it runs, because it may post further steps. Those
        // go to the end of the queue and run in the same turn.
        while (!queue.empty()) {
            auto fn = queue.front();
            queue.pop_front();
            fn();
        }
    }
    // Every call makes a new callable, so two results of fn("next") share nothing but the name.
    // The tests can still unregister with a second one, which means the handler has to tell
    // functions apart by name.
    HotkeyFunction fn(const std::string& name) {
        return {name, [this, name] { calls.push_back(name); }};
    }
    // Leaves out the debug lines only; warnings stay in, in the order they were written.
    std::vector<std::string> errors() const {
        std::vector<std::string> out;
        for (const auto& l : log)
            if (l.rfind("debug: ", 0) != 0) out.push_back(l);
        return out;
    }

    std::shared_ptr<FakeHotkeys> backend;
    std::unique_ptr<WXKeyboardHandler> handler;
    std::deque<std::function<void()>> queue;
    std::vector<std::string> log, calls;
};

TEST_F(HandlerTest, RegistrationWaitsForTheGuiThreadAndAPressRunsTheCommandOnce) {
    handler->register_key("control+win+shift+t", fn("toggle"));
    // Even the handler's own table stays empty until the GUI thread has its turn, so code that
    // reads active_keys right after registering does not yet see the key.
    EXPECT_TRUE(handler->active_keys.empty());
    EXPECT_TRUE(backend->grabs.empty());
    run_gui();
    ASSERT_EQ(backend->grabs.size(), 1u);
    EXPECT_EQ(backend->grabs.begin()->second, std::make_pair(14, 84));
    backend->press(14, 84);
    EXPECT_EQ(calls, std::vector<std::string>{"toggle"});
    // Comparing the whole log also shows that one registration writes one line and nothing else.
    EXPECT_EQ(log, std::vector<std::string>{
                       "debug: Registered hotkey: control+win+shift+t for function toggle"});
}

TEST_F(HandlerTest, StepsRunInCallOrder) {
    // Registered and unregistered before the GUI thread ran either: unregistered.
    handler->register_key("control+win+j", fn("next"));
    handler->unregister_key("control+win+j", fn("next"));
    run_gui();
    EXPECT_TRUE(handler->active_keys.empty());
    EXPECT_TRUE(handler->key_ids.empty());
    EXPECT_TRUE(backend->grabs.empty());
    EXPECT_TRUE(errors().empty());
    // Again after that: a new identifier, never the old one.
    handler->register_key("control+win+j", fn("next"));
    run_gui();
    // Two identifiers were seen, so the first registration did reach the back end and was then
    // undone, not cancelled before it ran.
    ASSERT_EQ(backend->ids_seen.size(), 2u);
    EXPECT_NE(backend->ids_seen[0], backend->ids_seen[1]);
}

// All five calls are made before any step runs, yet the second is refused because of the first.
// The check therefore belongs to the posted step, and the messages come out in call order.
TEST_F(HandlerTest, MistakesAreWrittenOutAndChangeNothing) {
    handler->register_key("control+win+shift+t", fn("toggle"));
    handler->register_key("control+win+shift+t", fn("other"));
    handler->unregister_key("control+win+x", fn("toggle"));
    handler->unregister_key("control+win+shift+t", fn("other"));
    handler->register_key("control+win+k", HotkeyFunction{"empty", nullptr});
    run_gui();
    EXPECT_EQ(errors(), (std::vector<std::string>{
                            "error: Key control+win+shift+t is already registered to a function",
                            "error: Key control+win+x not currently registered",
                            "error: key control+win+shift+t is not registered to that function",
                            "error: Must provide a callable to be invoked upon keypress",
                        }));
    backend->press(14, 84);
    EXPECT_EQ(calls, std::vector<std::string>{"toggle"});  // the first binding and its key stay
}

// active_keys is indexed by the string as written, so t and T are two entries, although both
// translate to 14 and 84. The fake accepts the second grab because it refuses only what is in
// `held`.
TEST_F(HandlerTest, CaseMakesAnotherEntryForTheSameSystemKey) {
    handler->register_key("control+win+shift+t", fn("lower"));
    handler->register_key("control+win+shift+T", fn("upper"));
    run_gui();
    EXPECT_EQ(handler->active_keys.size(), 2u);
    ASSERT_EQ(backend->grabs.size(), 2u);
    for (const auto& [id, combo] : backend->grabs) EXPECT_EQ(combo, std::make_pair(14, 84));
}

TEST_F(HandlerTest, ARefusedOrUntranslatableKeyCountsAsRegisteredButNeverFires) {
    backend->held.insert({14, 65});  // another program holds control+win+shift+a
    handler->register_key("control+win+shift+a", fn("player"));
    handler->register_key("Control+a", fn("bad"));
    run_gui();
    EXPECT_EQ(errors(),
              (std::vector<std::string>{
                  "warning: Failed to register hotkey: control+win+shift+a for function player",
                  "error: Could not translate key 'Control' into a valid keycode.",
              }));
    // Both keys stay in active_keys despite their failures, so they can be unregistered later
    // without an error. The untranslatable one never got as far as an identifier and has no entry
    // in key_ids.
    EXPECT_EQ(handler->active_keys.count("control+win+shift+a"), 1u);
    EXPECT_EQ(handler->active_keys.count("Control+a"), 1u);
    EXPECT_EQ(handler->key_ids.count("Control+a"), 0u);
    backend->press(14, 65);
    EXPECT_TRUE(calls.empty());

    // Cleared so that errors() below covers the unregistering alone.
    log.clear();
    handler->unregister_key("control+win+shift+a", fn("player"));
    handler->unregister_key("Control+a", fn("bad"));
    run_gui();
    EXPECT_TRUE(errors().empty());
    EXPECT_TRUE(handler->active_keys.empty());
}

TEST_F(HandlerTest, NothingPostedRunsOnceTheHandlerIsGone) {
    handler->register_key("control+win+j", fn("next"));
    // The handler goes while its step is still in the queue, which belongs to the fixture. The
    // step must find out that its handler is gone and do nothing; using the old pointer would be
    // undefined behaviour.
    handler.reset();
    run_gui();
    EXPECT_TRUE(backend->grabs.empty());
}

}  // namespace
}  // namespace vantry::test
