// Media playback: the program's one current media stream (`player`), started
// from a post's audio or video link, with yt-dlp turning video-site links into
// stream addresses. The play-media, stop and audio player commands act on it.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "os/media_engine.h"

namespace vantry {

struct UniversalStatus;

// Which engine owns `player`. This system has libVLC only.
enum class PlayerType { none, vlc };

// The current stream and its engine (nothing and `none` when there is none).
std::shared_ptr<MediaPlayer> player();
PlayerType player_type();

// Start-up: finds libVLC (the program's own `vlc` folder, else the system's) and
// tests it once. `extra_vlc_options` go to every libVLC instance.
void init_media_playback(std::vector<std::string> extra_vlc_options = {});
// The engine streams go through; tests set a scripted one. Setting one drops the player.
void set_media_engine(std::shared_ptr<MediaEngine> engine);
std::shared_ptr<MediaEngine> media_engine();
// Whether libVLC could be loaded and an instance made at start-up.
bool vlc_available();

// Streams `url` as the new current player, after stopping the old one. Blocks
// while the address is extracted and the stream opened; failures are spoken.
void play_url(const std::string& url);
// Stops and releases the current player, if any, and closes the audio player window.
void stop();

// The addresses that are playable media or video-site pages, in order, each in its own case.
std::vector<std::string> get_media_urls(const std::vector<std::string>& urls);

// What the play-media command plays of a post (the boosted post of a boost): its
// first audio, video or gifv attachment with an address, else its first playable link.
std::optional<std::string> media_url_of(const UniversalStatus& post);
// The play-media command's work, on its worker: stops a stream that is playing;
// otherwise plays `url` ("Playing audio...") or says "No audio.".
void play_media_url(const std::optional<std::string>& url);
// Both steps on one post.
void play_external(const UniversalStatus& post);

// The play-media worker: the exit sequence waits for it, but never longer than
// `limit`, so a stalled extraction or stream cannot keep the program from ending.
void start_media_worker(std::function<void()> work);
// True when every worker ended within `limit`.
bool wait_for_media_workers(std::chrono::milliseconds limit);

// Only web addresses (http or https, any case) reach yt-dlp or libVLC.
bool is_web_address(const std::string& url);

// yt-dlp: the program chosen in the options, the one in the configuration folder,
// the one beside the program, else "yt-dlp" along PATH. Nothing when none exists.
std::optional<std::string> _find_ytdlp_executable();
// The stream address for `url`: yt-dlp's first output line for a video-site link,
// else `url` itself. Speaks what goes wrong; never throws.
std::string _extract_stream_url(const std::string& url,
                                std::chrono::milliseconds timeout = std::chrono::seconds(60));

// How yt-dlp is run: its arguments and its environment.
std::vector<std::string> ytdlp_arguments(const std::string& program, const std::string& url,
                                         const std::string& cookies_file);
// `env` changed for a Deno folder named by `deno_path` (a folder, or a file in it).
std::vector<std::string> ytdlp_environment(std::vector<std::string> env,
                                           const std::string& deno_path);

// What the audio player window offers the core; its GUI sets them.
struct AudioPlayerHooks {
    std::function<void()> close;      // close_audio_player
    std::function<void()> auto_show;  // auto_show_audio_player
};
void set_audio_player_hooks(AudioPlayerHooks hooks);

// A volume fraction as the whole percentage it is closest to (0.29 is 29).
int volume_percent(double volume);

}  // namespace vantry
