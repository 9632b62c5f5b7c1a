// Test material for the audio benchmarks: a chromatic line of plucked-like tones.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <numbers>
#include <string>
#include <vector>

namespace orlune::bench {

// Sample i of a line of half-second notes (A3 .. G#4 at A4 = 442 Hz, five harmonics, decaying).
inline float line_sample(std::size_t i, double sr = 44100.0) {
    const auto note_len = static_cast<std::size_t>(0.5 * sr);
    const int step = static_cast<int>((i / note_len) % 12);
    const double t = static_cast<double>(i % note_len) / sr;
    const double f0 = 442.0 * std::pow(2.0, (step - 12) / 12.0);
    double v = 0.0;
    for (int k = 1; k <= 5; ++k)
        v += std::sin(2.0 * std::numbers::pi * f0 * k * t) / k;
    return static_cast<float>(0.3 * v * std::exp(-2.0 * t));
}

inline std::vector<float> line(std::size_t n) {
    std::vector<float> out(n);
    for (std::size_t i = 0; i < n; ++i)
        out[i] = line_sample(i);
    return out;
}

// Writes `seconds` of the line as 16-bit mono WAV, block by block (no whole copy in memory).
inline bool write_line_wav(const std::string& path, double seconds) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const auto n = static_cast<std::uint32_t>(seconds * 44100.0);
    auto u32 = [&](std::uint32_t v) { std::fwrite(&v, 4, 1, f); };
    auto u16 = [&](std::uint16_t v) { std::fwrite(&v, 2, 1, f); };
    std::fwrite("RIFF", 1, 4, f);
    u32(36 + 2 * n);
    std::fwrite("WAVEfmt ", 1, 8, f);
    u32(16);
    u16(1);
    u16(1);
    u32(44100);
    u32(88200);
    u16(2);
    u16(16);
    std::fwrite("data", 1, 4, f);
    u32(2 * n);
    std::vector<std::int16_t> block;
    for (std::uint32_t i = 0; i < n;) {
        block.clear();
        for (; i < n && block.size() < 65536; ++i)
            block.push_back(static_cast<std::int16_t>(std::lround(32767.0 * line_sample(i))));
        std::fwrite(block.data(), 2, block.size(), f);
    }
    return std::fclose(f) == 0;
}

} // namespace orlune::bench
