// An AudioInput without an audio system, for tests and benchmarks: a device table, opening
// that can be made to fail per device, and blocks pushed by the caller on its own thread. Like
// PortAudio it reads a device plugged in only when it lists its devices with no stream open.
#pragma once

#include <atomic>
#include <mutex>
#include <set>

#include "audio/audio_input.hpp"

namespace orlune {

class MemoryAudioInput final : public AudioInput {
public:
    // Without devices it offers one default input "Memory" with 2 channels at 44100 Hz.
    explicit MemoryAudioInput(std::vector<AudioDeviceInfo> devices = {});

    // Test controls; any thread.
    void set_available(bool available) { available_ = available; }
    void fail_open(std::optional<int> device); // absent: the default input fails
    void fail_close(bool fail) { fail_close_ = fail; }
    // A device plugged in: listed from the next listing without an open stream.
    void plug(const AudioDeviceInfo& device);
    // The number of listings that saw the devices anew (no stream open).
    int rescans() const { return rescans_; }
    // Delivers one block of interleaved frames to the open stream, as the audio thread would.
    // Returns false when no stream is open. Never waits for the receiver's worker.
    bool push(const float* interleaved, std::size_t frames);
    // The parameters of the last successful open, and how many opens were attempted.
    std::optional<AudioStreamParams> last_open() const;
    int open_attempts() const { return open_attempts_; }

    bool available() const override { return available_; }
    std::vector<AudioDeviceInfo> list_devices() override;
    std::optional<int> max_input_channels(int device) override;
    void open(const AudioStreamParams& params, AudioBlockCallback callback) override;
    void close() override;
    bool is_open() const override;

private:
    mutable std::mutex devices_mutex_;
    std::vector<AudioDeviceInfo> devices_;
    std::vector<AudioDeviceInfo> plugged_; // not yet seen by a listing
    std::atomic<int> rescans_{0};
    std::atomic<bool> available_{true};
    std::atomic<bool> fail_close_{false};
    std::atomic<int> open_attempts_{0};
    mutable std::mutex mutex_; // held while a block is delivered, as a real stop waits for it
    std::set<std::optional<int>> failing_;
    std::optional<AudioStreamParams> open_;
    std::optional<AudioStreamParams> last_open_;
    AudioBlockCallback callback_;
};

} // namespace orlune
