/*
 * Keeps a log of cues in memory instead of making sound: a played cue is stored and answered with
 * the length last set, under one lock shared with the readers.
 */
#include "os/audio_output.h"

namespace vantry {

void RecordingAudio::open(int device_index) {
    std::lock_guard g(lock_);
    device_ = device_index;
}
std::vector<std::pair<int, std::string>> RecordingAudio::devices() {
    return {{1, "Default audio device"}};
}
double RecordingAudio::play_file(const std::string& path, double pan, double volume) {
    std::lock_guard g(lock_);
    played_.push_back({path, pan, volume});
    return length_;
}
void RecordingAudio::set_cue_length(double seconds) {
    std::lock_guard g(lock_);
    length_ = seconds;
}
std::vector<RecordingAudio::Played> RecordingAudio::played() const {
    // The caller gets a copy, unaffected by later cues.
    std::lock_guard g(lock_);
    return played_;
}
int RecordingAudio::opened_device() const {
    std::lock_guard g(lock_);
    return device_;
}

}  // namespace vantry
