/*
 * Turns argv into a CommandLine using CLI11. Each option writes into a local or a CommandLine
 * field, and validators refuse bad notes, pitches and protocols during the parse itself. After the
 * parse, clashing options are refused and values are copied into the result only when their option
 * was given. Typed names are resolved here too: a note spelling to a pitch class, a port against
 * the offered ports, and a temperament against every menu spelling, with edit distances ranking
 * near misses. A Scala file is read and built into a tuning before returning, so bad input ends
 * with exit code 2 before anything starts.
 */
#include "app/command_line.hpp"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>
#include <exception>
#include <filesystem>
#include <iostream>
#include <utility>

#include "core/constants.hpp"
#include "core/i18n.hpp"
#include "tuning/scale_tuning.hpp"
#include "tuning/temperament_library.hpp"
#include "tuning/tuning_tables.hpp"

namespace orlune {

namespace {

// Case folding for every comparison in this file; each byte goes through unsigned char because
// handing a negative char to std::tolower is undefined behaviour.
std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Every spelling a menu shows for a temperament or mode, in both languages, with what it runs.
std::vector<std::pair<std::string, StartTemperament>> temperament_spellings() {
    using Kind = StartTemperament::Kind;
    // Pairs of spelling and what it starts, in the order added; the order decides which entry an
    // exact or case-insensitive lookup finds first.
    std::vector<std::pair<std::string, StartTemperament>> out;
    // The first spelling added wins, and a later duplicate is dropped even if it names a different
    // temperament, so the order of the calls below sets precedence.
    auto add = [&out](std::string spelling, StartTemperament t) {
        for (const auto& [s, known] : out)
            if (s == spelling) return;
        out.emplace_back(std::move(spelling), std::move(t));
    };
    // Adds the key's text in each of the two languages, skipping a text equal to the key itself; a
    // key with no text adds nothing, and a text spelled the same in both languages is added once.
    auto add_key = [&add](std::string_view key, StartTemperament t) {
        for (const char* lang : {"nn", "en"})
            if (std::string text = text_in(lang, key); text != key) add(std::move(text), t);
    };
    // The mode's own constant goes in before its menu texts, so it keeps its entry if a text
    // happens to spell it the same way.
    add(std::string(MODE_TAVREN), {Kind::tavren, {}});
    add_key("tavren_auto", {Kind::tavren, {}});
    add(std::string(MODE_MILD_CONSONANCE), {Kind::mild_consonance, {}});
    add_key("mild_consonance", {Kind::mild_consonance, {}});
    add(std::string(MODE_STRICT_CONSONANCE), {Kind::strict_consonance, {}});
    add_key("strict_consonance", {Kind::strict_consonance, {}});
    // The window's 12-TET reset is not saved, but a start-up choice is meant to last: equal
    // temperament from the command line is the library's row, which is.
    const StartTemperament equal{Kind::library, "Equal Tempered, Perfect Octave"};
    add(std::string(MODE_EQUAL), equal);
    // Both spellings of 12TET are accepted alongside the mode constant and the menu text, and all
    // of them run the same library row.
    add("12TET", equal);
    add("12-TET", equal);
    add_key("reset_12tet", equal);
    add(std::string(MODE_CUSTOM), {Kind::custom, {}});
    add_key("custom_mode", {Kind::custom, {}});
    // The world menu's names are looked up in the world table and run as Kind::world; every other
    // menu's names use the library and Kind::library. A name its lookup cannot find is not offered
    // at all.
    for (const auto& [main_name, categories] : get_temperament_menu_structure()) {
        const bool world = main_name == MENU_WORLD;
        for (const auto& [category, names] : categories)
            for (const auto& name : names) {
                if (world ? !find_world_temperament(name) : !find_temperament(name)) continue;
                const StartTemperament t{world ? Kind::world : Kind::library, name};
                add(name, t);
                // The translated menu text of a name is found under "temp_" followed by the name.
                add_key("temp_" + name, t);
            }
    }
    // The further names presets and bindings use (all found by the library's own lookup).
    for (const auto& [name, targets] : TEMPERAMENTS)
        add(name, {Kind::library, name});
    return out;
}

// Edits that turn a into b; with `anywhere`, into the part of b closest to it (a misspelt piece
// of a long name is then as near as a misspelt whole short name).
std::size_t edit_distance(std::string_view a, std::string_view b, bool anywhere = false) {
    // Keeps one row of the Levenshtein table: row[j] is the cost of turning the first i characters
    // of a into the first j of b. With anywhere set, the first row is all zeros, so skipping any
    // prefix of b is free. Taking the final row's minimum then makes skipping any suffix free too.
    // Example: a = "ab", b = "xaby" gives 2 in full (insert x and y) and 0 anywhere.
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j)
        row[j] = anywhere ? 0 : j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        // diagonal holds the previous row's value at j-1 before it is overwritten, and up saves
        // row[j] for the next column.
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t up = row[j];
            // The three choices are deleting from a, inserting into a, or substituting, where a
            // substitution is free when the characters agree.
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = up;
        }
    }
    return anywhere ? *std::min_element(row.begin(), row.end()) : row[b.size()];
}

constexpr const char* DESCRIPTION =
    "Orlune retunes the notes of a MIDI keyboard in real time and sends them to MPE\n"
    "synthesisers, one member channel per note, or to synthesisers that understand the MIDI\n"
    "Tuning Standard (MTS), each key tuned and the notes on their own keys and channels;\n"
    "with MTS a key has one pitch, so the newest note on a key sets it. Without options it\n"
    "opens its window with the ports, tuning and settings of the last run. The options for\n"
    "ports and tuning work with the window and with --headless; what they choose is saved as\n"
    "the same choice made in the window would be.";

// Printed below the option list by --help.
constexpr const char* FOOTER =
    "Signals (headless): SIGINT or SIGTERM stop after all-notes-off on every output;\n"
    "SIGUSR1 is a panic (every sound off on every output, the engine forgets all notes).\n"
    "\n"
    "Environment:\n"
    "  ORLUNE_HOME      the user data folder (default ~/.local/share/Orlune)\n"
    "  ORLUNE_DEBUG=1   debug and info lines on the console too\n"
    "  ORLUNE_MIDI_API  alsa|jack|core|winmm: the MIDI system (default: the platform's own,\n"
    "                   then JACK)\n"
    "\n"
    "Exit codes: 0 done; 1 failure (no MIDI system for --headless or --list-ports, an analysis\n"
    "that failed, no display for the window, an export that could not be written); 2 a bad\n"
    "option, port name, temperament or Scala file.\n"
    "\n"
    "Examples:\n"
    "  orlune --list-ports\n"
    "  orlune --headless --in keyboard --out synth --temperament \"Kirnberger III (1779)\" \\\n"
    "         --tonic D --a4 442\n"
    "  orlune --analyze recording.wav --tonic D\n"
    "  orlune --headless --in keyboard --out synth --scl 19-edo.scl --kbm 19-edo.kbm\n"
    "  orlune --headless --in keyboard --out fluid --protocol mts \\\n"
    "         --temperament \"Valotti (1754)\"\n"
    "  orlune --temperament \"Kirnberger III (1779)\" --tonic Eb --export-scl k3.scl \\\n"
    "         --export-kbm k3.kbm";

} // namespace

std::optional<int> pitch_class_from_spelling(std::string_view text) {
    // An empty text has no letter, so it is refused at once.
    if (text.empty()) return std::nullopt;
    static constexpr std::string_view letters = "CDEFGAB";
    static constexpr int natural[] = {0, 2, 4, 5, 7, 9, 11};
    // Only the letter is case-free. After it, only '#' and lowercase 'b' count, so "bb" is B flat
    // while "CB" is refused.
    const auto letter =
        letters.find(static_cast<char>(std::toupper(static_cast<unsigned char>(text[0]))));
    if (letter == std::string_view::npos) return std::nullopt;
    int pc = natural[letter];
    for (char c : text.substr(1)) {
        if (c == '#')
            ++pc;
        else if (c == 'b')
            --pc;
        else
            return std::nullopt;
    }
    // The sum can fall outside 0..11 ("Cb" gives -1, "B#" gives 12) and is passed unchanged to
    // pitch_class_of.
    return pitch_class_of(pc);
}

// An exact, case-sensitive match wins outright. Otherwise every offered name that holds the typed
// text in any case becomes a candidate. One candidate becomes the name; several stay candidates
// with no name; none leaves all the offered names as candidates. Example: "midi" against "Midi
// Through" and "USB MIDI" gives two candidates and no name.
NameMatch match_port_name(const std::string& typed, const std::vector<std::string>& offered) {
    NameMatch m;
    if (std::find(offered.begin(), offered.end(), typed) != offered.end()) {
        m.name = typed;
        return m;
    }
    const std::string needle = lower(typed);
    for (const auto& name : offered)
        if (!needle.empty() && lower(name).find(needle) != std::string::npos)
            m.candidates.push_back(name);
    if (m.candidates.size() == 1) {
        m.name = m.candidates.front();
        m.candidates.clear();
    } else if (m.candidates.empty()) {
        m.candidates = offered;
    }
    return m;
}

TemperamentMatch match_temperament_name(const std::string& typed) {
    // The spelling list is rebuilt on every call.
    const auto spellings = temperament_spellings();
    // The exact pass runs first, then the case-insensitive one; in both, the first spelling in
    // list order wins.
    for (const auto& [spelling, t] : spellings)
        if (spelling == typed) return {t, {}};
    const std::string wanted = lower(typed);
    for (const auto& [spelling, t] : spellings)
        if (lower(spelling) == wanted) return {t, {}};

    // Nearest first: by the edits to the closest part of a spelling, then to the whole of it.
    using Rank = std::pair<std::size_t, std::size_t>;
    std::vector<std::pair<Rank, std::string>> ranked;
    for (const auto& [spelling, t] : spellings) {
        const std::string l = lower(spelling);
        // Ranks compare as pairs. The edits to the closest part of a spelling decide, and the
        // whole-spelling edits break ties. So "kirnberger 3" is one edit from the part "kirnberger
        // i" and ranks "Kirnberger III (1779)" near the top, even though the whole spelling is far
        // off.
        ranked.emplace_back(Rank{edit_distance(wanted, l, true), edit_distance(wanted, l)},
                            spelling);
    }
    // stable_sort keeps list order among equal ranks, so the same typed text always suggests the
    // same spellings.
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    TemperamentMatch m;
    // Gives at most five suggestions, or every spelling when there are fewer.
    for (std::size_t i = 0; i < ranked.size() && i < 5; ++i)
        m.closest.push_back(ranked[i].second);
    return m;
}

ParsedCommandLine parse_command_line(int argc, const char* const* argv) {
    CLI::App app(DESCRIPTION, "orlune");
    app.footer(FOOTER);
    app.set_help_flag("-h,--help", "print this help and exit");
    // CLI11 reports --help and --version by throwing a ParseError with a success exit code, which
    // is handled after parse.
    app.set_version_flag("-V,--version", "Orlune " + std::string(APP_VERSION),
                         "print the version and exit");

    CommandLine cl;
    // Options whose text needs converting after the parse write into these locals; cl receives the
    // converted value only when the option was given.
    std::string analyze_file, temperament, tonic;
    // Read only when --a4 passed its check, so the 0.0 never reaches cl.
    double a4 = 0.0;
    auto* headless = app.add_flag("--headless", cl.headless,
                                  "run the engine without a window until SIGINT or\n"
                                  "SIGTERM: connect the ports of the last run (or those\n"
                                  "named by --in and --out) and retune every note");
    auto* list = app.add_flag("--list-ports", cl.list_ports,
                              "print the MIDI inputs and outputs the MIDI system\n"
                              "offers and exit");
    // allow_extra_args(false) makes each --in take a single name, so several ports need the option
    // repeated.
    auto* ins = app.add_option("--in", cl.inputs,
                               "connect this MIDI input instead of the saved ones\n"
                               "(repeatable): the exact port name, else a unique\n"
                               "part of it in any case")
                    ->type_name("NAME")
                    ->allow_extra_args(false);
    auto* outs = app.add_option("--out", cl.outputs,
                                "connect this MIDI output instead of the saved ones\n"
                                "(repeatable), matched as --in is")
                     ->type_name("NAME")
                     ->allow_extra_args(false);
    auto* temper = app.add_option("--temperament", temperament,
                                  "start in this temperament or mode, spelled as the\n"
                                  "menus spell it: \"Kirnberger III (1779)\",\n"
                                  "\"Tavren\", \"Mild Konsonans\", \"Streng Konsonans\",\n"
                                  "\"12TET\", ... The library numbers Werckmeister's\n"
                                  "four well-temperaments I to IV (elsewhere mostly\n"
                                  "III to VI): its \"Werckmeister I\" is the famous III")
                       ->type_name("NAME");
    auto* tonic_opt =
        app.add_option("--tonic", tonic,
                       "the tonic (C, C#, Db, ... B); with --analyze the\n"
                       "targets' tonic instead of the most used pitch class")
            ->type_name("NOTE")
            ->check(CLI::Validator(
                [](std::string& value) -> std::string {
                    // A CLI11 validator returns an empty string to accept and a message to refuse.
                    // The text is only checked here and converted after the parse.
                    return pitch_class_from_spelling(value)
                               ? std::string()
                               : "'" + value + "' is not a note name (C, C#, Db, ... B)";
                },
                ""));
    auto* a4_opt = app.add_option("--a4", a4, "the reference pitch A4 in Hz (300 to 500)")
                       ->type_name("HZ")
                       ->check(CLI::Validator(
                           [](std::string& value) -> std::string {
                               // Also refuses "nan", which passes any range comparison.
                               try {
                                   std::size_t used = 0;
                                   // used counts the characters stod consumed, and requiring all
                                   // of them refuses trailing text such as "442hz". The catch
                                   // turns stod's invalid_argument and out_of_range into the same
                                   // refusal.
                                   const double hz = std::stod(value, &used);
                                   if (used == value.size() && hz >= 300.0 && hz <= 500.0)
                                       return {};
                               } catch (const std::exception&) {
                               }
                               return "'" + value + "' is not a pitch from 300 to 500 Hz";
                           },
                           ""));
    auto* virt = app.add_flag("--virtual", cl.virtual_ports,
                              "create Orlune's own MIDI ports \"Orlune in\" and\n"
                              "\"Orlune out\" for other programs to connect to\n"
                              "(kept on, as the MIDI ports window's setting)");
    std::string protocol;
    auto* protocol_opt =
        app.add_option("--protocol", protocol,
                       "what the --out ports speak: mpe (a member channel and\n"
                       "a bend per note, the default) or mts (notes on their\n"
                       "own keys and channels, each key tuned by MIDI Tuning\n"
                       "Standard messages; kept for those ports)")
            ->type_name("mpe|mts")
            ->needs(outs)
            ->check(CLI::Validator(
                [](std::string& value) -> std::string {
                    return parse_protocol(value) ? std::string()
                                                 : "'" + value + "' is not mpe or mts";
                },
                ""));
    std::string scl_file, kbm_file;
    auto* scl_opt = app.add_option("--scl", scl_file,
                                   "start in the Scala scale of FILE (.scl): twelve notes\n"
                                   "to a 2/1 octave as interval targets, any other in\n"
                                   "the scale mode")
                        ->type_name("FILE");
    auto* kbm_opt = app.add_option("--kbm", kbm_file,
                                   "with --scl, the keyboard mapping of FILE (.kbm);\n"
                                   "without it degree 0 is key 60 at its equal pitch")
                        ->type_name("FILE")
                        ->needs(scl_opt);
    auto* analyze = app.add_option("--analyze", analyze_file,
                                   "print how the recording in FILE is tuned as one\n"
                                   "JSON object (A4, offset per pitch class, targets)\n"
                                   "and exit; only --tonic goes with it")
                        ->type_name("FILE");
    std::string export_scl, export_kbm;
    auto* export_scl_opt = app.add_option("--export-scl", export_scl,
                                          "write the tuning (saved, or as the options before\n"
                                          "set it) as a twelve-note Scala scale to FILE and\n"
                                          "exit; in the scale mode the loaded scale")
                               ->type_name("FILE");
    auto* export_kbm_opt = app.add_option("--export-kbm", export_kbm,
                                          "with --export-scl, also write the keyboard mapping\n"
                                          "that gives every key Orlune's pitch to FILE")
                               ->type_name("FILE")
                               ->needs(export_scl_opt);
    app.get_formatter()->column_width(24);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // --help and --version print here and return no options with exit 0. Any other parse error
        // goes to stderr and returns exit 2.
        if (e.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) {
            // --help or --version
            app.exit(e, std::cout, std::cerr);
            return {std::nullopt, 0};
        }
        std::cerr << "orlune: " << e.what() << "\nRun 'orlune --help' for the options.\n";
        return {std::nullopt, 2};
    }

    // Options that mean nothing with --analyze or --list-ports are refused, not ignored.
    auto refuse_with = [](CLI::Option* alone, std::initializer_list<CLI::Option*> others) {
        // An option counts as given once CLI11 has parsed it. The first clashing pair prints its
        // message and stops, and the || chain below stops at the first refusing call, so only one
        // conflict is ever reported.
        for (auto* other : others)
            if (*alone && *other) {
                std::cerr << "orlune: " << other->get_name() << " cannot be used with "
                          << alone->get_name() << "\nRun 'orlune --help' for the options.\n";
                return true;
            }
        return false;
    };
    // --analyze accepts only --tonic; --protocol and --kbm are already kept out through their
    // needs of --out and --scl. --export-scl keeps the tuning options but refuses ports.
    if (refuse_with(analyze,
                    {headless, list, ins, outs, temper, a4_opt, virt, export_scl_opt, scl_opt}) ||
        refuse_with(list,
                    {headless, ins, outs, temper, tonic_opt, a4_opt, virt, export_scl_opt, scl_opt}) ||
        refuse_with(export_scl_opt, {ins, outs, virt}) ||
        // The scale names every pitch itself.
        refuse_with(scl_opt, {temper, tonic_opt}))
        return {std::nullopt, 2};

    if (*analyze) cl.analyze_file = analyze_file;
    // These values were already validated during the parse, so the conversions here cannot come
    // back empty.
    if (*tonic_opt) cl.tonic = pitch_class_from_spelling(tonic);
    if (*a4_opt) cl.a4_hz = a4;
    if (*protocol_opt) cl.protocol = parse_protocol(protocol);
    if (*export_scl_opt) cl.export_scl = export_scl;
    if (*export_kbm_opt) cl.export_kbm = export_kbm;
    if (*scl_opt) {
        // A bad file is a bad option: its message and exit 2, before anything starts.
        try {
            StartScale s;
            // Only the file names, without their folders, are kept in the StartScale.
            s.scale = read_scl_file(scl_file);
            s.scl_name = std::filesystem::path(scl_file).filename().string();
            if (*kbm_opt) {
                s.mapping = read_kbm_file(kbm_file);
                s.kbm_name = std::filesystem::path(kbm_file).filename().string();
            }
            (void)make_scale_tuning(s.scale, s.mapping, s.scl_name, s.kbm_name, MIDI_DEFAULT_A4_HZ);
            cl.scale = std::move(s);
        } catch (const ScalaError& e) {
            std::cerr << "orlune: " << e.what() << "\n";
            return {std::nullopt, 2};
        }
    }
    if (*temper) {
        TemperamentMatch m = match_temperament_name(temperament);
        // A failed match prints its closest spellings, nearest first, and ends with exit 2.
        if (!m.temperament) {
            std::cerr << "orlune: --temperament: no temperament or mode is named '" << temperament
                      << "'. Closest:\n";
            for (const auto& name : m.closest)
                std::cerr << "  " << name << "\n";
            return {std::nullopt, 2};
        }
        cl.temperament = m.temperament;
    }
    return {std::move(cl), 0};
}

} // namespace orlune
