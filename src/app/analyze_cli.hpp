// `orlune --analyze FILE [--tonic NOTE]`: the temperament analysis of an audio file from the
// command line, without the engine or a window.
#pragma once

#include <optional>
#include <string>

namespace orlune {

// Decodes and analyses the file and prints the profile as one JSON object on stdout (nothing
// else goes there). On failure prints the reason on stderr. Returns the exit code: 0 done, 1 the
// analysis failed. The tonic is a note name as the tuning tables spell it (C, C#, ... B).
int run_analyze_cli(const std::string& file, const std::optional<std::string>& tonic);

} // namespace orlune
