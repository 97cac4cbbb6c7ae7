// The composer's logic with a fake window over a scripted backend: what each mode
// starts with, sending with its cues, counters and after-send steps, thread mode,
// the window kept usable while a send runs, attachments, schedule, poll,
// autocomplete and spell check.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "composer/composer.h"
#include "composer/composer_openers.h"
#include "core/errors.h"
#include "sound.h"
#include "support/fake_composer_view.h"
#include "unit/session/session_env.h"

namespace vantry::test {
namespace {

using nlohmann::json;

// Records what the composer asks of the network and answers as scripted.
class ComposerBackend : public FakeBackend {
  public:
    using FakeBackend::FakeBackend;
    // One record serves the three ways of sending. The target is the post answered for "post", the
    // post quoted for "quote" and the post changed for "edit"; media is filled by an edit alone.
    struct Sent {
        std::string op, text;
        std::optional<std::string> target, visibility, spoiler;
        json options;
        std::optional<std::vector<std::string>> media;
    };
    std::vector<Sent> sent;
    // Scripted answers of the sends: a post, null (a spoken failure) or a throw.
    std::function<StatusPtr(const Sent&)> answer;
    std::optional<std::string> resolves_to;
    std::vector<std::string> resolved;

    StatusPtr post(const std::string& text, const std::optional<std::string>& target,
                   const std::optional<std::string>& visibility,
                   const std::optional<std::string>& spoiler, const json& options) override {
        return send({"post", text, target, visibility, spoiler, options, std::nullopt});
    }
    // A quote has no options object of its own here, so the language is put into one, with "" for
    // a missing language. The json argument is not recorded.
    StatusPtr quote(const UniversalStatus& s, const std::string& text,
                    const std::optional<std::string>& visibility,
                    const std::optional<std::string>& language, const json&) override {
        return send({"quote",
                     text,
                     s.id,
                     visibility,
                     std::nullopt,
                     {{"language", json(language.value_or(""))}},
                     std::nullopt});
    }
    StatusPtr edit(const std::string& id, const std::string& text,
                   const std::optional<std::string>& visibility,
                   const std::optional<std::string>& spoiler,
                   const std::optional<std::vector<std::string>>& media,
                   const std::optional<std::string>&, const json&) override {
        return send({"edit", text, id, visibility, spoiler, json::object(), media});
    }
    std::optional<std::string> lookup_home_status_id(const UniversalStatus& s) override {
        resolved.push_back(s.id);
        return resolves_to;
    }
    std::vector<UserPtr> search_users(const std::string& q, int limit) override {
        // The base call's result is dropped; it is made so that calls_of("search_users") can later
        // show the query and its limit.
        FakeBackend::search_users(q, limit);
        std::vector<UserPtr> out;
        for (const auto& u : users)
            if (u->acct.rfind(q, 0) == 0 && static_cast<int>(out.size()) < limit) out.push_back(u);
        return out;
    }

  private:
    StatusPtr send(Sent s) {
        // The record is made before the scripted answer runs, so a send that throws still shows up
        // in the list.
        sent.push_back(s);
        if (answer) return answer(sent.back());
        // Ids follow the number of sends so far: the first post gets "101", the second "102".
        // Tests that check reply targets rely on this.
        return make_post(std::to_string(100 + sent.size()), me(), s.text);
    }
};

class ComposerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The flag is read at each call, not when the runner is set, so a test can switch to
        // deferred work after SetUp. Without it the work runs inside the call that started it.
        set_composer_worker_runner([this](std::function<void()> work) {
            if (defer)
                deferred.push_back(std::move(work));
            else
                work();
        });
        const auto cues = env.app.confpath + "/sounds/default";
        std::filesystem::create_directories(cues);
        for (const char* c : {"send_post", "send_reply", "send_message", "error", "max_length"})
            write_file(cues + "/" + c + ".ogg", "cue");
        forget_cue_files();  // heard at once, not only once the change notices came
    }
    void TearDown() override {
        // These hooks outlive a single test, and the runner holds a pointer to this fixture. Left
        // in place, it would be called after the fixture is gone.
        set_composer_worker_runner(nullptr);
        set_composer_clock(nullptr);
        set_spell_dictionary_opener(nullptr);
    }

    std::shared_ptr<mastodon> session(const std::string& platform = "mastodon") {
        // The session's index is its place in env.sessions, so it has to be taken before the
        // session is appended below.
        auto s = std::make_shared<mastodon>(env.app, static_cast<int>(env.sessions.size()));
        std::filesystem::create_directories(s->confpath);
        s->apply_default_prefs();
        s->prefs->set("platform_type", platform);
        auto b = std::make_shared<ComposerBackend>(env.app, platform);
        me = make_user("1", "me", "Me");
        b->set_me(me);
        s->me = me;
        s->_platform = b;
        s->max_chars = platform == "bluesky" ? 300 : 500;
        s->default_visibility = "unlisted";
        // The fixture's backend and me belong to the session made last. A test that makes a second
        // session no longer sees the first one's sends through them.
        backend = b;
        env.sessions.push_back(s);
        return s;
    }
    // Opens the composer as the opener would and returns its window.
    std::unique_ptr<FakeComposerView> open(const std::shared_ptr<mastodon>& s, ComposerMode mode,
                                           const std::string& init = {}, StatusPtr status = {}) {
        // The window holds the presenter that is handed to it, and tests reach it again as
        // v->presenter.
        auto p = std::make_shared<ComposerPresenter>(s, init, mode, std::move(status));
        return std::make_unique<FakeComposerView>(std::move(p));
    }
    // The composer's cues (timelines that receive a post play their own besides).
    std::vector<std::string> cues() const {
        static const std::set<std::string> mine = {"send_post", "send_reply", "send_message",
                                                   "error", "max_length"};
        std::vector<std::string> out;
        for (const auto& p : env.audio->played()) {
            // The cue is told by its file name without folder and ending:
            // ".../default/send_post.ogg" becomes "send_post".
            std::string name = std::filesystem::path(p.path).stem().string();
            if (mine.count(name)) out.push_back(std::move(name));
        }
        return out;
    }
    // A counter that was never written reads as 0, so tests can check that nothing was counted.
    long long stat(const char* key) const { return env.app.prefs->get_int(key, 0); }
    void send(FakeComposerView& v) {
        // Sending takes two steps: Tweet hands the work to the runner, and pump then delivers the
        // answer to the window. Without the pump the after-send steps, such as closing, would not
        // have happened when the test looks.
        v.presenter->Tweet();
        env.ui->pump();
    }
    StatusPtr post_by(const std::string& id, const UserPtr& author, const std::string& text) {
        return make_post(id, author, text);
    }

    sessenv::SessionEnv env;
    std::shared_ptr<ComposerBackend> backend;
    UserPtr me;
    bool defer = false;
    std::vector<std::function<void()>> deferred;
};

TEST_F(ComposerTest, EachModeStartsAsItIsOpened) {
    auto s = session();
    s->prefs->set("footer", "abcd");
    env.app.prefs->set("default_language", "fr");

    auto post = open(s, ComposerMode::post);
    // The footer is set off by a blank and the cursor is put before it, so that typing starts
    // ahead of the footer. The blank counts: 5 characters of 500 make 1 percent.
    EXPECT_EQ(post->text, " abcd");
    EXPECT_EQ(post->text_pos, 0u);
    EXPECT_EQ(post->title, "post - 5 of 500 characters (1 Percent)");
    EXPECT_EQ(post->visibility, 1);  // the account's default, "unlisted"
    EXPECT_EQ(post->language, 3);    // French, the default language

    auto bob = make_user("2", "bob@remote.example", "Bob");
    auto answered = post_by("50", bob, "Hello there");
    answered->visibility = "private";
    answered->spoiler_text = "spoilers";
    answered->_platform_data = {{"language", "de"}};
    // The answered post mentions the own account as well as carol. The reply's opening text must
    // name the author first, then carol, and leave the own account out.
    answered->mentions.push_back({"1", "me", "me", std::nullopt, nullptr});
    answered->mentions.push_back({"3", "carol", "carol", std::nullopt, nullptr});
    auto opening = reply_opening(*s, answered);
    ASSERT_TRUE(opening);
    EXPECT_EQ(opening->inittext, "@bob@remote.example @carol ");
    auto reply = open(s, ComposerMode::reply, opening->inittext, answered);
    EXPECT_EQ(reply->text, "@bob@remote.example @carol  abcd");
    EXPECT_EQ(reply->text_pos, 27u);  // before the footer
    EXPECT_EQ(reply->original_post, "Bob: Hello there");
    EXPECT_EQ(reply->visibility, 2);  // "Followers Only", from the post
    EXPECT_EQ(reply->cw, "spoilers");
    EXPECT_EQ(reply->language, 4);  // German, from the post

    auto quote = open(s, ComposerMode::quote, {}, answered);
    EXPECT_EQ(quote->visibility, 1);  // the default, not the post's
    EXPECT_EQ(quote->cw, "");
    EXPECT_EQ(quote->language, 3);
    EXPECT_EQ(quote->original_post, "Bob: Hello there");

    auto own = post_by("60", me, "");
    // The link shows just "@carol", but the mention with the same URL carries the full handle. The
    // edit text has to use the full one, or the edited post would name somebody on the own server.
    own->content = "<p>Hi <a href=\"https://x.example/@carol\">@carol</a></p><p>Bye</p>";
    own->mentions.push_back({"3", "carol@x.example", "carol", "https://x.example/@carol", nullptr});
    own->_platform_data = {{"language", "eo"}};  // a language the table lacks
    auto edit = open(s, ComposerMode::edit, {}, own);
    EXPECT_EQ(edit->text, "Hi @carol@x.example\n\nBye abcd");
    EXPECT_EQ(edit->text_pos, 24u);
    EXPECT_EQ(edit->language, 0);  // "Auto-detect", not the default language

    // The footer is cleared so that the message starts empty. Its title also shows that a direct
    // message has its own limit of 10000, not the session's 500.
    s->prefs->set("footer", "");
    auto message = open(s, ComposerMode::message, "bob@remote.example");
    EXPECT_EQ(message->recipient, "bob@remote.example");
    EXPECT_EQ(message->text, "");
    EXPECT_EQ(message->title, "message - 0 of 10000 characters (0 Percent)");
}

TEST_F(ComposerTest, TooLongTextSoundsAtEachChangeAndStillSends) {
    auto s = session();
    s->max_chars = 10;
    auto v = open(s, ComposerMode::post);
    v->type("0123456789");
    // Exactly 10 characters is still within the limit, so no cue is played; the eleventh starts
    // it, and every further change above the limit plays it again.
    EXPECT_TRUE(cues().empty());
    v->type("0123456789a");
    v->type("0123456789ab");
    EXPECT_EQ(cues(), (std::vector<std::string>{"max_length", "max_length"}));
    EXPECT_EQ(v->title, "post - 12 of 10 characters (120 Percent)");
    // Being over the limit only warns: Enter still sends the 12 characters and the window closes.
    EXPECT_TRUE(v->presenter->onKeyPress(EnterKey::main, {}));
    env.ui->pump();
    ASSERT_EQ(backend->sent.size(), 1u);
    EXPECT_TRUE(v->closed);
}

TEST_F(ComposerTest, SendsByTheSendTableAndCountsWhatWentOut) {
    auto s = session();
    // A timeline of the own account's posts, opened to see that a sent post is put at its front
    // without a refresh.
    auto sent_tl = timeline::create(*s, "Sent", "user", ojson("me"), me);
    s->append_timeline(sent_tl);
    auto bob = make_user("2", "bob", "Bob");
    env.app.prefs->set("default_language", "en");

    auto v = open(s, ComposerMode::post);
    v->type("Hello");
    v->visibility = 3;  // "Direct Message"
    // The blanks around the content warning are trimmed before it is sent.
    v->cw = "  careful  ";
    send(*v);
    ASSERT_EQ(backend->sent.size(), 1u);
    const auto& p = backend->sent[0];
    EXPECT_EQ(p.op, "post");
    EXPECT_EQ(p.target, std::nullopt);
    EXPECT_EQ(p.visibility, "direct");
    EXPECT_EQ(p.spoiler, "careful");
    // The keys for media and schedule are present with null even when neither is used; a missing
    // key would fail this comparison.
    EXPECT_EQ(p.options,
              (json{{"language", "en"}, {"media_ids", nullptr}, {"scheduled_at", nullptr}}));
    // The cue follows the visibility here, not the mode: a direct post from post mode sounds like
    // a message.
    EXPECT_EQ(cues(), std::vector<std::string>{"send_message"});
    EXPECT_EQ(item_id(sent_tl->statuses().front()), "101");
    EXPECT_TRUE(v->closed);

    // A reply to a mentions entry answers the post, not the notification.
    auto mention = post_by("n7", bob, "hi");
    mention->_original_status_id = "77";
    auto r = open(s, ComposerMode::reply, "@bob ", mention);
    send(*r);
    EXPECT_EQ(backend->sent.back().op, "post");
    EXPECT_EQ(backend->sent.back().target, "77");

    // A post of another instance: the own server's id, else its own.
    auto remote = post_by("r1", bob, "far");
    remote->_instance_url = "https://far.example";
    backend->resolves_to = "local-9";
    // The temporary window lives until the end of the full expression, so the send and its answer
    // are done before it is destroyed.
    send(*open(s, ComposerMode::reply, "@bob ", remote));
    EXPECT_EQ(backend->sent.back().target, "local-9");
    // With no id found on the own server, the reply falls back to the post's id as it came.
    backend->resolves_to.reset();
    send(*open(s, ComposerMode::reply, "@bob ", remote));
    EXPECT_EQ(backend->sent.back().target, "r1");

    auto q = open(s, ComposerMode::quote, {}, post_by("q1", bob, "quoted"));
    send(*q);
    EXPECT_EQ(backend->sent.back().op, "quote");
    EXPECT_EQ(backend->sent.back().target, "q1");
    EXPECT_EQ(backend->sent.back().visibility, "unlisted");

    // An edit names the post by its server id.
    auto own = post_by("n-e1", me, "mine");
    own->_original_status_id = "e1";
    auto e = open(s, ComposerMode::edit, {}, own);
    send(*e);
    EXPECT_EQ(backend->sent.back().op, "edit");
    EXPECT_EQ(backend->sent.back().target, "e1");
    EXPECT_EQ(backend->sent.back().text, "mine");

    // Quotes and edits count as sent posts too: one post, three replies, one quote and one edit
    // make six. The replies and the quote are counted a second time in their own counters.
    EXPECT_EQ(stat("posts_sent"), 6);
    EXPECT_EQ(stat("replies_sent"), 3);
    EXPECT_EQ(stat("quotes_sent"), 1);
    // In sending order: "Hello", three times "@bob ", a quote without text and the edit's "mine",
    // 24 characters together.
    EXPECT_EQ(stat("chars_sent"), 5 + 5 + 5 + 5 + 0 + 4);
    // A quote shares the reply's cue, and an edit shares the plain post's.
    EXPECT_EQ(cues(), (std::vector<std::string>{"send_message", "send_reply", "send_reply",
                                                "send_reply", "send_reply", "send_post"}));
}

TEST_F(ComposerTest, ThreadModeAnswersThePostJustSent) {
    auto s = session();
    s->prefs->set("footer", "#t");
    auto v = open(s, ComposerMode::post);
    v->thread = true;
    v->type("one #t");
    send(*v);
    EXPECT_FALSE(v->closed);
    // After a thread post the window starts over as a new post would: the footer with its blank,
    // and the cursor before it.
    EXPECT_EQ(v->text, " #t");
    EXPECT_EQ(v->text_pos, 0u);
    v->type("two #t");
    send(*v);
    ASSERT_EQ(backend->sent.size(), 2u);
    EXPECT_EQ(backend->sent[0].target, std::nullopt);
    EXPECT_EQ(backend->sent[1].target, "101");  // the first post of the thread
    // The presenter's status moves on to the post just sent, so the next one answers 102 and not
    // the thread's first post.
    EXPECT_EQ(v->presenter->status()->id, "102");
    EXPECT_EQ(stat("posts_sent"), 2);
    // The second post counts as a reply because it has a target, yet its cue stays that of a post,
    // since the window was opened in post mode.
    EXPECT_EQ(stat("replies_sent"), 1);
    EXPECT_EQ(cues(), (std::vector<std::string>{"send_post", "send_post"}));
    // Switching thread mode off does not break the chain: the last post still answers 102, and
    // after it the window closes.
    v->thread = false;
    v->type("three");
    send(*v);
    EXPECT_EQ(backend->sent[2].target, "102");
    EXPECT_TRUE(v->closed);
}

TEST_F(ComposerTest, AFailedSendCountsNothingAndKeepsTheWindow) {
    auto s = session();
    auto v = open(s, ComposerMode::post);
    v->type("Hello");
    // The session's post speaks its own failure and answers null.
    backend->answer = [](const ComposerBackend::Sent&) -> StatusPtr {
        throw vantry::Error("Server said no");
    };
    send(*v);
    // The server's reason is spoken first and the general failure second, with a single error cue
    // for the two.
    EXPECT_EQ(env.spoken(), (std::vector<std::string>{"Server said no", "Failed to send post"}));
    EXPECT_EQ(cues(), std::vector<std::string>{"error"});
    EXPECT_FALSE(v->closed);
    EXPECT_EQ(v->text, "Hello");
    EXPECT_EQ(stat("posts_sent"), 0);
    EXPECT_EQ(stat("chars_sent"), 0);

    // A poll goes out by the account's Mastodon client, which this one lacks: the
    // error is spoken, then the failure, and the Poll button is there again.
    env.speech->clear();
    // Two filled options are enough for a poll, so the Poll button is switched off until the send
    // fails.
    v->polls.push_back(PollValues{300, false, false, {"a", "b", std::nullopt, std::nullopt}});
    v->presenter->Poll();
    EXPECT_FALSE(v->poll_enabled);
    send(*v);
    EXPECT_EQ(env.spoken(), (std::vector<std::string>{"The account has no Mastodon client",
                                                      "Failed to send post"}));
    EXPECT_TRUE(v->poll_enabled);
    // Speech was cleared above but the played cues were not. The first failure left one, and this
    // one adds two: one for the raised error and one for the failed send.
    EXPECT_EQ(cues(), (std::vector<std::string>{"error", "error", "error"}));

    // A raised error (quote, edit) is spoken, then the failure.
    env.speech->clear();
    backend->answer = [](const ComposerBackend::Sent&) -> StatusPtr {
        throw vantry::Error("Quote refused");
    };
    auto q = open(s, ComposerMode::quote, {}, post_by("q", me, "x"));
    send(*q);
    EXPECT_EQ(env.spoken(), (std::vector<std::string>{"Quote refused", "Failed to send post"}));
    // Three cues from before and two from this quote. The quote's error reaches the composer
    // itself, so it gets a cue of its own.
    EXPECT_EQ(cues().size(), 5u);
    EXPECT_EQ(stat("quotes_sent"), 0);
}

TEST_F(ComposerTest, TheWindowStaysUsableWhileASendRuns) {
    auto s = session();
    // From here on the work is stored instead of run, which lets the test act between the press
    // and the answer.
    defer = true;
    auto v = open(s, ComposerMode::post);
    v->type("Hello");
    v->presenter->Tweet();
    EXPECT_FALSE(v->send_enabled);
    EXPECT_TRUE(v->presenter->sending());
    v->presenter->Tweet();  // a second press while the first runs sends nothing more
    v->presenter->onKeyPress(EnterKey::main, {});
    // Neither the second Tweet nor Enter queued any work, so the post cannot go out twice.
    ASSERT_EQ(deferred.size(), 1u);
    v->type("Hello again");  // the window still answers
    EXPECT_EQ(v->title, "post - 11 of 500 characters (2 Percent)");
    deferred[0]();
    // The text was taken when the button was pressed. What is typed while the send runs does not
    // reach the post.
    EXPECT_TRUE(backend->sent.size() == 1 && backend->sent[0].text == "Hello");
    env.ui->pump();
    // The button is switched off once at the start and on once at the end; the refused presses in
    // between did not touch it.
    EXPECT_EQ(v->send_states, (std::vector<bool>{false, true}));
    EXPECT_TRUE(v->closed);

    // A window closed before its answer came: the answer is dropped.
    deferred.clear();
    auto w = open(s, ComposerMode::post);
    w->presenter->Tweet();
    w->close();
    // The work runs after its window was closed. It must notice that and send nothing, so the
    // backend still holds the one post from before.
    deferred[0]();
    env.ui->pump();
    EXPECT_EQ(backend->sent.size(), 1u);  // the closed window's post never went out
    EXPECT_EQ(stat("posts_sent"), 1);
}

TEST_F(ComposerTest, DirectMessagesNeedTheNetworksSupport) {
    auto s = session("bluesky");
    auto v = open(s, ComposerMode::message, "bob.bsky.social");
    v->type("hi");
    // No pump is needed here: the refusal is spoken during the press itself, and the button is
    // usable afterwards.
    v->presenter->Tweet();
    EXPECT_EQ(env.spoken(),
              std::vector<std::string>{"Direct messages are not supported on this platform"});
    EXPECT_EQ(cues(), std::vector<std::string>{"error"});
    EXPECT_TRUE(backend->sent.empty());
    EXPECT_FALSE(v->closed);
    EXPECT_TRUE(v->send_enabled);
    // Bluesky's limit and controls.
    auto p = open(s, ComposerMode::post);
    EXPECT_EQ(p->title, "post - 0 of 300 characters (0 Percent)");
    // No visibility is selected, as Bluesky's posts have no such choice, although the session has
    // a default visibility set.
    EXPECT_EQ(p->visibility, -1);
    p->presenter->Poll();
    EXPECT_EQ(env.spoken().back(), "Polls are not supported on this platform");
}

TEST_F(ComposerTest, PollButtonAndValues) {
    auto s = session();
    auto v = open(s, ComposerMode::post);
    // OK without any option: nothing that could be sent, the button stays for a real poll.
    v->polls.push_back(PollValues{86400, false, false, {"", "", "", ""}});
    v->presenter->Poll();
    EXPECT_TRUE(v->poll_enabled);
    // The values are kept even though they make no poll yet, so reopening the dialog can show
    // them.
    EXPECT_EQ(v->presenter->poll().expires_in, 86400);
    // Option 2 alone: still no poll to send.
    v->polls.push_back(PollValues{300, true, false, {"", "b", "", ""}});
    v->presenter->Poll();
    EXPECT_TRUE(v->poll_enabled);
    // Cancel keeps the values.
    v->polls.push_back(std::nullopt);
    v->presenter->Poll();
    EXPECT_EQ(v->presenter->poll().options[1], "b");
    // The filled options need not be neighbours: the first and third make a valid poll, and
    // filled_options closes the gap.
    v->polls.push_back(PollValues{300, true, true, {"a", "", "c", ""}});
    v->presenter->Poll();
    EXPECT_FALSE(v->poll_enabled);
    EXPECT_EQ(v->presenter->poll().filled_options(), (std::vector<std::string>{"a", "c"}));
    EXPECT_EQ(choose_send_row(ComposerMode::post, false, v->presenter->poll(), true),
              SendRow::poll);
    // A reply wins over a filled poll, and with the last argument false the poll is passed over
    // for a plain post.
    EXPECT_EQ(choose_send_row(ComposerMode::post, true, v->presenter->poll(), true),
              SendRow::reply);
    EXPECT_EQ(choose_send_row(ComposerMode::post, false, v->presenter->poll(), false),
              SendRow::post);
}

TEST_F(ComposerTest, Attachments) {
    auto s = session();
    auto v = open(s, ComposerMode::post);
    // Each OnAddMedia call takes one scripted file and then one alt text, so the two lists have to
    // be filled in step.
    v->files.push_back(std::string("/tmp/pics/cat.png"));
    v->alt_texts.push_back(std::string("0123456789"));
    v->presenter->OnAddMedia();
    EXPECT_EQ(v->media_rows, std::vector<std::string>{"cat.png - 0123456789..."});
    v->files.push_back(std::string("/tmp/dog.jpg"));
    // No value means the alt text dialog was cancelled, which drops the file as well. An empty
    // string, as used below, attaches the file without a description.
    v->alt_texts.push_back(std::nullopt);
    v->presenter->OnAddMedia();
    EXPECT_EQ(v->media_rows.size(), 1u);
    for (const char* f : {"/tmp/a.gif", "/tmp/b.mp4", "/tmp/c.ogg"}) {
        v->files.push_back(std::string(f));
        v->alt_texts.push_back(std::string());
        v->presenter->OnAddMedia();
    }
    EXPECT_EQ(v->media_rows,
              (std::vector<std::string>{"cat.png - 0123456789...", "a.gif", "b.mp4", "c.ogg"}));
    // The count is kept so that the fifth try can be shown to stop before any dialog opens.
    const int dialogs = v->file_dialogs;
    v->presenter->OnAddMedia();
    EXPECT_EQ(v->file_dialogs, dialogs);  // no file dialog for a fifth
    EXPECT_EQ(env.spoken(), (std::vector<std::string>{"Added cat.png", "Attachment cancelled",
                                                      "Added a.gif", "Added b.mp4", "Added c.ogg",
                                                      "Maximum of 4 attachments allowed"}));
    v->presenter->OnMediaSelect();
    EXPECT_FALSE(v->remove_enabled);
    // Rows count from 0, so this selects "a.gif". Removing it clears the selection, which is why
    // the Remove button goes off again.
    v->media_selected = 1;
    v->presenter->OnMediaSelect();
    EXPECT_TRUE(v->remove_enabled);
    v->presenter->OnRemoveMedia();
    EXPECT_EQ(env.spoken().back(), "Removed a.gif");
    EXPECT_FALSE(v->remove_enabled);
    EXPECT_EQ(v->presenter->media_attachments().size(), 3u);
}

TEST_F(ComposerTest, ARefusedScheduleSendsNothing) {
    auto s = session();
    // Schedule times are local, so the zone is fixed; otherwise the expected date would depend on
    // the machine running the test.
    ScopedTimeZone utc("UTC0");
    set_composer_clock([] { return std::time_t{1767225600 - 1800}; });  // 2025-12-31 23:30 UTC
    auto v = open(s, ComposerMode::post);
    v->presenter->OnScheduleToggle(true);
    EXPECT_TRUE(v->schedule_shown);
    // The proposed time is one hour ahead of the clock. From 23:30 on New Year's Eve it has to
    // carry over into the next day, month and year.
    EXPECT_EQ(v->schedule_at, (LocalDateTime{2026, 1, 1, 0, 30}));
    v->schedule = true;
    v->schedule_at = {2025, 12, 31, 23, 35};
    v->files.push_back(std::string("/tmp/x.png"));
    v->alt_texts.push_back(std::string());
    v->presenter->OnAddMedia();
    send(*v);
    EXPECT_EQ(env.spoken().back(), "Scheduled time must be at least 5 minutes in the future");
    EXPECT_TRUE(backend->sent.empty());
    // Unlike a failed send, a refused schedule is spoken without an error cue, and the button
    // stays usable so the time can be corrected.
    EXPECT_TRUE(cues().empty());
    EXPECT_TRUE(v->send_enabled);
    v->presenter->OnScheduleToggle(false);
    EXPECT_FALSE(v->schedule_shown);
}

TEST_F(ComposerTest, AutocompleteFromTheCacheThenTheServer) {
    auto s = session();
    auto cache = s->user_cache();
    cache->add_user(make_user("5", "alfred@far.example", "Alfred"));
    cache->add_user(make_user("4", "alice", "Alice"));
    // The server knows one new user, "alan", and repeats "alice" from the cache, to show that
    // results are merged without duplicates.
    backend->users = {make_user("6", "alan", "Alan"), make_user("4", "alice", "Alice")};

    auto v = open(s, ComposerMode::post);
    v->type("hi al");
    // The cursor is within "al", which has no "@" in front. The next case has the "@" but nothing
    // after it, and gets a different hint.
    v->text_pos = 4;
    v->presenter->Autocomplete();
    EXPECT_EQ(env.spoken().back(), "Place cursor on a username starting with @ to autocomplete.");
    v->type("hi @ x");
    v->text_pos = 4;
    v->presenter->Autocomplete();
    EXPECT_EQ(env.spoken().back(), "Type a username after @ to autocomplete.");

    v->type("hi @al");
    v->text_pos = 5;
    // The scripted menu choice counts from 0, so 1 takes the second row, Alfred.
    v->pick = 1;
    v->presenter->Autocomplete();
    env.ui->pump();
    // The cached matches stand first and the server's follow: "alan" is added, while the server's
    // "alice" is dropped.
    EXPECT_EQ(v->menu_labels,
              (std::vector<std::string>{"Alice (@alice)", "Alfred (@alfred@far.example)",
                                        "Alan (@alan)"}));
    EXPECT_EQ(v->text, "hi @alfred@far.example ");
    EXPECT_EQ(v->text_pos, v->text.size());
    ASSERT_EQ(backend->calls_of("search_users").size(), 1u);
    EXPECT_EQ(backend->calls_of("search_users")[0].limit, 10);

    // Ten or more cached matches: no server search, and at most 15 offered.
    for (int i = 0; i < 20; ++i)
        cache->add_user(make_user(std::to_string(100 + i), "zed" + std::to_string(i), ""));
    backend->clear_calls();
    v->type("@zed");
    v->text_pos = 2;
    // Without a choice the menu counts as dismissed.
    v->pick.reset();
    v->presenter->Autocomplete();
    EXPECT_TRUE(backend->calls_of("search_users").empty());
    EXPECT_EQ(v->menu_labels.size(), 15u);
    EXPECT_EQ(v->text, "@zed");  // dismissed: nothing changes

    v->type("@qq");
    v->text_pos = 3;
    v->presenter->Autocomplete();
    env.ui->pump();
    // The name is spoken without its "@".
    EXPECT_EQ(env.spoken().back(), "No matching users found for qq");

    // The recipient field takes the bare handle.
    auto m = open(s, ComposerMode::message, "@ali");
    m->recipient_pos = 4;
    // The first match replaces the whole "@ali", "@" included, because the recipient field takes a
    // handle without it. The blank after it is still added.
    m->pick = 0;
    m->presenter->Autocomplete();
    env.ui->pump();
    EXPECT_EQ(m->recipient, "alice ");
}

// A word list: knows "hello", "world" and "and".
class TwoWords : public SpellDictionary {
  public:
    bool check(const std::string& w) override { return w == "hello" || w == "world" || w == "and"; }
    // "wrld" has a suggestion and any other unknown word has none, so the test covers both kinds.
    std::vector<std::string> suggest(const std::string& w) override {
        return w == "wrld" ? std::vector<std::string>{"world"} : std::vector<std::string>{};
    }
};

TEST_F(ComposerTest, SpellCheckPutsTheCorrectedTextBack) {
    auto s = session();
    auto v = open(s, ComposerMode::post);
    // A null dictionary means that spell checking is unavailable; it is spoken and no dialog is
    // opened.
    set_spell_dictionary_opener([] { return nullptr; });
    v->type("hello wrld");
    v->presenter->OnSpellCheck();
    EXPECT_EQ(env.spoken().back(), "Spell check not available. Install enchant library.");

    set_spell_dictionary_opener([] { return std::make_shared<TwoWords>(); });
    v->type("  \n");
    v->presenter->OnSpellCheck();
    EXPECT_EQ(env.spoken().back(), "No text to check");
    // "wrld" is unknown to the dictionary, but behind "@" or "#" it is a handle or a hashtag and
    // is not checked.
    v->type("hello world @wrld #wrld");
    v->presenter->OnSpellCheck();
    EXPECT_EQ(env.spoken().back(), "No spelling errors found");

    v->type("hello wrld, wrld and zzz");
    std::vector<std::string> words;
    // This function plays the part of the dialog: it gets the running session, and its result
    // tells whether the corrections are taken over (true) or dropped (false).
    v->spell = [&](SpellCheckSession& session) {
        words = session.misspelled();
        // The replacement is already filled with the first suggestion, "world". Replacing all
        // changes both places, which is also why "wrld" is listed once among the words.
        session.replace_all(session.current().replacement);
        return true;  // Done after the first word
    };
    v->presenter->OnSpellCheck();
    EXPECT_EQ(words, (std::vector<std::string>{"wrld", "zzz"}));
    // "zzz" was never answered and stays as it was. The corrections made before Done are kept, and
    // the title is counted anew: 26 of 500 is 5 percent.
    EXPECT_EQ(v->text, "hello world, world and zzz");
    EXPECT_EQ(v->title, "post - 26 of 500 characters (5 Percent)");

    v->spell = [](SpellCheckSession& session) {
        // "zzz" is now the one word left. Its replacement is made within the session, and
        // cancelling keeps it out of the window's text.
        session.replace("nope");
        return false;  // Cancel
    };
    v->presenter->OnSpellCheck();
    EXPECT_EQ(v->text, "hello world, world and zzz");
}

TEST_F(ComposerTest, OpenersRefuseWhatCannotBeDone) {
    auto s = session();
    auto bob = make_user("2", "bob", "Bob");
    auto p = post_by("9", bob, "x");
    p->quote_approval = {{"current_user", "denied"}};
    EXPECT_FALSE(quote_opening(*s, p));
    // The same post becomes quotable once the approval changes, so it is the approval that caused
    // the refusal.
    p->quote_approval = {{"current_user", "automatic"}};
    EXPECT_TRUE(quote_opening(*s, p));
    EXPECT_FALSE(edit_opening(*s, p, false));
    auto blue = session("bluesky");
    // Bluesky refuses the edit even with the last argument true, which shows that the platform's
    // support is asked for separately from ownership.
    EXPECT_FALSE(edit_opening(*blue, p, true));
    EXPECT_EQ(env.spoken(), (std::vector<std::string>{
                                "This post cannot be quoted. The author has disabled quoting.",
                                "You can only edit your own posts",
                                "Editing posts is not supported on this platform"}));
    auto boost = post_by("10", make_user("3", "booster@b.example", "B"), "");
    // The boost is by one user and the post inside it by Bob. A message goes to the booster, the
    // one whose entry was selected, not to the author of the boosted post.
    boost->reblog = p;
    auto m = message_opening(*s, boost);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->inittext, "booster@b.example");
    EXPECT_EQ(m->mode, ComposerMode::message);
}

}  // namespace
}  // namespace vantry::test
