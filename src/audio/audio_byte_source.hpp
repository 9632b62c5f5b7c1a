// Where the audio decoder reads its bytes from: a local regular file opened by us, or a buffer in
// memory. The decoder never hands a name to FFmpeg, so a path is always a path (never a URL or a
// protocol such as "pipe:0"), and both sources go through the same reading code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>

namespace orlune {

// Random-access reading of a fixed number of bytes. One reader at a time.
class AudioByteSource {
public:
    virtual ~AudioByteSource() = default;
    // Copies up to `count` bytes from `offset` into `out`; returns how many (0 at or past the end)
    // or a negative errno value.
    virtual std::int64_t read_at(std::uint64_t offset, void* out, std::size_t count) = 0;
    // The length when the source was opened.
    virtual std::uint64_t size() const = 0;
};

// A path that cannot be opened as a local regular file. The message is the reason alone ("no
// such file", "it is a folder", "Permission denied", "not a readable audio file (a named pipe, not
// a regular file)").
class AudioSourceError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Opens a local regular file for reading. A named pipe, device, socket or folder is refused
// without blocking and without reading from it (checked on the opened descriptor too, so a path
// swapped in between cannot slip through). Throws AudioSourceError. Any thread.
std::unique_ptr<AudioByteSource> open_audio_file_source(const std::filesystem::path& path);

// Reads a buffer the caller keeps alive for the source's lifetime. Any thread.
std::unique_ptr<AudioByteSource> make_audio_memory_source(std::span<const std::uint8_t> bytes);

} // namespace orlune
