// libVLC behind the media seam. The library is loaded at run time: from the
// program's own `vlc` folder when it holds libvlc.so, else from the system's
// library path, so a program without libVLC still starts (without media).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "os/media_engine.h"

namespace vantry {

struct VlcLibrary;

class VlcEngine : public MediaEngine {
  public:
    // Finds and loads libVLC once and tests it with an instance of its own.
    // `program_dir` is the executable's folder; `extra_options` are added to
    // every instance (tests pass "--aout=adummy").
    static std::shared_ptr<VlcEngine> load(const std::string& program_dir,
                                           std::vector<std::string> extra_options = {});
    ~VlcEngine() override;

    std::string name() const override { return "VLC"; }
    bool available() const override;
    void ensure_instance() override;
    void release_instance() override;
    bool has_instance() const override;
    std::shared_ptr<MediaPlayer> open(const std::string& url) override;

    // The folder libVLC was found in; empty when it came from the system.
    const std::string& vlc_path() const { return vlc_path_; }
    // The options of the shared instance, in order.
    std::vector<std::string> instance_options() const;

  private:
    VlcEngine() = default;

    std::shared_ptr<VlcLibrary> lib_;
    std::string vlc_path_;
    std::vector<std::string> extra_options_;
    bool available_ = false;
    mutable std::mutex lock_;
    std::shared_ptr<void> instance_;  // libvlc_instance_t, released with the last user
};

}  // namespace vantry
