// The command line: what each option accepts and refuses, and how typed names are matched.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/command_line.hpp"
#include "tuning/temperament_library.hpp"

using namespace orlune;

namespace {

struct CliRun {
    ParsedCommandLine parsed;
    std::string out;
    std::string err;
};

CliRun parse(std::vector<std::string> args) {
    args.insert(args.begin(), "orlune");
    std::vector<const char*> argv;
    for (const auto& a : args)
        argv.push_back(a.c_str());
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    CliRun run;
    run.parsed = parse_command_line(static_cast<int>(argv.size()), argv.data());
    run.out = testing::internal::GetCapturedStdout();
    run.err = testing::internal::GetCapturedStderr();
    return run;
}

using Kind = StartTemperament::Kind;

} // namespace

// The temperaments the help names as examples exist, and none of them is one of Werckmeister's,
// whose library numbers differ from the usual ones (the help says how).
TEST(CommandLine, HelpExamplesNameUnambiguousTemperaments) {
    const CliRun help = parse({"--help"});
    std::vector<std::string> named;
    const std::string option = "--temperament \"";
    for (auto at = help.out.find(option); at != std::string::npos;
         at = help.out.find(option, at + 1)) {
        const auto start = at + option.size();
        named.push_back(help.out.substr(start, help.out.find('"', start) - start));
    }
    ASSERT_FALSE(named.empty()) << help.out;
    // The option's own text gives an example too: the first quoted name after "spell it:".
    const auto spelled = help.out.find("spell it: \"");
    ASSERT_NE(spelled, std::string::npos) << help.out;
    const auto first = spelled + std::string("spell it: \"").size();
    named.push_back(help.out.substr(first, help.out.find('"', first) - first));
    for (const auto& name : named) {
        SCOPED_TRACE(name);
        const TemperamentMatch m = match_temperament_name(name);
        ASSERT_TRUE(m.temperament);
        EXPECT_EQ(m.temperament->kind, Kind::library);
        EXPECT_TRUE(find_temperament(name));
        EXPECT_EQ(name.find("Werckmeister"), std::string::npos);
    }
    for (const char* part : {"Werckmeister's", "I to IV", "III to VI"})
        EXPECT_NE(help.out.find(part), std::string::npos) << part;
}

TEST(CommandLine, AcceptsEveryStartOptionTogether) {
    const CliRun run =
        parse({"--headless", "--in", "kbd", "--in", "Pads", "--out", "synth", "--temperament",
               "Werckmeister III (1691)", "--tonic", "Eb", "--a4", "442.5", "--virtual",
               "--protocol", "MTS"});
    ASSERT_TRUE(run.parsed.options) << run.err;
    const CommandLine& cl = *run.parsed.options;
    EXPECT_TRUE(cl.headless);
    EXPECT_EQ(cl.inputs, (std::vector<std::string>{"kbd", "Pads"}));
    EXPECT_EQ(cl.outputs, std::vector<std::string>{"synth"});
    EXPECT_EQ(cl.temperament, (StartTemperament{Kind::library, "Werckmeister III (1691)"}));
    EXPECT_EQ(cl.tonic, 3);
    EXPECT_EQ(cl.a4_hz, 442.5);
    EXPECT_TRUE(cl.virtual_ports);
    EXPECT_EQ(cl.protocol, OutputProtocol::mts);
    EXPECT_EQ(run.out + run.err, "");
}

TEST(CommandLine, BadArgumentsExitTwoNamingTheOption) {
    struct Case {
        std::vector<std::string> args;
        std::string named; // what stderr must name
    } cases[] = {
        {{"--bogus"}, "--bogus"},
        {{"stray"}, "stray"},
        {{"--a4", "299"}, "--a4"},
        {{"--a4", "501"}, "--a4"},
        {{"--a4", "nan"}, "--a4"},
        {{"--a4", "four-forty"}, "--a4"},
        {{"--tonic", "H"}, "--tonic"},
        {{"--tonic", "C#x"}, "--tonic"},
        {{"--in"}, "--in"},
        {{"--in", "a", "b"}, "b"},
        {{"--analyze"}, "--analyze"},
        {{"--analyze", "x.wav", "--headless"}, "--headless"},
        {{"--list-ports", "--in", "kbd"}, "--in"},
        {{"--temperament", "Werkmeister"}, "Werckmeister"},
        {{"--temperament", "a", "--temperament", "b"}, "--temperament"},
        {{"--kbm", "m.kbm"}, "--scl"},
        {{"--scl", "a.scl", "--temperament", "Pythagorean"}, "--temperament"},
        {{"--scl", "a.scl", "--tonic", "D"}, "--tonic"},
        {{"--scl", "/nonexistent/missing.scl"}, "missing.scl"},
        {{"--list-ports", "--scl", "a.scl"}, "--scl"},
        {{"--protocol", "mts"}, "--out"},
        {{"--out", "synth", "--protocol", "sysex"}, "--protocol"},
        {{"--list-ports", "--out", "s", "--protocol", "mts"}, "--out"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.front() + (c.args.size() > 1 ? " " + c.args[1] : ""));
        const CliRun run = parse(c.args);
        EXPECT_FALSE(run.parsed.options);
        EXPECT_EQ(run.parsed.exit_code, 2);
        EXPECT_NE(run.err.find(c.named), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
    }
}

TEST(CommandLine, HelpListsEveryOptionAndVersionPrintsIt) {
    const CliRun help = parse({"--help"});
    EXPECT_FALSE(help.parsed.options);
    EXPECT_EQ(help.parsed.exit_code, 0);
    for (const char* option : {"--headless", "--list-ports", "--in", "--out", "--temperament",
                               "--tonic", "--a4", "--virtual", "--analyze", "--scl", "--kbm",
                               "--export-scl", "--export-kbm", "--protocol", "--version", "--help",
                               "ORLUNE_HOME", "ORLUNE_MIDI_API", "Exit codes"})
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
    EXPECT_EQ(help.err, "");

    const CliRun version = parse({"--version"});
    EXPECT_EQ(version.parsed.exit_code, 0);
    EXPECT_EQ(version.out.rfind("Orlune ", 0), 0u) << version.out;
}

TEST(CommandLine, NoteSpellings) {
    const std::pair<const char*, std::optional<int>> cases[] = {
        {"C", 0},   {"c", 0},  {"C#", 1}, {"Db", 1},  {"D", 2},  {"Eb", 3},  {"E#", 5},
        {"Fb", 4},  {"Gb", 6}, {"Ab", 8}, {"Bb", 10}, {"B", 11}, {"B#", 0},  {"Cb", 11},
        {"C##", 2}, {"H", {}}, {"", {}},  {"Cx", {}}, {"#", {}}, {"C #", {}}};
    for (const auto& [text, pc] : cases)
        EXPECT_EQ(pitch_class_from_spelling(text), pc) << text;
}

TEST(CommandLine, PortNamesMatchExactlyElseByAUniquePart) {
    const std::vector<std::string> offered = {"orlkbd:out", "Pads:out", "pads-2:out", "synth:in"};
    struct Case {
        std::string typed;
        std::optional<std::string> name;
        std::vector<std::string> candidates;
    } cases[] = {
        {"synth:in", "synth:in", {}},
        {"SYNTH", "synth:in", {}},
        {"kbd", "orlkbd:out", {}},
        // An exact name wins over the other names holding it.
        {"Pads:out", "Pads:out", {}},
        {"pads", std::nullopt, {"Pads:out", "pads-2:out"}},
        {":out", std::nullopt, {"orlkbd:out", "Pads:out", "pads-2:out"}},
        {"piano", std::nullopt, offered},
        {"", std::nullopt, offered},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        const NameMatch m = match_port_name(c.typed, offered);
        EXPECT_EQ(m.name, c.name);
        EXPECT_EQ(m.candidates, c.candidates);
    }
}

TEST(CommandLine, TemperamentNamesAsTheMenusSpellThemInEitherLanguage) {
    const std::pair<const char*, StartTemperament> cases[] = {
        {"Werckmeister III (1691)", {Kind::library, "Werckmeister III (1691)"}},
        {"werckmeister iii (1691)", {Kind::library, "Werckmeister III (1691)"}},
        {"Tavren", {Kind::tavren, {}}},
        {"Tavren Auto-Tuning", {Kind::tavren, {}}},
        {"Mild Konsonans", {Kind::mild_consonance, {}}},
        {"Mild Consonance", {Kind::mild_consonance, {}}},
        {"Streng Konsonans", {Kind::strict_consonance, {}}},
        {"strict consonance", {Kind::strict_consonance, {}}},
        {"12TET", {Kind::library, "Equal Tempered, Perfect Octave"}},
        {"Reset (12TET)", {Kind::library, "Equal Tempered, Perfect Octave"}},
        {"Eigendefinert", {Kind::custom, {}}},
    };
    for (const auto& [typed, expected] : cases) {
        const TemperamentMatch m = match_temperament_name(typed);
        EXPECT_EQ(m.temperament, expected) << typed;
    }
    // Every world tuning the menu offers is found as a world tuning by its own name.
    std::size_t world = 0;
    for (const auto& [main_name, categories] : get_temperament_menu_structure())
        if (main_name == MENU_WORLD)
            for (const auto& [category, names] : categories)
                for (const auto& name : names)
                    if (find_world_temperament(name)) {
                        ++world;
                        EXPECT_EQ(match_temperament_name(name).temperament,
                                  (StartTemperament{Kind::world, name}));
                    }
    EXPECT_GT(world, 0u);

    const TemperamentMatch unknown = match_temperament_name("Werkmeister 3");
    EXPECT_FALSE(unknown.temperament);
    ASSERT_FALSE(unknown.closest.empty());
    EXPECT_NE(unknown.closest.front().find("Werckmeister"), std::string::npos)
        << unknown.closest.front();
    EXPECT_LE(unknown.closest.size(), 5u);
}
