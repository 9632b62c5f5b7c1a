/*
 * Turns the text of a failed analysis into what its error box shows. The reason is cut off after
 * the failure prefix and matched to a translation key through the decoder's known phrases. When
 * the caller gives no file name, one is taken from the decoder's message. analysis_failure_text
 * joins title, headline, translated reason and raw detail.
 */
#include "gui/dialogs/analysis_failure.hpp"

#include <filesystem>
#include <string_view>

#include "audio/temper_analyzer.hpp"
#include "core/i18n.hpp"

namespace orlune {

namespace {

constexpr std::string_view DECODER_PREFIX = "Cannot decode audio file '";

bool contains(const std::string& text, std::string_view part) {
    return text.find(part) != std::string::npos;
}

} // namespace

std::optional<std::string> analysis_failure_reason(const std::string& done_text) {
    const std::string_view prefix = ANALYSIS_FAILED_PREFIX;
    // rfind at position 0 is a starts-with test; a text without the prefix is not a failure.
    if (done_text.rfind(prefix, 0) != 0) return std::nullopt;
    return done_text.substr(prefix.size());
}

std::string analysis_failure_kind(const std::string& reason) {
    // Exact matches for the analyzer's own two reasons come before the decoder phrases.
    if (reason == ANALYSIS_EMPTY_FILE) return "analysis_error_empty";
    if (reason == ANALYSIS_NO_PITCH) return "analysis_error_no_pitch";
    // The decoder's reasons (audio_decoder.cpp), in the order its checks run.
    struct Kind {
        std::string_view phrase;
        const char* key;
    };
    static constexpr Kind KINDS[] = {
        {"no such file", "analysis_error_missing"},
        {"it is a folder", "analysis_error_folder"},
        {"Permission denied", "analysis_error_permission"},
        {"not a readable audio file", "analysis_error_unreadable"},
        {"no audio stream", "analysis_error_no_audio_stream"},
        {"implausible sample rate", "analysis_error_bad_format"},
        {"implausible channel count", "analysis_error_bad_format"},
        {"no decoder for", "analysis_error_unsupported"},
        {"cannot convert to mono", "analysis_error_unsupported"},
        {"longer than", "analysis_error_too_long"},
        {"no decodable audio", "analysis_error_no_decodable_audio"},
    };
    // Only reasons in the decoder's form are searched, and the first phrase found decides; the
    // sample-rate and channel-count phrases share one key.
    if (reason.rfind(DECODER_PREFIX, 0) == 0)
        for (const Kind& kind : KINDS)
            if (contains(reason, kind.phrase)) return kind.key;
    // Everything else lands here, including decoder messages that contain no known phrase.
    return "analysis_error_other";
}

std::optional<std::string> analysis_failure_file(const std::string& reason) {
    if (reason.rfind(DECODER_PREFIX, 0) != 0) return std::nullopt;
    // The path runs to the last "': " (a path may hold quotes of its own).
    const std::size_t end = reason.rfind("': ");
    // The second test refuses a "': " that starts at the prefix's own closing quote: in "Cannot
    // decode audio file ': x" it is found one character inside the prefix.
    if (end == std::string::npos || end < DECODER_PREFIX.size()) return std::nullopt;
    const std::string path = reason.substr(DECODER_PREFIX.size(), end - DECODER_PREFIX.size());
    // Example: "Cannot decode audio file '/music/a.wav': no such file" yields the path
    // /music/a.wav and the name a.wav; a path with no file-name part is returned whole.
    const std::string name = std::filesystem::path(path).filename().string();
    if (name.empty()) return path;
    return name;
}

AnalysisFailureText analysis_failure_text(const std::string& reason,
                                          const std::optional<std::string>& file_name) {
    AnalysisFailureText text;
    text.title = _("analysis_failed_title");
    // A file name from the caller wins over the one parsed from the reason.
    const std::optional<std::string> file = file_name ? file_name : analysis_failure_file(reason);
    // Without a known file, the headline is not filled in.
    if (file) text.headline = fill_placeholders(_("analysis_failed_file"), {{"filename", *file}});
    text.reason = _(analysis_failure_kind(reason));
    // The detail always carries the untranslated reason.
    text.detail = fill_placeholders(_("analysis_failed_detail"), {{"error", reason}});
    return text;
}

} // namespace orlune
