// Why an audio-file analysis failed, told in the interface language. The engine reports a
// failure as "Analyse feila: " and the reason: the decoder's English text ("Cannot decode audio
// file '...': why") or the analysis's own Nynorsk one. The reason is sorted into the kinds a user
// can act on; the original text stays with it as the technical detail.
#pragma once

#include <optional>
#include <string>

namespace orlune {

// The engine's prefix of a failed analysis.
inline constexpr const char* ANALYSIS_FAILED_PREFIX = "Analyse feila: ";

// The reason of an "analysis_done" text, or absent when the text does not report a failure.
std::optional<std::string> analysis_failure_reason(const std::string& done_text);

// The translation key of the reason's kind ("analysis_error_unreadable", ...); the key
// "analysis_error_other" for a reason of no known kind.
std::string analysis_failure_kind(const std::string& reason);

// The file name a decoder reason names, or absent.
std::optional<std::string> analysis_failure_file(const std::string& reason);

struct AnalysisFailureText {
    std::string title;    // "Analyse feila"
    std::string headline; // "Kunne ikkje analysere «x.wav»." (empty when no file is known)
    std::string reason;   // the kind, in words
    std::string detail;   // "Teknisk detalj: " and the reason as reported
};

// The texts of the failure in the current language. file_name: the analysed file's name, when
// the caller knows it; otherwise the one named in the reason, if any.
AnalysisFailureText analysis_failure_text(const std::string& reason,
                                          const std::optional<std::string>& file_name);

} // namespace orlune
