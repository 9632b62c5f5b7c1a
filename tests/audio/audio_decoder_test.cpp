#include "audio/audio_decoder.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <numbers>
#include <random>
#include <span>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "audio/pitch_estimator.hpp"
#include "audio/temper_analyzer.hpp"
#include "support/test_support.hpp"

using namespace orlune;
using orlune::test::failure_message;
using orlune::test::TempDir;
namespace fs = std::filesystem;

namespace {

constexpr double TONE_HZ = 330.0;
constexpr double TONE_SECONDS = 1.5;

bool have_tool(const std::string& name) {
    return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

void run_or_fail(const std::string& command) {
    ASSERT_EQ(std::system((command + " >/dev/null 2>&1").c_str()), 0) << command;
}

// The sox command that synthesises the test tone into `out` with extra format options.
std::string sox_tone(const fs::path& out, const std::string& format) {
    return "sox -n " + format + " '" + out.string() + "' synth " + std::to_string(TONE_SECONDS) +
           " sine " + std::to_string(TONE_HZ) + " vol 0.5";
}

std::string read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_bytes(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}

void put_u32(std::string& s, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        s.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}
void put_u16(std::string& s, std::uint16_t v) {
    s.push_back(static_cast<char>(v & 0xff));
    s.push_back(static_cast<char>(v >> 8));
}

// A PCM WAV header that declares what it is told to, true or not.
std::string wav_header(std::uint32_t rate, std::uint16_t channels, std::uint32_t data_bytes) {
    std::string h = "RIFF";
    put_u32(h, data_bytes > 0xffffffffu - 36 ? 0xffffffffu : data_bytes + 36);
    h += "WAVEfmt ";
    put_u32(h, 16);
    put_u16(h, 1); // PCM
    put_u16(h, channels);
    put_u32(h, rate);
    put_u32(h, rate * channels * 2u);
    put_u16(h, static_cast<std::uint16_t>(channels * 2));
    put_u16(h, 16);
    h += "data";
    put_u32(h, data_bytes);
    return h;
}

// 16-bit mono PCM of a 440 Hz sine.
std::string pcm_sine(std::size_t samples) {
    std::string s;
    for (std::size_t i = 0; i < samples; ++i)
        put_u16(s, static_cast<std::uint16_t>(static_cast<std::int16_t>(
                       8000.0 * std::sin(2.0 * std::numbers::pi * 440.0 * double(i) / 44100.0))));
    return s;
}

double pitch_at_middle(const AudioSamples& samples) {
    PitchEstimator est(4096, {44100.0, 40.0, 2000.0, 0.1});
    if (samples.size() < 4096) return 0.0;
    const std::size_t start = samples.size() / 2 - 2048;
    return est.yin_pitch(std::span<const float>(samples).subspan(start, 4096));
}

bool all_finite(const AudioSamples& samples) {
    for (float v : samples)
        if (!std::isfinite(v)) return false;
    return true;
}

class AudioDecoderFiles : public ::testing::Test {
protected:
    void SetUp() override {
        if (!have_tool("sox") || !have_tool("ffmpeg")) GTEST_SKIP() << "needs sox and ffmpeg";
    }
    // The test tone as 16-bit mono WAV at 44.1 kHz, the source of the compressed fixtures.
    fs::path base_wav() {
        const fs::path p = dir / "base.wav";
        if (!fs::exists(p)) run_or_fail(sox_tone(p, "-r 44100 -c 1 -b 16"));
        return p;
    }
    fs::path ffmpeg_encode(const std::string& name, const std::string& codec) {
        const fs::path p = dir / name;
        run_or_fail("ffmpeg -nostdin -y -loglevel error -i '" + base_wav().string() + "' " + codec +
                    " '" + p.string() + "'");
        return p;
    }
    TempDir dir;
};

} // namespace

// Every format decodes to the same pitch, about the same length, at a sensible level.
TEST_F(AudioDecoderFiles, EveryFormatGivesTheSameToneAt44100) {
    struct Fixture {
        std::string name;
        std::function<fs::path()> make;
    };
    const std::vector<Fixture> fixtures = {
        {"WAV 16-bit", [&] { return base_wav(); }},
        {"WAV float",
         [&] {
             const fs::path p = dir / "float.wav";
             run_or_fail(sox_tone(p, "-r 44100 -c 1 -e floating-point -b 32"));
             return p;
         }},
        {"WAV 48 kHz stereo",
         [&] {
             const fs::path p = dir / "stereo48.wav";
             run_or_fail(sox_tone(p, "-r 48000 -c 2 -b 16"));
             return p;
         }},
        {"AIFF",
         [&] {
             const fs::path p = dir / "tone.aiff";
             run_or_fail(sox_tone(p, "-r 44100 -c 1 -b 16"));
             return p;
         }},
        {"FLAC 96 kHz",
         [&] {
             const fs::path p = dir / "tone.flac";
             run_or_fail(sox_tone(p, "-r 96000 -c 2 -b 24"));
             return p;
         }},
        {"WAV 8 kHz, the lowest rate read",
         [&] {
             const fs::path p = dir / "tone8k.wav";
             run_or_fail(sox_tone(p, "-r 8000 -c 1 -b 16"));
             return p;
         }},
        {"OGG", [&] { return ffmpeg_encode("tone.ogg", "-c:a libvorbis -q:a 4"); }},
        {"MP3", [&] { return ffmpeg_encode("tone.mp3", "-c:a libmp3lame -b:a 128k"); }},
        {"M4A", [&] { return ffmpeg_encode("tone.m4a", "-c:a aac -b:a 128k"); }},
        // Written to a pipe: the header cannot know the length and says so (0xFFFFFFFF).
        {"WAV streamed",
         [&] {
             const fs::path p = dir / "streamed.wav";
             run_or_fail("ffmpeg -nostdin -loglevel error -i '" + base_wav().string() +
                         "' -f wav - | tee '" + p.string() + "'");
             return p;
         }},
    };
    for (const Fixture& f : fixtures) {
        SCOPED_TRACE(f.name);
        const fs::path path = f.make();
        AudioDecodeReport report;
        report.truncated = true;
        const AudioSamples samples = decode_audio_file(path, AUDIO_DECODE_RATE, &report);
        // A whole file is reported whole, whatever padding its encoder added.
        EXPECT_TRUE(report.complete()) << report.summary();
        EXPECT_EQ(report.summary(), "");
        EXPECT_NEAR(report.decoded_seconds, double(samples.size()) / 44100.0, 1e-9);
        EXPECT_NEAR(double(samples.size()), TONE_SECONDS * 44100.0, 0.02 * TONE_SECONDS * 44100.0);
        const double f0 = pitch_at_middle(samples);
        ASSERT_GT(f0, 0.0);
        EXPECT_NEAR(1200.0 * std::log2(f0 / TONE_HZ), 0.0, 2.0);
        // A 0.5 sine is -9 dBFS; a stereo downmix may add up to 3 dB.
        const double level =
            rms_db(std::span<const float>(samples).subspan(samples.size() / 4, samples.size() / 2));
        EXPECT_GT(level, -13.0);
        EXPECT_LT(level, -5.0);
        EXPECT_TRUE(all_finite(samples));
    }
}

// Files that are not what they claim: a clear error naming the file, or what was decodable;
// never a crash.
TEST_F(AudioDecoderFiles, BadFilesGiveAnErrorOrWhatWasDecodable) {
    enum class Expect { Error, Empty, Partial, ErrorOrFinite };
    struct Case {
        std::string name;
        std::function<void(const fs::path&)> make;
        Expect expect;
        double min_seconds = 0.0, max_seconds = 0.0;
        // For a partial file: the length its header declares, which the report names.
        double declared_seconds = 0.0;
    };
    auto cut = [&](const fs::path& source, double fraction = 0.5) {
        return [source, fraction](const fs::path& p) {
            const std::string bytes = read_bytes(source);
            write_bytes(p, bytes.substr(0, static_cast<std::size_t>(bytes.size() * fraction)));
        };
    };
    std::mt19937 rng(7);
    std::string noise(64 * 1024, '\0');
    for (char& c : noise)
        c = static_cast<char>(rng() & 0xff);
    const fs::path flac = dir / "good.flac";
    run_or_fail(sox_tone(flac, "-r 44100 -c 1 -b 16"));
    const fs::path mp3 = ffmpeg_encode("good.mp3", "-c:a libmp3lame -b:a 128k");
    // The index first, so that a cut file still opens.
    const fs::path m4a = ffmpeg_encode("good.m4a", "-c:a aac -b:a 128k -movflags +faststart");
    const fs::path aiff = dir / "good.aiff";
    run_or_fail(sox_tone(aiff, "-r 44100 -c 1 -b 16"));

    const std::vector<Case> cases = {
        {"missing.wav", [](const fs::path&) {}, Expect::Error},
        {"empty.wav", [](const fs::path& p) { write_bytes(p, ""); }, Expect::Empty},
        {"text.wav",
         [](const fs::path& p) { write_bytes(p, "Dette er ikkje lyd.\nThis is not audio.\n"); },
         Expect::Error},
        {"noise.wav", [&](const fs::path& p) { write_bytes(p, noise); }, Expect::Error},
        {"noise.mp3", [&](const fs::path& p) { write_bytes(p, noise); }, Expect::ErrorOrFinite},
        {"cut.wav", cut(base_wav()), Expect::Partial, 0.6, 0.9, TONE_SECONDS},
        {"cut.flac", cut(flac), Expect::Partial, 0.5, 0.8, TONE_SECONDS},
        {"cut.mp3", cut(mp3), Expect::Partial, 0.5, 1.0, TONE_SECONDS},
        {"cut.m4a", cut(m4a, 0.6), Expect::Partial, 0.5, 1.2, TONE_SECONDS},
        {"cut.aiff", cut(aiff, 0.6), Expect::Partial, 0.7, 1.0, TONE_SECONDS},
        {"header_only.wav", [](const fs::path& p) { write_bytes(p, wav_header(44100, 1, 0)); },
         Expect::Empty},
        // Declares 4 GB of data and holds half a second: only the real content is kept.
        {"claims_4gb.wav",
         [](const fs::path& p) {
             write_bytes(p, wav_header(44100, 1, 0xfffffff0u) + pcm_sine(22050));
         },
         Expect::Partial, 0.49, 0.51, 0xfffffff0u / 88200.0},
        {"zero_hz.wav",
         [](const fs::path& p) { write_bytes(p, wav_header(0, 1, 44100) + pcm_sine(22050)); },
         Expect::Error},
        {"ten_mhz.wav",
         [](const fs::path& p) {
             write_bytes(p, wav_header(10'000'000, 1, 44100) + pcm_sine(22050));
         },
         Expect::Error},
        {"1000_channels.wav",
         [](const fs::path& p) {
             write_bytes(p, wav_header(44100, 1000, 200000) + pcm_sine(100000));
         },
         Expect::Error},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = dir / c.name;
        c.make(path);
        AudioSamples samples;
        AudioDecodeReport report;
        std::string error;
        try {
            samples = decode_audio_file(path, AUDIO_DECODE_RATE, &report);
        } catch (const AudioDecodeError& e) {
            error = e.what();
        }
        if (!error.empty()) {
            EXPECT_NE(error.find(c.name), std::string::npos) << error;
        }
        const double seconds = double(samples.size()) / 44100.0;
        switch (c.expect) {
        case Expect::Error: EXPECT_FALSE(error.empty()) << seconds << " s decoded"; break;
        case Expect::Empty:
            EXPECT_EQ(error, "");
            EXPECT_TRUE(samples.empty());
            // The analysis reports an empty file in its own words.
            EXPECT_EQ(failure_message([&] { AudioTemperAnalyzer().analyze_file(path); }),
                      ANALYSIS_EMPTY_FILE);
            break;
        case Expect::Partial:
            EXPECT_EQ(error, "");
            EXPECT_GE(seconds, c.min_seconds);
            EXPECT_LE(seconds, c.max_seconds);
            EXPECT_TRUE(all_finite(samples));
            // ... and says that it is not the whole file.
            EXPECT_TRUE(report.truncated);
            EXPECT_NEAR(report.declared_seconds, c.declared_seconds, 0.05);
            EXPECT_EQ(report.summary().rfind("truncated: ", 0), 0u) << report.summary();
            break;
        case Expect::ErrorOrFinite: EXPECT_TRUE(all_finite(samples)); break;
        }
    }
}

// The analysis reads files through the decoder: a decoder failure reaches its caller as such.
TEST_F(AudioDecoderFiles, AnalysisOfAFile) {
    const TemperamentProfile p = AudioTemperAnalyzer().analyze_file(base_wav());
    EXPECT_EQ(p.most_used_tone, "E");
    EXPECT_NEAR(p.global_offset_cents, 1200.0 * std::log2(TONE_HZ / 329.6275569), 0.5);
    EXPECT_THROW(AudioTemperAnalyzer().analyze_file(dir / "nothing_here.flac"), AudioDecodeError);
}

// A rate outside 8 kHz .. 384 kHz is refused by name before anything is decoded: a few
// kilobytes declaring 1 Hz would otherwise be stretched into hours of signal at 44.1 kHz.
TEST_F(AudioDecoderFiles, SampleRatesOutsideTheReadableRangeAreRefusedByName) {
    const std::string pcm = pcm_sine(7500); // 15 KB
    for (const std::uint32_t rate : {1u, 7999u, 8000u, 384000u, 384001u, 768000u}) {
        SCOPED_TRACE(rate);
        const fs::path path = dir / ("rate_" + std::to_string(rate) + ".wav");
        write_bytes(path, wav_header(rate, 1, static_cast<std::uint32_t>(pcm.size())) + pcm);
        const bool readable = rate >= 8000 && rate <= 384000;
        if (readable) {
            const AudioSamples samples = decode_audio_file(path);
            EXPECT_NEAR(double(samples.size()), 7500.0 * 44100.0 / rate, 64.0);
        } else {
            EXPECT_EQ(failure_message([&] { decode_audio_file(path); }),
                      "Cannot decode audio file '" + path.string() + "': implausible sample rate " +
                          std::to_string(rate) + " Hz (readable: 8000 to 384000 Hz)");
        }
    }
}

// Only a local regular file holding audio is read: a named pipe or a device is refused without
// reading from it (a pipe without a writer would block, /dev/zero would never end), and formats
// that name other files or streams are refused although the file they name is good audio.
TEST_F(AudioDecoderFiles, OnlyLocalRegularFilesHoldingAudioAreRead) {
    const std::string good = base_wav().filename().string();
    const fs::path fifo = dir / "fifo.wav";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        fs::path path;
        std::string content; // written unless empty
        std::string reason;
    };
    const std::vector<Case> cases = {
        {fifo, "", "not a readable audio file (a named pipe, not a regular file)"},
        {"/dev/zero", "", "not a readable audio file (a device, not a regular file)"},
        {dir / "list.ffconcat", "ffconcat version 1.0\nfile '" + good + "'\n", "format 'concat'"},
        {dir / "list.m3u8",
         "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2,\n" + good + "\n#EXT-X-ENDLIST\n",
         "format 'hls'"},
        {dir / "meta.txt", ";FFMETADATA1\ntitle=x\n", "format 'ffmetadata'"},
        {dir / "take%d.png", read_bytes(base_wav()), "format 'image2'"},
        {dir / "session.sdp",
         "v=0\no=- 0 0 IN IP4 127.0.0.1\ns=x\nc=IN IP4 127.0.0.1\nt=0 0\n"
         "m=audio 5004 RTP/AVP 0\n",
         "format 'sdp'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.string());
        if (!c.content.empty()) write_bytes(c.path, c.content);
        const std::string error = failure_message([&] { decode_audio_file(c.path); });
        EXPECT_EQ(error.rfind("Cannot decode audio file '" + c.path.string() + "': ", 0), 0u)
            << error;
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
}

// The in-memory entry point is the file's code path: the same samples and the same report for
// whole and cut files, and the same refusals.
TEST_F(AudioDecoderFiles, ABufferDecodesLikeTheFileItCameFrom) {
    const std::string wav_bytes = read_bytes(base_wav());
    const fs::path cut = dir / "cut.wav";
    write_bytes(cut, wav_bytes.substr(0, wav_bytes.size() / 2));
    const fs::path concat = dir / "list.ffconcat";
    write_bytes(concat, "ffconcat version 1.0\nfile 'base.wav'\n");
    for (const fs::path& path : {base_wav(), ffmpeg_encode("tone.ogg", "-c:a libvorbis"),
                                 ffmpeg_encode("tone.m4a", "-c:a aac"), cut, concat}) {
        SCOPED_TRACE(path.filename().string());
        const std::string bytes = read_bytes(path);
        const std::span<const std::uint8_t> buffer(
            reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
        AudioDecodeReport from_file, from_buffer;
        std::string file_error, buffer_error;
        AudioSamples a, b;
        try {
            a = decode_audio_file(path, AUDIO_DECODE_RATE, &from_file);
        } catch (const AudioDecodeError& e) {
            file_error = e.what();
        }
        try {
            b = decode_audio_buffer(buffer, AUDIO_DECODE_RATE, &from_buffer, path.string());
        } catch (const AudioDecodeError& e) {
            buffer_error = e.what();
        }
        EXPECT_EQ(buffer_error, file_error);
        ASSERT_EQ(a.size(), b.size());
        EXPECT_TRUE(std::equal(a.begin(), a.end(), b.begin()));
        EXPECT_EQ(from_buffer.truncated, from_file.truncated);
        EXPECT_EQ(from_buffer.declared_seconds, from_file.declared_seconds);
    }
    EXPECT_TRUE(decode_audio_buffer({}).empty());
    EXPECT_EQ(failure_message([] {
                  const std::uint8_t noise[] = {1, 2, 3, 4, 5, 6, 7, 8};
                  decode_audio_buffer(noise, AUDIO_DECODE_RATE, nullptr, "fuzz input");
              }).rfind("Cannot decode audio file 'fuzz input': ", 0),
              0u);
}

// A lossless file decodes to the samples of the WAV it was made from, also when its frames are
// far larger than the slices the resampler is fed (16-bit stereo, 24-bit in three channels).
TEST_F(AudioDecoderFiles, LosslessFramesOfAnySizeDecodeToTheirSource) {
    struct Case {
        const char* name;
        std::string sox_format;
        std::string flac_options;
    };
    const Case cases[] = {
        {"stereo 48 kHz, 32768-sample frames", "-r 48000 -c 2 -b 16", "-frame_size 32768"},
        {"three channels 96 kHz 24-bit, 65535-sample frames", "-r 96000 -c 3 -b 24",
         "-frame_size 65535"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path wav = dir / "source.wav";
        const fs::path flac = dir / "big_frames.flac";
        run_or_fail(sox_tone(wav, c.sox_format));
        run_or_fail("ffmpeg -nostdin -y -loglevel error -i '" + wav.string() + "' -c:a flac " +
                    c.flac_options + " '" + flac.string() + "'");
        const AudioSamples expected = decode_audio_file(wav);
        const AudioSamples got = decode_audio_file(flac);
        ASSERT_EQ(got.size(), expected.size());
        float worst = 0.0f;
        for (std::size_t i = 0; i < got.size(); ++i)
            worst = std::max(worst, std::abs(got[i] - expected[i]));
        EXPECT_LT(worst, 1e-5f);
    }
}

// A float WAV holding NaN, infinities and absurd values (the first thing the decoder's fuzz target
// found): the samples handed on are finite, silence where there was no number.
TEST(AudioDecoderSamples, NonFiniteAndAbsurdFloatSamplesBecomeFiniteOnes) {
    const float values[] = {0.5f, std::nanf(""), INFINITY, -INFINITY, 1e30f, -1e30f, -0.25f, 0.0f};
    std::string wav;
    const auto u32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            wav += static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    const auto u16 = [&](std::uint16_t v) {
        wav += static_cast<char>(v & 0xFF);
        wav += static_cast<char>(v >> 8);
    };
    const std::uint32_t data_bytes = sizeof values;
    wav += "RIFF";
    u32(36 + data_bytes);
    wav += "WAVEfmt ";
    u32(16);
    u16(3); // IEEE float
    u16(1);
    u32(AUDIO_DECODE_RATE);
    u32(AUDIO_DECODE_RATE * 4);
    u16(4);
    u16(32);
    wav += "data";
    u32(data_bytes);
    wav.append(reinterpret_cast<const char*>(values), sizeof values);

    const AudioSamples samples =
        decode_audio_buffer({reinterpret_cast<const std::uint8_t*>(wav.data()), wav.size()});
    ASSERT_EQ(samples.size(), std::size(values));
    for (const float s : samples)
        EXPECT_TRUE(std::isfinite(s));
    EXPECT_FLOAT_EQ(samples[0], 0.5f);
    EXPECT_EQ(samples[1], 0.0f);
    EXPECT_EQ(samples[2], 0.0f);
    EXPECT_EQ(samples[4], 1000.0f);
    EXPECT_EQ(samples[5], -1000.0f);
    EXPECT_FLOAT_EQ(samples[6], -0.25f);
}
