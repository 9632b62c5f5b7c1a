// AudioInput over PortAudio. Each object holds one PortAudio initialisation for its lifetime.
#pragma once

#include <atomic>

#include "audio/audio_input.hpp"

namespace orlune {

class PortAudioInput final : public AudioInput {
public:
    PortAudioInput();
    ~PortAudioInput() override;
    PortAudioInput(const PortAudioInput&) = delete;
    PortAudioInput& operator=(const PortAudioInput&) = delete;

    bool available() const override { return initialised_; }
    // PortAudio takes its device snapshot when it is initialised; while no stream is open the
    // listing initialises it anew, so devices that came or went since are seen (and a PortAudio
    // that failed to start is tried again). With a stream open the snapshot stays: close it
    // first. The snapshot is process-wide: while another PortAudioInput lives, PortAudio only
    // counts the re-initialisation and keeps its old device table.
    std::vector<AudioDeviceInfo> list_devices() override;
    std::optional<int> max_input_channels(int device) override;
    std::optional<int> default_input_device() override;
    void open(const AudioStreamParams& params, AudioBlockCallback callback) override;
    void close() override;
    bool is_open() const override { return stream_ != nullptr; }

private:
    static int on_block(const void* input, void* output, unsigned long frames,
                        const void* time_info, unsigned long flags, void* self);

    bool initialised_ = false;
    void* stream_ = nullptr; // PaStream*
    int channels_ = 1;
    AudioBlockCallback callback_;
};

} // namespace orlune
