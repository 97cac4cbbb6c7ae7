// The sound seam: output devices and short file streams with pan and volume,
// many at once.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace vantry {

class AudioOutput {
  public:
    virtual ~AudioOutput() = default;
    // Opens (or re-opens) the output on a device; 1 is the system default.
    virtual void open(int device_index) = 0;
    // (index, name) of the usable devices, from 1 up.
    virtual std::vector<std::pair<int, std::string>> devices() = 0;
    // Starts a file with pan -1..1 and volume 0..1; returns at once with the
    // sound's length in seconds (0 when unknown). Throws on failure.
    virtual double play_file(const std::string& path, double pan, double volume) = 0;
};

// Records every cue; for tests.
class RecordingAudio : public AudioOutput {
  public:
    struct Played {
        std::string path;
        double pan, volume;
    };
    void open(int device_index) override;
    std::vector<std::pair<int, std::string>> devices() override;
    double play_file(const std::string& path, double pan, double volume) override;
    std::vector<Played> played() const;
    // The length every cue reports (0 by default).
    void set_cue_length(double seconds);
    int opened_device() const;

  private:
    mutable std::mutex lock_;
    std::vector<Played> played_;
    int device_ = 0;
    double length_ = 0;
};

}  // namespace vantry
