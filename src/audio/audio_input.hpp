// The live tuner's view of the audio system: list input devices, open one float32 input stream
// that delivers interleaved blocks to a callback, close it. One real implementation
// (PortAudioInput) and an in-memory one for tests (MemoryAudioInput).
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace orlune {

struct AudioDeviceInfo {
    int index = 0;
    std::string name;
    std::string host_api;
    int max_input_channels = 0;
    double default_sample_rate = 0.0;
};

struct AudioStreamParams {
    std::optional<int> device; // absent: the system's default input
    int channels = 1;
    double sample_rate = 44100.0;
    std::size_t frames_per_block = 256;
};

// Called on the audio system's thread with `frames` interleaved frames of `channels` samples.
// It must not block or allocate.
using AudioBlockCallback =
    std::function<void(const float* interleaved, std::size_t frames, int channels)>;

// The audio system's own error text, for the user.
class AudioInputError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// All methods are for one controlling thread (the UI thread); only the block callback runs
// elsewhere. At most one stream is open per object.
class AudioInput {
public:
    virtual ~AudioInput() = default;

    // False when the audio system could not be started; nothing else then works.
    virtual bool available() const = 0;
    // Every device of the audio system in its own order, also those without inputs.
    virtual std::vector<AudioDeviceInfo> list_devices() = 0;
    // The device's maximum number of input channels; absent when there is no such device.
    virtual std::optional<int> max_input_channels(int device) = 0;
    // The system's default input device; absent when there is none or it cannot be asked.
    virtual std::optional<int> default_input_device() { return std::nullopt; }
    // Opens and starts a stream; throws AudioInputError with the audio system's text. The
    // callback runs until close().
    virtual void open(const AudioStreamParams& params, AudioBlockCallback callback) = 0;
    // Stops and closes the stream; once it returns the callback is not running and will not
    // run again. Throws AudioInputError when the audio system reports a failure (the stream
    // counts as closed all the same). Does nothing when no stream is open.
    virtual void close() = 0;
    virtual bool is_open() const = 0;
};

} // namespace orlune
