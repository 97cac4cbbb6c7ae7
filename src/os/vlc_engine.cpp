/*
 * Plays media through a libVLC that is opened at run time. VlcEngine::load picks a library, fills
 * a table of its functions and tries one throwaway instance; ensure_instance then makes the shared
 * instance, and open creates players on it. open does not make an instance itself, so
 * ensure_instance has to come first. Players and the instance's deleter share ownership of the
 * function table, so it stays valid for them after the engine is gone. The engine's lock guards
 * the instance pointer, and each player has a lock of its own for its handle.
 */
#include "os/vlc_engine.h"

#include <dlfcn.h>
#include <vlc/vlc.h>

#include <cstdlib>
#include <filesystem>

namespace vantry {

// The libVLC functions the program uses, resolved from the loaded library.
struct VlcLibrary {
    // decltype takes each signature from the VLC header without calling or linking the function,
    // so the program needs libVLC's headers to build but not the library to start.
    decltype(&libvlc_new) new_instance = nullptr;
    decltype(&libvlc_release) release = nullptr;
    decltype(&libvlc_log_unset) log_unset = nullptr;
    decltype(&libvlc_errmsg) errmsg = nullptr;
    decltype(&libvlc_media_new_location) media_new_location = nullptr;
    decltype(&libvlc_media_release) media_release = nullptr;
    decltype(&libvlc_media_player_new) player_new = nullptr;
    decltype(&libvlc_media_player_set_media) player_set_media = nullptr;
    decltype(&libvlc_media_player_release) player_release = nullptr;
    decltype(&libvlc_media_player_play) player_play = nullptr;
    decltype(&libvlc_media_player_set_pause) player_set_pause = nullptr;
    decltype(&libvlc_media_player_stop) player_stop = nullptr;
    decltype(&libvlc_media_player_is_playing) player_is_playing = nullptr;
    decltype(&libvlc_media_player_get_time) player_get_time = nullptr;
    decltype(&libvlc_media_player_get_length) player_get_length = nullptr;
    decltype(&libvlc_media_player_set_time) player_set_time = nullptr;
    decltype(&libvlc_media_player_get_state) player_get_state = nullptr;
    decltype(&libvlc_audio_set_volume) audio_set_volume = nullptr;

    // libVLC reports no error as a null pointer, so both null and an empty text give the fallback.
    // The text is copied because libVLC owns the original.
    std::string last_error(const char* fallback) const {
        const char* e = errmsg ? errmsg() : nullptr;
        return (e && *e) ? std::string(e) : std::string(fallback);
    }
};

namespace {

template <typename Fn>
bool resolve(void* handle, const char* name, Fn& target) {
    // The cast is unchecked: the compiler cannot tell whether the name belongs to the target's
    // signature, so each name must be paired with the right field by hand.
    target = reinterpret_cast<Fn>(dlsym(handle, name));
    return target != nullptr;
}

// Returns null both when the file cannot be opened and when a function is missing, so the caller
// can simply try the next candidate.
std::shared_ptr<VlcLibrary> load_library(const std::string& file) {
    // The handle stays open for the life of the process: players may outlive the engine.
    void* h = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) return nullptr;
    auto lib = std::make_shared<VlcLibrary>();
    // The chain stops at the first missing symbol and the half-filled table is then dropped. A
    // table that is returned therefore has all its pointers set, and callers use them without null
    // checks. A new field needs its own line here to keep that true.
    const bool ok = resolve(h, "libvlc_new", lib->new_instance) &&
                    resolve(h, "libvlc_release", lib->release) &&
                    resolve(h, "libvlc_log_unset", lib->log_unset) &&
                    resolve(h, "libvlc_errmsg", lib->errmsg) &&
                    resolve(h, "libvlc_media_new_location", lib->media_new_location) &&
                    resolve(h, "libvlc_media_release", lib->media_release) &&
                    resolve(h, "libvlc_media_player_new", lib->player_new) &&
                    resolve(h, "libvlc_media_player_set_media", lib->player_set_media) &&
                    resolve(h, "libvlc_media_player_release", lib->player_release) &&
                    resolve(h, "libvlc_media_player_play", lib->player_play) &&
                    resolve(h, "libvlc_media_player_set_pause", lib->player_set_pause) &&
                    resolve(h, "libvlc_media_player_stop", lib->player_stop) &&
                    resolve(h, "libvlc_media_player_is_playing", lib->player_is_playing) &&
                    resolve(h, "libvlc_media_player_get_time", lib->player_get_time) &&
                    resolve(h, "libvlc_media_player_get_length", lib->player_get_length) &&
                    resolve(h, "libvlc_media_player_set_time", lib->player_set_time) &&
                    resolve(h, "libvlc_media_player_get_state", lib->player_get_state) &&
                    resolve(h, "libvlc_audio_set_volume", lib->audio_set_volume);
    return ok ? lib : nullptr;
}

// Starts libVLC with the given options and throws when it refuses. The result is typed as void so
// that the header can hold it without including VLC's own headers.
std::shared_ptr<void> make_instance(const std::shared_ptr<VlcLibrary>& lib,
                                    const std::vector<std::string>& options) {
    std::vector<const char*> argv;
    // These pointers borrow the strings in options, which must stay unchanged until new_instance
    // returns.
    for (const auto& o : options) argv.push_back(o.c_str());
    libvlc_instance_t* inst = lib->new_instance(static_cast<int>(argv.size()), argv.data());
    if (!inst) throw std::runtime_error(lib->last_error("libVLC could not start"));
    lib->log_unset(inst);
    // The deleter captures lib, so the release function is still reachable when the last owner
    // lets go, even if the engine has been destroyed by then.
    return std::shared_ptr<void>(
        inst, [lib](void* p) { lib->release(static_cast<libvlc_instance_t*>(p)); });
}

// One libVLC media player. A lock guards the handle, so a release on one thread
// never pulls it from under a call on another; a released player throws.
class VlcPlayer : public MediaPlayer {
  public:
    // Takes over the caller's reference to mp; release gives it back exactly once.
    VlcPlayer(std::shared_ptr<VlcLibrary> lib, libvlc_media_player_t* mp)
        : lib_(std::move(lib)), mp_(mp) {}
    ~VlcPlayer() override { release(); }

    void play() override {
        std::lock_guard g(lock_);
        // get throws for a released player before libVLC is called. Success only means that
        // playback was started: a stream that fails later shows up through get_state.
        if (lib_->player_play(get()) != 0)
            throw std::runtime_error(lib_->last_error("libVLC could not start the stream"));
    }
    void pause() override {
        std::lock_guard g(lock_);
        // The 1 asks for pause outright instead of toggling, so a second call leaves the player
        // paused. play resumes it.
        lib_->player_set_pause(get(), 1);
    }
    void stop() override {
        std::lock_guard g(lock_);
        lib_->player_stop(get());
    }
    void release() override {
        std::lock_guard g(lock_);
        // A repeated release ends here, which lets the destructor call it again after an explicit
        // one.
        if (!mp_) return;
        lib_->player_release(mp_);
        // Clearing the handle is what makes later calls throw in get instead of using a freed
        // player.
        mp_ = nullptr;
    }
    bool is_playing() override {
        std::lock_guard g(lock_);
        return lib_->player_is_playing(get()) != 0;
    }
    // In milliseconds; libVLC's -1 for a player without media is passed on unchanged, as it is by
    // get_length.
    long long get_time() override {
        std::lock_guard g(lock_);
        return lib_->player_get_time(get());
    }
    long long get_length() override {
        std::lock_guard g(lock_);
        return lib_->player_get_length(get());
    }
    void set_time(long long ms) override {
        std::lock_guard g(lock_);
        lib_->player_set_time(get(), ms);
    }
    void set_volume(int percent) override {
        std::lock_guard g(lock_);
        // 100 is libVLC's nominal full level. A value that libVLC rejects comes back as nonzero
        // and is raised here.
        if (lib_->audio_set_volume(get(), percent) != 0)
            throw std::runtime_error(lib_->last_error("libVLC could not set the volume"));
    }
    MediaState get_state() override {
        std::lock_guard g(lock_);
        // There is no default case, so a compiler that checks enum switches can point out a state
        // that is not handled. A value outside the list falls through to the return below and
        // counts as Error.
        switch (lib_->player_get_state(get())) {
            case libvlc_NothingSpecial:
                return MediaState::NothingSpecial;
            case libvlc_Opening:
                return MediaState::Opening;
            case libvlc_Buffering:
                return MediaState::Buffering;
            case libvlc_Playing:
                return MediaState::Playing;
            case libvlc_Paused:
                return MediaState::Paused;
            case libvlc_Stopped:
                return MediaState::Stopped;
            case libvlc_Ended:
                return MediaState::Ended;
            case libvlc_Error:
                return MediaState::Error;
        }
        return MediaState::Error;
    }

  private:
    // Call it with lock_ held, and keep the lock until the libVLC call is done; otherwise release
    // could free the handle in between.
    libvlc_media_player_t* get() const {
        if (!mp_) throw std::runtime_error("the player was released");
        return mp_;
    }

    std::shared_ptr<VlcLibrary> lib_;
    std::mutex lock_;
    libvlc_media_player_t* mp_;
};

}  // namespace

// Returns an engine even when no usable library is found; callers learn of that from available.
// Candidates are tried in order, and a later one is opened only while lib_ is still empty.
std::shared_ptr<VlcEngine> VlcEngine::load(const std::string& program_dir,
                                           std::vector<std::string> extra_options) {
    std::shared_ptr<VlcEngine> engine(new VlcEngine());
    engine->extra_options_ = std::move(extra_options);
    // The program's own copy first; it brings its plugins along.
    std::error_code ec;
    const std::filesystem::path own = std::filesystem::path(program_dir) / "vlc";
    // An empty program_dir would turn the path into a relative "vlc", searched for in the current
    // folder, so it is skipped.
    if (!program_dir.empty() && std::filesystem::is_regular_file(own / "libvlc.so", ec)) {
        if (auto lib = load_library((own / "libvlc.so").string())) {
            engine->lib_ = lib;
            engine->vlc_path_ = own.string();
            // libVLC reads this variable when an instance is created, so it must be set before the
            // test below. The final 1 replaces a value the user already had. For "/opt/app" it
            // becomes "/opt/app/vlc/plugins".
            setenv("VLC_PLUGIN_PATH", (own / "plugins").c_str(), 1);
        }
    }
    // The versioned name is the one runtime packages install; the bare name often comes only with
    // development files. Neither sets vlc_path_, so no data path is passed for a system library.
    if (!engine->lib_) engine->lib_ = load_library("libvlc.so.5");
    if (!engine->lib_) engine->lib_ = load_library("libvlc.so");
    if (!engine->lib_) return engine;
    // A library can load and still fail to start, for instance without its plugins. Only a
    // successful instance sets available_; after a failure lib_ stays set but ensure_instance
    // refuses to use it.
    try {
        std::vector<std::string> test = {"--quiet"};
        test.insert(test.end(), engine->extra_options_.begin(), engine->extra_options_.end());
        make_instance(engine->lib_, test);  // released at once
        engine->available_ = true;
    } catch (...) {
        // Not usable: media playback says so when it is asked for.
    }
    return engine;
}

VlcEngine::~VlcEngine() = default;

// Read without the lock, because load sets the flag before it hands the engine out and nothing
// here changes it afterwards.
bool VlcEngine::available() const { return available_; }

std::vector<std::string> VlcEngine::instance_options() const {
    // The caching value is in milliseconds, so a network stream buffers about one second. With a
    // vlc_path_ and one extra option the list has six entries, the extra one last.
    std::vector<std::string> o = {"--quiet", "--network-caching=1000", "--no-video",
                                  "--vout=dummy"};
    if (!vlc_path_.empty()) o.push_back("--data-path=" + vlc_path_);
    o.insert(o.end(), extra_options_.begin(), extra_options_.end());
    return o;
}

// Creation happens under the lock, so two threads cannot each make an instance. If it throws,
// instance_ stays null and the next call tries again.
void VlcEngine::ensure_instance() {
    std::lock_guard g(lock_);
    if (!available_) throw std::runtime_error("libVLC is not available");
    if (!instance_) instance_ = make_instance(lib_, instance_options());
}

void VlcEngine::release_instance() {
    std::lock_guard g(lock_);
    // Drops only the engine's reference. An open running on another thread holds its own, and the
    // instance goes when that one ends.
    instance_.reset();
}

bool VlcEngine::has_instance() const {
    std::lock_guard g(lock_);
    return instance_ != nullptr;
}

std::shared_ptr<MediaPlayer> VlcEngine::open(const std::string& url) {
    // This copy keeps the instance alive for the rest of the call, so the lock need not be held
    // during the libVLC calls.
    std::shared_ptr<void> instance;
    {
        std::lock_guard g(lock_);
        instance = instance_;
    }
    if (!instance) throw std::runtime_error("libVLC has no instance");
    auto* inst = static_cast<libvlc_instance_t*>(instance.get());
    libvlc_media_player_t* mp = lib_->player_new(inst);
    if (!mp) throw std::runtime_error(lib_->last_error("libVLC could not make a player"));
    auto player = std::make_shared<VlcPlayer>(lib_, mp);  // releases mp on failure below
    libvlc_media_t* media = lib_->media_new_location(inst, url.c_str());
    if (!media) throw std::runtime_error(lib_->last_error("libVLC could not open the address"));
    lib_->player_set_media(mp, media);
    lib_->media_release(media);  // the player holds its own reference
    // Nothing plays yet; the caller starts it with play.
    return player;
}

}  // namespace vantry
