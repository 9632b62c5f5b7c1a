// `orlune --analyze FILE [--tonic NOTE]`: the temperament analysis of an audio file from the
// command line, without the engine or a window.
#pragma once

namespace orlune {

// True when the arguments ask for the analysis.
bool wants_analyze_cli(int argc, char** argv);

// Decodes and analyses the file and prints the profile as one JSON object on stdout. On failure
// prints the reason on stderr. Returns the exit code: 0 done, 1 the analysis failed, 2 bad
// arguments (a missing file argument, an unknown option, a tonic that is not a pitch-class name).
int run_analyze_cli(int argc, char** argv);

} // namespace orlune
