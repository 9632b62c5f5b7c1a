#include "audio/audio_decoder.hpp"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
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
#include <libavutil/mem.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include "audio/audio_byte_source.hpp"
#include "core/log.hpp"

namespace orlune {

namespace {

constexpr std::size_t BLOCK_SAMPLES = std::size_t{1} << 20; // 4 MiB of floats, ~24 s
// FFmpeg repeats itself on a damaged file; a few lines per file say enough.
constexpr int MAX_LOGGED_MESSAGES = 5;
// A stream that yields nothing but errors is not worth reading to its end.
constexpr int MAX_ERRORS_WITHOUT_AUDIO = 200;
// The resampler is fed at most this many input samples at a time, so its output buffer stays
// small whatever a decoder hands over in one frame.
constexpr int RESAMPLE_SLICE = 8192;
// FFmpeg's read buffer over our own file reading.
constexpr int IO_BUFFER_BYTES = 64 * 1024;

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

// The largest block FFmpeg may allocate at once. Demuxers size some buffers from what a header
// declares: a 3 KB WAV whose LIST chunk claims 4 GB had FFmpeg allocate and clear 2 GB. Packets,
// frames and the resampler's buffers stay far below this; the decoded signal is ours, not
// FFmpeg's.
constexpr std::size_t MAX_FFMPEG_BLOCK_BYTES = 64u << 20;

// FFmpeg prints to the console by default; ours is the only voice there.
void route_ffmpeg_log() {
    static std::once_flag once;
    std::call_once(once, [] {
        av_log_set_level(AV_LOG_WARNING);
        av_log_set_callback(forward_ffmpeg_log);
        av_max_alloc(MAX_FFMPEG_BLOCK_BYTES);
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

bool read_exact(AudioByteSource& source, std::uint64_t offset, unsigned char* out,
                std::size_t count) {
    return source.read_at(offset, out, count) == static_cast<std::int64_t>(count);
}

WavDataLength wav_data_length(AudioByteSource& source) {
    WavDataLength result;
    const std::uint64_t file_size = source.size();
    unsigned char head[12];
    if (!read_exact(source, 0, head, sizeof head) || std::memcmp(head, "RIFF", 4) != 0 ||
        std::memcmp(head + 8, "WAVE", 4) != 0)
        return result;
    std::uint64_t pos = 12;
    std::uint32_t byte_rate = 0;
    for (int chunk = 0; chunk < 64 && pos + 8 <= file_size; ++chunk) {
        unsigned char h[8];
        if (!read_exact(source, pos, h, sizeof h)) break;
        const std::uint32_t size = le32(h + 4);
        if (std::memcmp(h, "fmt ", 4) == 0 && size >= 16) {
            unsigned char fmt[16];
            if (!read_exact(source, pos + 8, fmt, sizeof fmt)) break;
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

// FFmpeg reads through this and nothing else: our source, behind a read and a seek.
class SourceReader {
public:
    explicit SourceReader(AudioByteSource& source) : source_(source) {
        auto* buffer = static_cast<unsigned char*>(av_malloc(IO_BUFFER_BYTES));
        if (!buffer) throw std::bad_alloc();
        io_ = avio_alloc_context(buffer, IO_BUFFER_BYTES, 0, this, &SourceReader::read, nullptr,
                                 &SourceReader::seek);
        if (!io_) {
            av_free(buffer);
            throw std::bad_alloc();
        }
    }
    ~SourceReader() {
        if (io_) av_freep(&io_->buffer); // FFmpeg may have replaced the one we gave
        avio_context_free(&io_);
    }
    SourceReader(const SourceReader&) = delete;
    SourceReader& operator=(const SourceReader&) = delete;

    AVIOContext* context() const { return io_; }

private:
    static int read(void* opaque, uint8_t* buf, int size) {
        auto* self = static_cast<SourceReader*>(opaque);
        if (size <= 0) return 0;
        const std::int64_t got =
            self->source_.read_at(self->pos_, buf, static_cast<std::size_t>(size));
        if (got < 0) return AVERROR(static_cast<int>(-got));
        if (got == 0) return AVERROR_EOF;
        self->pos_ += static_cast<std::uint64_t>(got);
        return static_cast<int>(got);
    }
    static int64_t seek(void* opaque, int64_t offset, int whence) {
        auto* self = static_cast<SourceReader*>(opaque);
        const auto size = static_cast<int64_t>(self->source_.size());
        whence &= ~AVSEEK_FORCE;
        if (whence == AVSEEK_SIZE) return size;
        int64_t base = 0;
        switch (whence) {
        case SEEK_SET: base = 0; break;
        case SEEK_CUR: base = static_cast<int64_t>(self->pos_); break;
        case SEEK_END: base = size; break;
        default: return AVERROR(EINVAL);
        }
        if ((offset > 0 && base > INT64_MAX - offset) || base + offset < 0) return AVERROR(EINVAL);
        self->pos_ = static_cast<std::uint64_t>(base + offset);
        return base + offset;
    }

    AudioByteSource& source_;
    std::uint64_t pos_ = 0;
    AVIOContext* io_ = nullptr;
};

// A demuxer never opens anything by name: our file is the only input.
int refuse_nested_open(AVFormatContext*, AVIOContext**, const char* url, int, AVDictionary**) {
    log_warning("AudioDecode", "refused to open '" + std::string(url ? url : "").substr(0, 80) +
                                   "' named inside an audio file");
    return AVERROR(EPERM);
}

// Formats whose content names other files or network sources rather than holding audio, and
// formats that read files of their own (image sequences).
bool opens_other_inputs(const AVInputFormat* format) {
    if (format->flags & AVFMT_NOFILE) return true;
    static constexpr std::string_view NAMES[] = {
        "concat", "hls",  "dash", "imf", "ffmetadata", "image2",     "sdp",
        "rtp",    "rtsp", "sap",  "tee", "avisynth",   "vapoursynth"};
    const std::string_view name = format->name;
    for (std::string_view n : NAMES)
        if (name == n) return true;
    return false;
}

class Decoder {
public:
    Decoder(std::string display_name, int rate)
        : hint_(std::filesystem::path(display_name).filename().string()), rate_(rate) {
        name_ = "'" + display_name + "'";
    }
    ~Decoder() { av_channel_layout_uninit(&swr_layout_); }
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    // Decodes what `source` holds; `open_source` makes it, inside the decoder so that its
    // failure reads as the decoder's.
    template <class OpenSource> AudioSamples run(OpenSource&& open_source);
    const AudioDecodeReport& report() const { return report_; }

private:
    AudioSamples decode();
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
    void check_complete();

    // The file name alone, for the format probe's extension hints; never opened.
    std::string hint_;
    std::string name_;
    std::unique_ptr<AudioByteSource> source_;
    // Declared before format_, so that it outlives it.
    std::unique_ptr<SourceReader> reader_;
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
    if (rate < AUDIO_DECODE_MIN_INPUT_RATE || rate > AUDIO_DECODE_MAX_INPUT_RATE)
        fail("implausible sample rate " + std::to_string(rate) +
             " Hz (readable: " + std::to_string(AUDIO_DECODE_MIN_INPUT_RATE) + " to " +
             std::to_string(AUDIO_DECODE_MAX_INPUT_RATE) + " Hz)");
    if (channels <= 0 || channels > AUDIO_DECODE_MAX_CHANNELS)
        fail("implausible channel count " + std::to_string(channels));
}

void Decoder::open() {
    reader_ = std::make_unique<SourceReader>(*source_);
    const AVInputFormat* input_format = nullptr;
    int err =
        av_probe_input_buffer2(reader_->context(), &input_format, hint_.c_str(), nullptr, 0, 0);
    if (err < 0 || !input_format) fail("not a readable audio file (" + av_error_text(err) + ")");
    if (opens_other_inputs(input_format))
        fail("not a readable audio file (format '" + std::string(input_format->name) +
             "' is not read: it names other files or streams rather than holding audio)");

    AVFormatContext* raw = avformat_alloc_context();
    if (!raw) throw std::bad_alloc();
    raw->pb = reader_->context();
    raw->flags |= AVFMT_FLAG_CUSTOM_IO;
    raw->io_open = refuse_nested_open;
    AVDictionary* options = nullptr;
    // Any protocol a demuxer might reach past io_open: none is allowed.
    av_dict_set(&options, "protocol_whitelist", "", 0);
    err = avformat_open_input(&raw, hint_.c_str(), input_format, &options);
    av_dict_free(&options);
    if (err < 0) fail("not a readable audio file (" + av_error_text(err) + ")"); // raw is freed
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
    // In slices: the output of one call is bounded by the slice, not by the frame's size.
    const auto format = static_cast<AVSampleFormat>(frame->format);
    const int channels = frame->ch_layout.nb_channels;
    const bool planar = av_sample_fmt_is_planar(format) != 0;
    const int planes = planar ? channels : 1;
    const int stride = av_get_bytes_per_sample(format) * (planar ? 1 : channels);
    const uint8_t* in[AUDIO_DECODE_MAX_CHANNELS];
    for (int done = 0; done < frame->nb_samples;) {
        const int count = std::min(RESAMPLE_SLICE, frame->nb_samples - done);
        for (int p = 0; p < planes; ++p)
            in[p] = frame->extended_data[p] + static_cast<std::ptrdiff_t>(done) * stride;
        const int room = swr_get_out_samples(swr_.get(), count);
        if (room < 0) fail(av_error_text(room));
        scratch_.resize(static_cast<std::size_t>(room) + 16);
        auto* out = reinterpret_cast<uint8_t*>(scratch_.data());
        const int made =
            swr_convert(swr_.get(), &out, static_cast<int>(scratch_.size()), in, count);
        if (made < 0) fail(av_error_text(made));
        append(scratch_.data(), static_cast<std::size_t>(made));
        done += count;
    }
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
    constexpr float MAX_SAMPLE = 1000.0f;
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
        // A float file can hold NaN, infinities or absurd values; the analysis after us would
        // carry them into every sum. Silence and a clip level far above full scale stand in.
        for (std::size_t i = 0; i < n; ++i) {
            const float v = data[i];
            block.push_back(!std::isfinite(v) ? 0.0f : std::clamp(v, -MAX_SAMPLE, MAX_SAMPLE));
        }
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

void Decoder::check_complete() {
    report_.damaged_packets = errors_;
    report_.decoded_seconds = static_cast<double>(total_) / rate_;
    bool wav_cut = false;
    if (std::string_view(format_->iformat->name) == "wav") {
        const WavDataLength wav = wav_data_length(*source_);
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

template <class OpenSource> AudioSamples Decoder::run(OpenSource&& open_source) {
    if (rate_ <= 0 || rate_ > AUDIO_DECODE_MAX_INPUT_RATE)
        throw std::invalid_argument("decode_audio_file: bad output rate");
    try {
        source_ = open_source();
    } catch (const AudioSourceError& e) {
        fail(e.what());
    }
    if (source_->size() == 0) return {};
    max_total_ = static_cast<std::size_t>(AUDIO_DECODE_MAX_SECONDS * rate_);

    route_ffmpeg_log();
    t_current_file = &name_;
    t_logged_messages = 0;
    struct Reset {
        ~Reset() { t_current_file = nullptr; }
    } reset;
    return decode();
}

AudioSamples Decoder::decode() {
    open();
    decode_packets();
    if (total_ == 0 && errors_ > 0) fail("no decodable audio");
    check_complete();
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
    Decoder decoder(path.string(), rate);
    AudioSamples samples = decoder.run([&] { return open_audio_file_source(path); });
    if (report) *report = decoder.report();
    return samples;
}

AudioSamples decode_audio_buffer(std::span<const std::uint8_t> bytes, int rate,
                                 AudioDecodeReport* report, std::string_view name) {
    Decoder decoder(std::string(name), rate);
    AudioSamples samples = decoder.run([&] { return make_audio_memory_source(bytes); });
    if (report) *report = decoder.report();
    return samples;
}

} // namespace orlune
