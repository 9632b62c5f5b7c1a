// Orlune's command line: the options, their checks, and the lookups that turn a name a user
// types (a port, a temperament, a note) into what the program runs.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/start_choices.hpp"

namespace orlune {

struct CommandLine {
    bool headless = false;
    bool list_ports = false;
    std::optional<std::string> analyze_file;
    std::vector<std::string> inputs; // as typed; matched against the system's ports later
    std::vector<std::string> outputs;
    std::optional<StartTemperament> temperament;
    std::optional<StartScale> scale; // --scl (and --kbm), read and checked
    std::optional<int> tonic;        // pitch class
    std::optional<double> a4_hz;
    bool virtual_ports = false;
    std::optional<OutputProtocol> protocol; // for the --out ports
    // Write the tuning the other options give as Scala files and exit, without MIDI or window.
    std::optional<std::string> export_scl;
    std::optional<std::string> export_kbm;
};

// The outcome of parsing: run with the options, or exit at once with a code after printing
// (help and version on stdout with 0; a bad option on stderr with 2).
struct ParsedCommandLine {
    std::optional<CommandLine> options;
    int exit_code = 0;
};

ParsedCommandLine parse_command_line(int argc, const char* const* argv);

// C, C#, Db, ... B: a letter (either case) and any number of "#" or "b"; none otherwise.
std::optional<int> pitch_class_from_spelling(std::string_view text);

// A name the user typed against the names offered: the exact name; else the port of the client
// whose whole name it is in any case (the text before the first ':', or the whole name where
// there is none); else the one name holding it as a case-insensitive part. On failure
// `candidates` lists what to choose from: with `several`, the names that matched (a client's
// ports, or the names holding the text); otherwise none matched and they are all the names.
struct NameMatch {
    std::optional<std::string> name;
    std::vector<std::string> candidates;
    bool several = false;
};
NameMatch match_port_name(const std::string& typed, const std::vector<std::string>& offered);

// A temperament or mode as a menu spells it in either language ("Werckmeister III (1691)",
// "Tavren", "Mild Konsonans", "Strict Consonance", "12TET", ...), exactly or ignoring case.
// On failure `closest` holds the nearest spellings, nearest first.
struct TemperamentMatch {
    std::optional<StartTemperament> temperament;
    std::vector<std::string> closest;
};
TemperamentMatch match_temperament_name(const std::string& typed);

} // namespace orlune
