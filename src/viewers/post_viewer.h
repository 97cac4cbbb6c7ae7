// PostViewer: the rules of the post viewer window without the window: what it
// shows (post_view_model), its actions, and the requests behind them, which run
// on workers and come back on the GUI thread. The wx view implements
// PostViewPort and forwards its buttons and keys here.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "models/status.h"
#include "viewers/post_view_model.h"

namespace vantry {

class mastodon;

// What the presenter asks of its window. Called on the GUI thread.
class PostViewPort {
  public:
    virtual ~PostViewPort() = default;
    virtual void set_button_label(PostButton button, const std::string& label) = 0;
    // A Yes/No question owned by the viewer, No the default and the question icon;
    // true only for Yes.
    virtual bool confirm(const std::string& title, const std::string& text) = 0;
    // Leaves the main window's registry and destroys the window.
    virtual void close_viewer() = 0;
    // The windows and commands the viewer opens.
    virtual void open_post(const StatusPtr& post) = 0;
    virtual void open_users(const std::string& title, std::vector<UserPtr> users) = 0;
    virtual void open_edit_history(std::vector<json> versions) = 0;
    virtual void open_image(const StatusPtr& post) = 0;
    virtual void reply(const StatusPtr& post) = 0;
    virtual void message(const StatusPtr& post) = 0;
    virtual void report(const StatusPtr& post) = 0;
    // Pins or unpins; `done` runs on the GUI thread once the post's flags say its new state.
    virtual void pin_toggle(const StatusPtr& post, std::function<void()> done) = 0;
    virtual void delete_post(const StatusPtr& post) = 0;
};

// Everything a viewer is built from.
struct PostViewData {
    std::shared_ptr<mastodon> account;
    StatusPtr passed;  // the record the viewer was opened on (a boost stays a boost)
    StatusPtr status;  // the refetched record, else the passed one
    // The users of the post besides its author and the signed-in user.
    std::vector<UserPtr> others;
};

// Fetches the post again on a worker (a post of another instance is first looked
// up on the own server, silently; any failure keeps the passed record) and finds
// the users of the post, then calls `ready` on the GUI thread. A scheduled post is
// not fetched: `ready` runs at once.
void prepare_post_view(std::shared_ptr<mastodon> account, StatusPtr passed,
                       std::function<void(PostViewData)> ready);

// Liking and boosting: each direction with its question, counter, cue and flag.
enum class StateChange { favourite, unfavourite, boost, unboost };
struct StateChangePlan {
    const char* confirm_pref;  // the preference that asks first (Favourite and Boost buttons)
    const char* box_title;
    const char* box_text;
    const char* counter;  // the statistics counter raised, or nullptr
    const char* cue;
    bool favourited_flag;  // the flag set: favourited (true) or reblogged (false)
    bool value;
};
StateChangePlan state_change_plan(StateChange change);

class PostViewer : public std::enable_shared_from_this<PostViewer> {
  public:
    PostViewer(PostViewData data, PostViewPort* port);

    const PostViewLayout& layout() const { return layout_; }
    const StatusPtr& status() const { return data_.status; }
    const std::shared_ptr<mastodon>& account() const { return data_.account; }
    // The window is going: results that come later only change the records.
    void detach() { port_ = nullptr; }

    void OnLike();
    void OnUnlike();
    void OnViewOrig();
    void OnViewImage();
    void OnReply();
    void OnBoost();
    void OnViewBoosters();
    void OnViewFavoriters();
    void OnViewEditHistory();
    void OnViewQuotes();
    void OnFavourite();
    void OnProfile();
    void OnMessage();
    void OnReport();
    void OnPinToggle();
    void OnDelete();

  private:
    // The boosted post of a boost, else the post.
    StatusPtr target() const;
    void send(StateChange change, const std::string& context, bool ask);
    // After the server took the change: counter, cue, flags everywhere, labels.
    void changed(StateChange change, const std::string& id);
    void update_action_labels();
    // Looks the post up on the own server when needed, then runs `request` with its id
    // on a worker; nothing runs when the post could not be found there.
    void with_home_id(std::function<void(mastodon&, const std::string& id)> request);

    PostViewData data_;
    PostViewPort* port_;
    PostViewLayout layout_;
};

}  // namespace vantry
