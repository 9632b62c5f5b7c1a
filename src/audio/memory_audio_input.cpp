/*
 * An in-memory AudioInput for tests. open records the parameters and keeps the callback, and push
 * runs that callback on the caller's thread under the same mutex, so a close waits for a running
 * push and no block arrives after it. Devices passed to plug join the list only at a list_devices
 * call made while no stream is open. fail_open and the fail-close flag make open or close throw as
 * the audio system would.
 */
#include "audio/memory_audio_input.hpp"

#include <string>

namespace orlune {

MemoryAudioInput::MemoryAudioInput(std::vector<AudioDeviceInfo> devices)
    : devices_(std::move(devices)) {
    // With no devices given, one stereo device at index 0 is listed.
    if (devices_.empty()) devices_.push_back({0, "Memory", "Memory", 2, 44100.0});
}

void MemoryAudioInput::fail_open(std::optional<int> device) {
    std::lock_guard lk(mutex_);
    // An absent device is stored too, so a default-input open can be made to fail.
    failing_.insert(device);
}

bool MemoryAudioInput::push(const float* interleaved, std::size_t frames) {
    std::lock_guard lk(mutex_);
    if (!open_) return false;
    callback_(interleaved, frames, open_->channels);
    return true;
}

std::optional<AudioStreamParams> MemoryAudioInput::last_open() const {
    std::lock_guard lk(mutex_);
    return last_open_;
}

void MemoryAudioInput::plug(const AudioDeviceInfo& device) {
    std::lock_guard lk(devices_mutex_);
    plugged_.push_back(device);
}

std::vector<AudioDeviceInfo> MemoryAudioInput::list_devices() {
    const bool open = is_open();
    std::lock_guard lk(devices_mutex_);
    if (!open) {
        devices_.insert(devices_.end(), plugged_.begin(), plugged_.end());
        plugged_.clear();
        ++rescans_;
    }
    return devices_;
}

std::optional<int> MemoryAudioInput::max_input_channels(int device) {
    std::lock_guard lk(devices_mutex_);
    for (const auto& d : devices_)
        if (d.index == device) return d.max_input_channels;
    return std::nullopt;
}

void MemoryAudioInput::open(const AudioStreamParams& params, AudioBlockCallback callback) {
    ++open_attempts_;
    std::lock_guard lk(mutex_);
    if (open_) throw AudioInputError("Stream already open");
    if (failing_.count(params.device))
        throw AudioInputError(params.device ? "Invalid device " + std::to_string(*params.device)
                                            : std::string("No default input"));
    if (params.device && !max_input_channels(*params.device))
        throw AudioInputError("Invalid device");
    open_ = params;
    last_open_ = params;
    callback_ = std::move(callback);
}

void MemoryAudioInput::close() {
    std::lock_guard lk(mutex_);
    if (!open_) return;
    // The stream is cleared before the throw, so a failed close still counts as closed.
    open_.reset();
    callback_ = nullptr;
    if (fail_close_) throw AudioInputError("Close failed");
}

bool MemoryAudioInput::is_open() const {
    std::lock_guard lk(mutex_);
    return open_.has_value();
}

} // namespace orlune
