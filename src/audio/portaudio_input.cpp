#include "audio/portaudio_input.hpp"

#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include <portaudio.h>

#include "core/log.hpp"

namespace orlune {

namespace {

// PortAudio's initialisation count and device tables are process-wide and not thread-safe.
std::mutex& pa_mutex() {
    static std::mutex m;
    return m;
}

// Long enough for a loaded machine's JACK notification thread; short enough not to be felt when
// the tuner closes or changes device.
constexpr std::chrono::milliseconds PORT_RELEASE_PAUSE{100};

std::string pa_text(PaError err) {
    return Pa_GetErrorText(err);
}

} // namespace

PortAudioInput::PortAudioInput() {
    std::lock_guard lk(pa_mutex());
    const PaError err = Pa_Initialize();
    initialised_ = err == paNoError;
    if (!initialised_) log_warning("audio", "PortAudio could not start: " + pa_text(err));
}

PortAudioInput::~PortAudioInput() {
    try {
        close();
    } catch (const AudioInputError& e) {
        log_warning("audio", std::string("Closing the input stream failed: ") + e.what());
    }
    std::lock_guard lk(pa_mutex());
    if (initialised_) Pa_Terminate();
}

std::vector<AudioDeviceInfo> PortAudioInput::list_devices() {
    std::lock_guard lk(pa_mutex());
    std::vector<AudioDeviceInfo> out;
    if (!stream_) {
        // Also a PortAudio that could not start earlier gets another chance here.
        if (initialised_) Pa_Terminate();
        const PaError err = Pa_Initialize();
        initialised_ = err == paNoError;
        if (!initialised_) {
            log_warning("audio", "PortAudio could not restart: " + pa_text(err));
            return out;
        }
    }
    const int count = Pa_GetDeviceCount();
    for (int i = 0; i < count; ++i) {
        const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
        if (!info) continue;
        const PaHostApiInfo* host = Pa_GetHostApiInfo(info->hostApi);
        out.push_back({i, info->name ? info->name : "", host && host->name ? host->name : "",
                       info->maxInputChannels, info->defaultSampleRate});
    }
    return out;
}

std::optional<int> PortAudioInput::default_input_device() {
    std::lock_guard lk(pa_mutex());
    if (!initialised_) return std::nullopt;
    const PaDeviceIndex device = Pa_GetDefaultInputDevice();
    if (device == paNoDevice) return std::nullopt;
    return device;
}

std::optional<int> PortAudioInput::max_input_channels(int device) {
    std::lock_guard lk(pa_mutex());
    if (!initialised_ || device < 0 || device >= Pa_GetDeviceCount()) return std::nullopt;
    const PaDeviceInfo* info = Pa_GetDeviceInfo(device);
    if (!info) return std::nullopt;
    return info->maxInputChannels;
}

void PortAudioInput::open(const AudioStreamParams& params, AudioBlockCallback callback) {
    std::lock_guard lk(pa_mutex());
    if (!initialised_) throw AudioInputError(pa_text(paNotInitialized));
    if (stream_) throw AudioInputError(pa_text(paStreamIsNotStopped));
    const PaDeviceIndex device = params.device ? *params.device : Pa_GetDefaultInputDevice();
    if (device == paNoDevice) throw AudioInputError(pa_text(paDeviceUnavailable));
    const PaDeviceInfo* info =
        device >= 0 && device < Pa_GetDeviceCount() ? Pa_GetDeviceInfo(device) : nullptr;
    if (!info) throw AudioInputError(pa_text(paInvalidDevice));

    PaStreamParameters in{};
    in.device = device;
    in.channelCount = params.channels;
    in.sampleFormat = paFloat32;
    in.suggestedLatency = info->defaultLowInputLatency;
    in.hostApiSpecificStreamInfo = nullptr;

    callback_ = std::move(callback);
    channels_ = params.channels;
    PaStream* stream = nullptr;
    PaError err = Pa_OpenStream(
        &stream, &in, nullptr, params.sample_rate,
        static_cast<unsigned long>(params.frames_per_block), paNoFlag,
        [](const void* input, void* output, unsigned long frames,
           const PaStreamCallbackTimeInfo* time_info, PaStreamCallbackFlags flags,
           void* self) -> int { return on_block(input, output, frames, time_info, flags, self); },
        this);
    if (err != paNoError) {
        callback_ = nullptr;
        throw AudioInputError(pa_text(err));
    }
    err = Pa_StartStream(stream);
    if (err != paNoError) {
        Pa_CloseStream(stream);
        callback_ = nullptr;
        throw AudioInputError(pa_text(err));
    }
    stream_ = stream;
}

void PortAudioInput::close() {
    std::lock_guard lk(pa_mutex());
    if (!stream_) return;
    auto* stream = static_cast<PaStream*>(stream_);
    stream_ = nullptr;
    const PaError stop_err = Pa_StopStream(stream);
    // On JACK, stopping disconnects the stream's ports and closing unregisters them on a client
    // that stays active. libjack walks a client's port list on its notification thread for the
    // latency updates a disconnection causes, without a lock against unregistering: closing at
    // once crashed the process now and then (one run in sixty of a test that closes the tuner).
    // The pause lets those updates pass first.
    std::this_thread::sleep_for(PORT_RELEASE_PAUSE);
    const PaError close_err = Pa_CloseStream(stream);
    callback_ = nullptr;
    if (stop_err != paNoError) throw AudioInputError(pa_text(stop_err));
    if (close_err != paNoError) throw AudioInputError(pa_text(close_err));
}

int PortAudioInput::on_block(const void* input, void*, unsigned long frames, const void*,
                             unsigned long, void* self) {
    auto* me = static_cast<PortAudioInput*>(self);
    // Status flags (overruns and the like) are ignored: the tuner just hears a gap.
    if (input) me->callback_(static_cast<const float*>(input), frames, me->channels_);
    return paContinue;
}

} // namespace orlune
