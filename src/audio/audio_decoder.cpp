#include "audio/audio_decoder.hpp"

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include "core/log.hpp"

namespace orlune {

namespace {

constexpr std::size_t BLOCK_SAMPLES = std::size_t{1} << 20; // 4 MiB of floats, ~24 s
// FFmpeg repeats itself on a damaged file; a few lines per file say enough.
constexpr int MAX_LOGGED_MESSAGES = 5;
// A stream that yields nothing but errors is not worth reading to its end.
constexpr int MAX_ERRORS_WITHOUT_AUDIO = 200;

// The file being decoded on this thread, for FFmpeg's messages.
thread_local const std::string* t_current_file = nullptr;
thread_local int t_logged_messages = 0;

void forward_ffmpeg_log(void* avcl, int level, const char* fmt, va_list vl) {
    if (level > AV_LOG_WARNING || t_logged_messages >= MAX_LOGGED_MESSAGES) return;
    char line[1024];
    int print_prefix = 1;
    av_log_format_line2(avcl, level, fmt, vl, line, sizeof line, &print_prefix);
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    if (text.empty()) return;
    ++t_logged_messages;
    if (t_current_file) text = *t_current_file + ": " + text;
    if (level <= AV_LOG_ERROR)
        log_warning("AudioDecode", text);
    else
        log_debug("AudioDecode", text);
}

// FFmpeg prints to the console by default; ours is the only voice there.
void route_ffmpeg_log() {
    static std::once_flag once;
    std::call_once(once, [] {
        av_log_set_level(AV_LOG_WARNING);
        av_log_set_callback(forward_ffmpeg_log);
    });
}

std::uint32_t le32(const unsigned char* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}

// The length a RIFF WAVE file's data chunk declares. FFmpeg drops a declared size that passes
// the end of the file and estimates the length from the file size instead, so a cut WAV file
// would look complete; the header itself still tells.
struct WavDataLength {
    double declared_seconds = 0.0; // 0: no length declared (a streamed file) or no data chunk
    bool past_end_of_file = false;
};

WavDataLength wav_data_length(const std::filesystem::path& path, std::uintmax_t file_size) {
    WavDataLength result;
    std::ifstream in(path, std::ios::binary);
    unsigned char head[12];
    if (!in.read(reinterpret_cast<char*>(head), sizeof head) || std::memcmp(head, "RIFF", 4) != 0 ||
        std::memcmp(head + 8, "WAVE", 4) != 0)
        return result;
    std::uint64_t pos = 12;
    std::uint32_t byte_rate = 0;
    for (int chunk = 0; chunk < 64 && pos + 8 <= file_size; ++chunk) {
        unsigned char h[8];
        in.seekg(static_cast<std::streamoff>(pos));
        if (!in.read(reinterpret_cast<char*>(h), sizeof h)) break;
        const std::uint32_t size = le32(h + 4);
        if (std::memcmp(h, "fmt ", 4) == 0 && size >= 16) {
            unsigned char fmt[16];
            if (!in.read(reinterpret_cast<char*>(fmt), sizeof fmt)) break;
            byte_rate = le32(fmt + 8);
        } else if (std::memcmp(h, "data", 4) == 0) {
            // 0 and 0xFFFFFFFF are what writers put when they do not know the length yet.
            if (size == 0 || size == 0xFFFFFFFFu || byte_rate == 0) return result;
            result.declared_seconds = static_cast<double>(size) / byte_rate;
            result.past_end_of_file = pos + 8 + size > file_size;
            return result;
        }
        pos += 8 + std::uint64_t{size} + (size & 1u);
    }
    return result;
}

// Decoded audio may fall short of a declared length by an encoder's padding; more is missing.
constexpr double TRUNCATION_SLACK_SECONDS = 0.25;

std::string av_error_text(int err) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(err, buf, sizeof buf);
    return buf;
}

struct FormatCloser {
    void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct CodecFreer {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct SwrFreer {
    void operator()(SwrContext* c) const { swr_free(&c); }
};
struct PacketFreer {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FrameFreer {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};

class Decoder {
public:
    Decoder(const std::filesystem::path& path, int rate) : path_(path), rate_(rate) {
        name_ = "'" + path.string() + "'";
    }
    ~Decoder() { av_channel_layout_uninit(&swr_layout_); }
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    AudioSamples run();
    const AudioDecodeReport& report() const { return report_; }

private:
    [[noreturn]] void fail(const std::string& why) const {
        throw AudioDecodeError("Cannot decode audio file " + name_ + ": " + why);
    }
    void check_format(int rate, int channels) const;
    void open();
    void decode_packets();
    void receive_frames();
    void convert(const AVFrame* frame);
    void make_resampler(const AVFrame* frame);
    void flush_resampler();
    void append(const float* data, std::size_t count);
    AudioSamples gather();
    double declared_seconds() const;
    void check_complete(std::uintmax_t file_size);

    std::filesystem::path path_;
    std::string name_;
    int rate_;
    std::unique_ptr<AVFormatContext, FormatCloser> format_;
    std::unique_ptr<AVCodecContext, CodecFreer> codec_;
    std::unique_ptr<SwrContext, SwrFreer> swr_;
    int stream_index_ = -1;
    // The input format the resampler was made for.
    AVChannelLayout swr_layout_{};
    int swr_rate_ = 0;
    int swr_format_ = -1;

    std::vector<std::vector<float>> blocks_;
    std::size_t total_ = 0;
    std::size_t max_total_ = 0;
    std::vector<float> scratch_;
    int errors_ = 0;
    bool got_frame_ = false;
    bool read_error_ = false;
    AudioDecodeReport report_;
};

void Decoder::check_format(int rate, int channels) const {
    if (rate <= 0 || rate > AUDIO_DECODE_MAX_INPUT_RATE)
        fail("implausible sample rate " + std::to_string(rate) + " Hz");
    if (channels <= 0 || channels > AUDIO_DECODE_MAX_CHANNELS)
        fail("implausible channel count " + std::to_string(channels));
}

void Decoder::open() {
    AVFormatContext* raw = nullptr;
    int err = avformat_open_input(&raw, path_.string().c_str(), nullptr, nullptr);
    if (err < 0) fail("not a readable audio file (" + av_error_text(err) + ")");
    format_.reset(raw);
    err = avformat_find_stream_info(format_.get(), nullptr);
    if (err < 0) fail("not a readable audio file (" + av_error_text(err) + ")");

    for (unsigned i = 0; i < format_->nb_streams; ++i) {
        if (format_->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
            stream_index_ = static_cast<int>(i);
            break;
        }
    }
    if (stream_index_ < 0) fail("no audio stream");
    for (unsigned i = 0; i < format_->nb_streams; ++i)
        if (static_cast<int>(i) != stream_index_) format_->streams[i]->discard = AVDISCARD_ALL;

    const AVStream* stream = format_->streams[stream_index_];
    const AVCodecParameters* par = stream->codecpar;
    check_format(par->sample_rate, par->ch_layout.nb_channels);
    const AVCodec* codec = avcodec_find_decoder(par->codec_id);
    if (!codec) fail(std::string("no decoder for ") + avcodec_get_name(par->codec_id));
    codec_.reset(avcodec_alloc_context3(codec));
    if (!codec_) throw std::bad_alloc();
    err = avcodec_parameters_to_context(codec_.get(), par);
    if (err < 0) fail(av_error_text(err));
    codec_->pkt_timebase = stream->time_base;
    err = avcodec_open2(codec_.get(), codec, nullptr);
    if (err < 0) fail(av_error_text(err));
}

void Decoder::make_resampler(const AVFrame* frame) {
    check_format(frame->sample_rate, frame->ch_layout.nb_channels);
    flush_resampler(); // a format change mid-stream: keep what the old one holds
    swr_.reset();
    AVChannelLayout in_layout{};
    // Without a channel order the mixer has no rule for the downmix; take the usual one.
    if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
        av_channel_layout_default(&in_layout, frame->ch_layout.nb_channels);
    else if (av_channel_layout_copy(&in_layout, &frame->ch_layout) < 0)
        throw std::bad_alloc();
    AVChannelLayout mono{};
    av_channel_layout_default(&mono, 1);
    SwrContext* raw = nullptr;
    int err = swr_alloc_set_opts2(&raw, &mono, AV_SAMPLE_FMT_FLT, rate_, &in_layout,
                                  static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0,
                                  nullptr);
    swr_.reset(raw);
    if (err >= 0) err = swr_init(swr_.get());
    av_channel_layout_uninit(&in_layout);
    av_channel_layout_uninit(&mono);
    if (err < 0)
        fail("cannot convert to mono at " + std::to_string(rate_) + " Hz: " + av_error_text(err));
    av_channel_layout_uninit(&swr_layout_);
    av_channel_layout_copy(&swr_layout_, &frame->ch_layout);
    swr_rate_ = frame->sample_rate;
    swr_format_ = frame->format;
}

void Decoder::convert(const AVFrame* frame) {
    if (!swr_ || frame->sample_rate != swr_rate_ || frame->format != swr_format_ ||
        av_channel_layout_compare(&frame->ch_layout, &swr_layout_) != 0)
        make_resampler(frame);
    const int room = swr_get_out_samples(swr_.get(), frame->nb_samples);
    if (room < 0) fail(av_error_text(room));
    scratch_.resize(static_cast<std::size_t>(room) + 16);
    auto* out = reinterpret_cast<uint8_t*>(scratch_.data());
    const int made =
        swr_convert(swr_.get(), &out, static_cast<int>(scratch_.size()),
                    const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
    if (made < 0) fail(av_error_text(made));
    append(scratch_.data(), static_cast<std::size_t>(made));
}

void Decoder::flush_resampler() {
    if (!swr_) return;
    for (;;) {
        scratch_.resize(4096);
        auto* out = reinterpret_cast<uint8_t*>(scratch_.data());
        const int made =
            swr_convert(swr_.get(), &out, static_cast<int>(scratch_.size()), nullptr, 0);
        if (made <= 0) break;
        append(scratch_.data(), static_cast<std::size_t>(made));
    }
}

void Decoder::append(const float* data, std::size_t count) {
    if (total_ + count > max_total_)
        fail("longer than " + std::to_string(static_cast<int>(AUDIO_DECODE_MAX_SECONDS / 3600)) +
             " hours");
    while (count > 0) {
        if (blocks_.empty() || blocks_.back().size() == BLOCK_SAMPLES) {
            blocks_.emplace_back();
            blocks_.back().reserve(BLOCK_SAMPLES);
        }
        auto& block = blocks_.back();
        const std::size_t n = std::min(count, BLOCK_SAMPLES - block.size());
        block.insert(block.end(), data, data + n);
        data += n;
        count -= n;
        total_ += n;
    }
}

void Decoder::receive_frames() {
    std::unique_ptr<AVFrame, FrameFreer> frame(av_frame_alloc());
    if (!frame) throw std::bad_alloc();
    for (;;) {
        const int err = avcodec_receive_frame(codec_.get(), frame.get());
        if (err == AVERROR(EAGAIN) || err == AVERROR_EOF) return;
        if (err < 0) {
            ++errors_;
            return;
        }
        got_frame_ = true;
        convert(frame.get());
        av_frame_unref(frame.get());
    }
}

void Decoder::decode_packets() {
    std::unique_ptr<AVPacket, PacketFreer> packet(av_packet_alloc());
    if (!packet) throw std::bad_alloc();
    for (;;) {
        const int err = av_read_frame(format_.get(), packet.get());
        if (err == AVERROR_EOF) break;
        if (err < 0) {
            // A read error or a cut-off file: what came before it stands.
            log_warning("AudioDecode", name_ + ": stopped reading: " + av_error_text(err));
            read_error_ = true;
            break;
        }
        if (packet->stream_index == stream_index_) {
            const int sent = avcodec_send_packet(codec_.get(), packet.get());
            if (sent < 0 && sent != AVERROR(EAGAIN)) ++errors_;
            receive_frames();
        }
        av_packet_unref(packet.get());
        if (!got_frame_ && errors_ > MAX_ERRORS_WITHOUT_AUDIO) break;
    }
    avcodec_send_packet(codec_.get(), nullptr);
    receive_frames();
    flush_resampler();
}

AudioSamples Decoder::gather() {
    AudioSamples out;
    out.resize(total_);
    std::size_t at = 0;
    for (auto& block : blocks_) {
        std::memcpy(out.data() + at, block.data(), block.size() * sizeof(float));
        at += block.size();
        std::vector<float>().swap(block);
    }
    blocks_.clear();
    return out;
}

double Decoder::declared_seconds() const {
    // A length guessed from the file size and bit rate is no declaration.
    if (format_->duration_estimation_method == AVFMT_DURATION_FROM_BITRATE) return 0.0;
    const AVStream* stream = format_->streams[stream_index_];
    if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0)
        return static_cast<double>(stream->duration) * av_q2d(stream->time_base);
    if (format_->duration != AV_NOPTS_VALUE && format_->duration > 0)
        return static_cast<double>(format_->duration) / AV_TIME_BASE;
    return 0.0;
}

void Decoder::check_complete(std::uintmax_t file_size) {
    report_.damaged_packets = errors_;
    report_.decoded_seconds = static_cast<double>(total_) / rate_;
    bool wav_cut = false;
    if (std::string_view(format_->iformat->name) == "wav") {
        const WavDataLength wav = wav_data_length(path_, file_size);
        report_.declared_seconds = wav.declared_seconds;
        wav_cut = wav.past_end_of_file;
    } else {
        report_.declared_seconds = declared_seconds();
    }
    report_.truncated =
        read_error_ || wav_cut ||
        (report_.declared_seconds > 0.0 &&
         report_.decoded_seconds < report_.declared_seconds - TRUNCATION_SLACK_SECONDS);
    if (!report_.complete()) log_warning("AudioDecode", name_ + ": " + report_.summary());
}

AudioSamples Decoder::run() {
    std::error_code ec;
    const auto status = std::filesystem::status(path_, ec);
    if (!std::filesystem::exists(status)) fail("no such file");
    if (std::filesystem::is_directory(status)) fail("it is a folder");
    const auto size = std::filesystem::file_size(path_, ec);
    if (ec) fail(ec.message());
    if (size == 0) return {};
    if (rate_ <= 0 || rate_ > AUDIO_DECODE_MAX_INPUT_RATE)
        throw std::invalid_argument("decode_audio_file: bad output rate");
    max_total_ = static_cast<std::size_t>(AUDIO_DECODE_MAX_SECONDS * rate_);

    route_ffmpeg_log();
    t_current_file = &name_;
    t_logged_messages = 0;
    struct Reset {
        ~Reset() { t_current_file = nullptr; }
    } reset;

    open();
    decode_packets();
    if (total_ == 0 && errors_ > 0) fail("no decodable audio");
    check_complete(size);
    return gather();
}

} // namespace

std::string AudioDecodeReport::summary() const {
    std::string text;
    char line[128];
    if (truncated) {
        if (declared_seconds > 0.0)
            std::snprintf(line, sizeof line, "truncated: %.1f s of %.1f s decoded", decoded_seconds,
                          declared_seconds);
        else
            std::snprintf(line, sizeof line, "truncated: %.1f s decoded", decoded_seconds);
        text = line;
    }
    if (damaged_packets > 0) {
        if (!text.empty()) text += "; ";
        text += std::to_string(damaged_packets) + " damaged packet(s) skipped";
    }
    return text;
}

AudioSamples decode_audio_file(const std::filesystem::path& path, int rate,
                               AudioDecodeReport* report) {
    Decoder decoder(path, rate);
    AudioSamples samples = decoder.run();
    if (report) *report = decoder.report();
    return samples;
}

} // namespace orlune
