// Decoding of audio files for the offline analysis: any format FFmpeg reads, mixed to mono and
// resampled to one rate as 32-bit floats.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <new>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace orlune {

inline constexpr int AUDIO_DECODE_RATE = 44100;
// Refused before decoding: rates and channel counts no real recording has. A rate far below the
// output rate would also multiply a small file into gigabytes of resampled signal.
inline constexpr int AUDIO_DECODE_MIN_INPUT_RATE = 8000;
inline constexpr int AUDIO_DECODE_MAX_INPUT_RATE = 384000;
inline constexpr int AUDIO_DECODE_MAX_CHANNELS = 64;
// Refused while decoding: a signal this long would not fit the memory of a desktop anyway.
inline constexpr double AUDIO_DECODE_MAX_SECONDS = 4.0 * 3600.0;

// Allocates like std::allocator but leaves new elements uninitialised, so a large buffer that is
// about to be overwritten costs no pages until it is written.
template <class T> struct DefaultInitAllocator : std::allocator<T> {
    template <class U> struct rebind { using other = DefaultInitAllocator<U>; };
    DefaultInitAllocator() noexcept = default;
    template <class U> DefaultInitAllocator(const DefaultInitAllocator<U>&) noexcept {}
    template <class U> void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args> void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

// Mono samples, nominally -1 .. +1.
using AudioSamples = std::vector<float, DefaultInitAllocator<float>>;

// A file that cannot be decoded; the message names the file and the reason.
class AudioDecodeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What the decoder noticed in a file it could decode at least in part.
struct AudioDecodeReport {
    // The file ends before the length its own header declares (a WAV data chunk, FLAC's stream
    // info, an MP3 length header, an MP4 index), or reading stopped on an error. Formats that
    // declare no length (Ogg, raw MP3 or AAC streams) cut between two packets look complete.
    bool truncated = false;
    // Packets that failed to decode and were skipped.
    int damaged_packets = 0;
    double decoded_seconds = 0.0;
    // The length the file declares, when it declares one.
    double declared_seconds = 0.0;

    bool complete() const { return !truncated && damaged_packets == 0; }
    // One line for the user, e.g. "truncated: 2.9 s of 6.0 s decoded"; empty when complete.
    std::string summary() const;
};

// Decodes the first audio stream of the file to mono at `rate` Hz in one resampling pass.
// The path is a local regular file and nothing else: it is opened here and FFmpeg only reads the
// opened file, so no name is taken for a protocol ("pipe:0") or a device, and a named pipe,
// device or folder is refused without blocking. Formats that would open further files by name
// (concat lists, HLS and DASH playlists, image sequences, network session descriptions, FFmpeg
// metadata) are refused as not audio, and no demuxer may open anything else.
// An existing empty file, or a valid file without any audio, gives no samples; a truncated or
// partly corrupt file gives what could be decoded, and says so in `report` when one is given
// (and as a warning in the log). Throws AudioDecodeError for a missing or
// unreadable file, a file without an audio stream or a decodable frame, a sample rate outside
// AUDIO_DECODE_MIN_INPUT_RATE .. AUDIO_DECODE_MAX_INPUT_RATE (the message names it), an
// implausible channel count, or a signal longer than AUDIO_DECODE_MAX_SECONDS.
// Every buffer follows the decoded content, never a length a header declares: the samples are
// gathered in fixed blocks and moved once into the result, each block freed as soon as it is
// moved, so the peak is one copy of the signal plus one block. Any thread.
AudioSamples decode_audio_file(const std::filesystem::path& path, int rate = AUDIO_DECODE_RATE,
                               AudioDecodeReport* report = nullptr);

// The same decoding of a recording held in memory, through the same reading, format checks and
// resampling as decode_audio_file (a fuzz target drives the decoder through it). `bytes` must
// stay alive during the call; `name` stands for the file in messages. Empty bytes give no
// samples. Throws AudioDecodeError as decode_audio_file does. Any thread.
AudioSamples decode_audio_buffer(std::span<const std::uint8_t> bytes, int rate = AUDIO_DECODE_RATE,
                                 AudioDecodeReport* report = nullptr,
                                 std::string_view name = "memory buffer");

} // namespace orlune
