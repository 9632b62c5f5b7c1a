/*
 * Builds a single library of twelve-note temperaments, on first use, and answers name lookups from
 * it. The compiled-in tab-separated table is parsed into rows of per-class deviations. Each row
 * becomes twelve absolute step targets, and alias names are added as copies of their rows. The
 * built-in world tunings go into a second map. Rows are grouped by category for the western menu,
 * and the world tunings sit beside them under their own menu. The exported references and lookup
 * functions all read that one static `Library`; `build_custom_targets_from_offsets` is separate
 * and re-bases user offsets on a tonic.
 */
#include "tuning/temperament_library.hpp"

#include "core/log.hpp"
#include "tuning/tuning_tables.hpp"

#include <charconv>
#include <set>
#include <stdexcept>
#include <system_error>

namespace orlune {

namespace temperament_data {
// The library table, compiled in from resources/temperaments/library.tsv. A pointer to a
// literal is constant-initialised, so reading it never depends on initialisation order.
extern const char* const LIBRARY_TSV;
} // namespace temperament_data

namespace {

// Menu order of the western categories; rows name their category in the table.
constexpr std::array<std::string_view, 11> WESTERN_CATEGORY_NAMES = {
    "Liktemperert",
    "Rein intonasjon",
    "Pythagoræisk",
    "Middeltoneart",
    "Komma-tempereringar",
    "Historiske orgel",
    "Renessanse / Tidleg barokk",
    "Bach og samtidige",
    "Schlick-variantar",
    "Marpurg-system",
    "Silbermann og andre",
};

// Further names under which a row is found (presets, bindings, MIDI actions); in no menu.
constexpr std::array<std::pair<std::string_view, std::string_view>, 13> ALTERNATIVE_NAMES = {{
    {"Werckmeister III (1691)", "Werckmeister III"},
    {"Rameau (1726)", "Rameau"},
    {"Vallotti (ca. 1750)", "Valotti (1754)"},
    {"Kirnberger III (1770-åra)", "Kirnberger III (1779)"},
    {"Young #2 (1800-talet)", "Young II"},
    {"Bach–Lehman (2005)", "Bach (Kellner, Well-Tempered)"},
    {"Just Intonation", "Just Tempered (Schugk)"},
    {"Just Tempered", "Just Tempered (Schugk)"},
    {"Equal Temperament", "Equal Tempered, Perfect Octave"},
    {"12-TET", "Equal Tempered, Perfect Octave"},
    {"Pythagorean Tuning", "Pythagorean"},
    {"Quarter Comma Meantone", "Meantone (-1/4) (LargeThird)"},
    {"1/4 Comma Meantone", "Meantone (-1/4) (LargeThird)"},
}};

// A built-in tuning that is not in the table: its absolute targets come directly, not from
// deviations, and its description is shown as it stands.
struct WorldTuning {
    std::string_view name;
    Targets targets;
    std::string_view description;
};

// Absolute targets by step, step 0 = 0, one decimal. Equal targets on neighbouring steps are
// intended: those keys sound the same pitch. The European rows follow from their construction
// (chains of fifths from Eb, as the archive's pyth_12.scl, meanquar.scl and meansixth.scl); the
// others are schematic pitch sets.
constexpr std::array<WorldTuning, 12> WORLD_TUNINGS = {{
    {"Pythagoreisk (middelalder)",
     {0, 113.7, 203.9, 294.1, 407.8, 498, 611.7, 702, 815.6, 905.9, 996.1, 1109.8},
     "pyth_12.scl: pure fifths Eb..G#, wolf G#-Eb. Bb and Eb are flats, F#, C# and G# sharps, "
     "the accidentals of medieval keyboards, so F-C and Bb-F are pure"},
    {"1/4-komma Meantone (1500-tal)",
     {0, 76, 193.2, 310.3, 386.3, 503.4, 579.5, 696.6, 772.6, 889.7, 1006.8, 1082.9},
     "meanquar.scl: fifths 1/4 SC narrow Eb..G# (696.6 c), eight pure major thirds, wolf G#-Eb"},
    {"1/6-komma Meantone (1600-tal)",
     {0, 88.6, 196.7, 304.9, 393.5, 501.6, 590.2, 698.4, 787, 895.1, 1003.3, 1091.9},
     "meansixth.scl: fifths 1/6 SC narrow Eb..G# (698.4 c), major thirds 7.2 c wide, wolf "
     "G#-Eb"},
    {"Hardingfele-modus (trad.)",
     {0, 112, 204, 316, 386, 498, 590, 702, 814, 884, 1018, 1088},
     "schematic: 5-limit just intervals above the tonic in whole cents, the tritone 45/32 "
     "(590 c) on the sixth step"},
    {"Slendro (indonesisk, 5-tonar)",
     {0, 0, 204, 204, 498, 498, 498, 702, 702, 702, 996, 996},
     "schematic: five pitches 0 204 498 702 996 c (1 9/8 4/3 3/2 16/9), each key on the nearest "
     "one at or below it; gamelan sets differ from each other and from this"},
    {"Pelog (indonesisk, 7-tonar)",
     {0, 150, 150, 350, 350, 550, 550, 700, 850, 850, 1050, 1050},
     "schematic: seven pitches 0 150 350 550 700 850 1050 c, steps of 150 and 200 c; gamelan "
     "sets differ from each other and from this"},
    {"Gamelan hybrid (Pelog på kvit, Slendro på svart)",
     {0, 0, 150, 204, 350, 550, 498, 700, 702, 850, 996, 1050},
     "the Pelog row's seven pitches on the white keys C..B, the Slendro row's five on the black "
     "keys C#..A#"},
    {"Santoor (persisk, kvarttonar)",
     {0, 100, 200, 300, 350, 500, 600, 700, 800, 900, 1000, 1050},
     "schematic: equal semitones with E and B a quarter tone flat (koron)"},
    {"Dastgah-e Shur (persisk)",
     {0, 150, 200, 250, 250, 500, 500, 700, 800, 800, 950, 950},
     "schematic: a quarter-tone pitch set (koron a quarter tone flat); Persian intervals vary "
     "between players and theorists"},
    {"Dastgah-e Homayun (persisk)",
     {0, 150, 200, 300, 300, 500, 550, 700, 800, 900, 1000, 1050},
     "schematic: a quarter-tone pitch set (koron a quarter tone flat); Persian intervals vary "
     "between players and theorists"},
    {"Dastgah-e Segah (persisk)",
     {0, 150, 200, 250, 250, 500, 600, 700, 800, 900, 1000, 1050},
     "schematic: a quarter-tone pitch set (koron a quarter tone flat); Persian intervals vary "
     "between players and theorists"},
    {"Dastgah-e Rast Panjgah (persisk)",
     {0, 100, 200, 300, 350, 500, 600, 700, 800, 900, 1000, 1050},
     "schematic: equal semitones with E and B a quarter tone flat (koron)"},
}};

// Every member named here is one of WORLD_TUNINGS' names, spelled the same, so
// `find_world_temperament` finds each one the menu offers.
CategoryList world_categories() {
    return {
        {"Asiatisk",
         {"Slendro (indonesisk, 5-tonar)", "Pelog (indonesisk, 7-tonar)",
          "Gamelan hybrid (Pelog på kvit, Slendro på svart)"}},
        {"Persisk / Mellomaustleg",
         {"Santoor (persisk, kvarttonar)", "Dastgah-e Shur (persisk)",
          "Dastgah-e Homayun (persisk)", "Dastgah-e Segah (persisk)",
          "Dastgah-e Rast Panjgah (persisk)"}},
        {"Europeisk tradisjonell",
         {"Pythagoreisk (middelalder)", "1/4-komma Meantone (1500-tal)",
          "1/6-komma Meantone (1600-tal)", "Hardingfele-modus (trad.)"}},
    };
}

// Everything derived from the table and the built-in rows, built together once; `categories` is a
// copy of `western`.
struct Library {
    std::vector<TemperamentRow> rows;
    TemperamentMap temperaments;
    TemperamentMap world;
    CategoryList western;
    CategoryList world_categories;
    CategoryList categories;
    MenuStructure menu;
};

// The order matters: aliases are added only after all rows, so each alias can find its row. An
// alias whose row is absent is skipped without notice. `emplace` never overwrites, so an alias
// equal to an existing name keeps the existing targets.
Library build_library() {
    Library lib;
    lib.rows = parse_temperament_table(temperament_data::LIBRARY_TSV);
    for (const auto& row : lib.rows) {
        Targets targets{};
        // Deviation to absolute target: step 7 with a deviation of -2.0 gives 700 - 2 = 698.0
        // cents.
        for (std::size_t i = 0; i < targets.size(); ++i)
            targets[i] = 100.0 * static_cast<double>(i) + row.deviations[i];
        lib.temperaments.emplace(row.name, targets);
    }
    for (const auto& [alias, row_name] : ALTERNATIVE_NAMES) {
        auto it = lib.temperaments.find(row_name);
        if (it != lib.temperaments.end())
            lib.temperaments.emplace(std::string(alias), Targets(it->second));
    }
    // World tunings live in their own map, so `find_temperament` never returns one and a world
    // name cannot shadow a table row.
    for (const auto& w : WORLD_TUNINGS)
        lib.world.emplace(std::string(w.name), w.targets);
    lib.western = western_categories_of(lib.rows);
    lib.world_categories = world_categories();
    lib.categories = lib.western;
    lib.menu = {{std::string(MENU_WESTERN), lib.western},
                {std::string(MENU_WORLD), lib.world_categories}};
    return lib;
}

// A function-local static, so it is built on the first call and C++ guarantees that construction
// runs once even with concurrent callers. A parse error propagates out of that first call as
// std::invalid_argument.
const Library& library() {
    static const Library lib = build_library();
    return lib;
}

// Strips trailing carriage returns and spaces, so CRLF text and trailing blanks parse the same.
// Tabs are kept, so a line ending in a tab still ends in an empty field.
std::string_view trim_line_end(std::string_view line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
        line.remove_suffix(1);
    return line;
}

// Always returns at least one field. "a\t\tb" gives three fields with an empty middle one, and a
// line without tabs gives the whole line.
std::vector<std::string_view> split_tabs(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    while (true) {
        const auto tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab == std::string_view::npos ? tab : tab - start));
        if (tab == std::string_view::npos) break;
        start = tab + 1;
    }
    return fields;
}

// The line number counts every line from 1, including blank and '#' lines, so it matches the line
// in the source text.
[[noreturn]] void table_error(std::size_t line_number, const std::string& what) {
    throw std::invalid_argument("temperament table line " + std::to_string(line_number) + ": " +
                                what);
}

} // namespace

// Each line holds a name, a category, twelve deviations for C..B and an optional description. `pos
// <= text.size()` lets a last line without a newline be read; setting `pos` past the end then
// stops the loop. Empty text yields one empty line and no rows.
std::vector<TemperamentRow> parse_temperament_table(std::string_view text) {
    std::vector<TemperamentRow> rows;
    std::set<std::string, std::less<>> names;
    std::size_t line_number = 0;
    std::size_t pos = 0;
    while (pos <= text.size()) {
        const auto end = text.find('\n', pos);
        const auto raw = text.substr(pos, end == std::string_view::npos ? end : end - pos);
        pos = end == std::string_view::npos ? text.size() + 1 : end + 1;
        ++line_number;

        const auto line = trim_line_end(raw);
        // Only a '#' in the first column starts a comment, since leading spaces are not trimmed.
        if (line.empty() || line.front() == '#') continue;
        const auto fields = split_tabs(line);
        // A line ending in a tab after the twelfth number counts 15 fields and gets an empty
        // description.
        if (fields.size() != 14 && fields.size() != 15)
            table_error(line_number, "expected 14 or 15 tab-separated fields, found " +
                                         std::to_string(fields.size()));
        TemperamentRow row;
        row.name = std::string(fields[0]);
        row.category = std::string(fields[1]);
        if (row.name.empty()) table_error(line_number, "empty name");
        if (row.category.empty()) table_error(line_number, "empty category");
        for (std::size_t i = 0; i < 12; ++i) {
            const auto field = fields[2 + i];
            double value = 0.0;
            const auto* first = field.data();
            const auto* last = field.data() + field.size();
            // `from_chars` must consume the whole field, so surrounding spaces or trailing text
            // make the row fail. The row is rejected before any of it is stored.
            const auto [ptr, ec] = std::from_chars(first, last, value);
            if (ec != std::errc() || ptr != last || field.empty())
                table_error(line_number, "'" + std::string(field) + "' is not a number (" +
                                             std::string(note_names[i]) + " of " + row.name + ")");
            row.deviations[i] = value;
        }
        if (fields.size() == 15) row.description = std::string(fields[14]);
        // Names are checked only after the row has parsed, so a malformed duplicate reports its
        // bad number first.
        if (!names.insert(row.name).second)
            table_error(line_number, "the name '" + row.name + "' appears twice");
        rows.push_back(std::move(row));
    }
    return rows;
}

// Categories come out in WESTERN_CATEGORY_NAMES order, and each lists its members in table order.
// A category with no rows still appears with an empty list. A row whose category is not named here
// appears in no category; `uncategorized_temperaments` reports those rows.
CategoryList western_categories_of(const std::vector<TemperamentRow>& rows) {
    CategoryList categories;
    for (const auto category : WESTERN_CATEGORY_NAMES) {
        std::vector<std::string> members;
        for (const auto& row : rows)
            if (row.category == category) members.push_back(row.name);
        categories.emplace_back(std::string(category), std::move(members));
    }
    return categories;
}

std::vector<std::string> uncategorized_temperaments(const std::vector<TemperamentRow>& rows,
                                                    const CategoryList& categories) {
    // The views point into `categories`, which outlives this function call.
    std::set<std::string_view> listed;
    for (const auto& [category, members] : categories)
        for (const auto& name : members)
            listed.insert(name);
    std::vector<std::string> missing;
    for (const auto& row : rows)
        if (!listed.contains(row.name)) missing.push_back(row.name);
    return missing;
}

// Missing names are only logged as a warning, joined with ", ", so a stray category never stops
// loading.
void check_temperament_categories(const std::vector<TemperamentRow>& rows,
                                  const CategoryList& categories) {
    const auto missing = uncategorized_temperaments(rows, categories);
    if (missing.empty()) return;
    std::string message = "Uncategorized temperaments: ";
    for (std::size_t i = 0; i < missing.size(); ++i) {
        if (i > 0) message += ", ";
        message += missing[i];
    }
    log_warning("TuningData", message);
}

void check_temperament_categories() {
    check_temperament_categories(library().rows, library().western);
}

const std::vector<TemperamentRow>& temperament_rows() {
    return library().rows;
}

// These references bind into the one static Library, so they share storage with the accessor
// functions.
const std::vector<TemperamentRow>& TEMPERAMENT_DEVIATIONS = library().rows;
const TemperamentMap& TEMPERAMENTS = library().temperaments;
const TemperamentMap& WORLD_TEMPERAMENTS = library().world;
const CategoryList& WESTERN_TEMPERAMENT_CATEGORIES = library().western;
const CategoryList& WORLD_MUSIC_CATEGORIES = library().world_categories;
const CategoryList& TEMPERAMENT_CATEGORIES = library().categories;

const MenuStructure& get_temperament_menu_structure() {
    return library().menu;
}

// Covers table rows and aliases, not world tunings, and returns a copy of the targets.
std::optional<Targets> find_temperament(std::string_view name) {
    const auto& map = library().temperaments;
    auto it = map.find(name);
    if (it == map.end()) return std::nullopt;
    return it->second;
}

// An alias is mapped to its row name first, then table rows are searched, then world tunings. An
// unknown name gives an empty view. Any view returned points into the static library or a literal,
// so it stays valid.
std::string_view temperament_description(std::string_view name) {
    for (const auto& [alias, row_name] : ALTERNATIVE_NAMES)
        if (alias == name) {
            name = row_name;
            break;
        }
    for (const auto& row : library().rows)
        if (row.name == name) return row.description;
    for (const auto& w : WORLD_TUNINGS)
        if (w.name == name) return w.description;
    return {};
}

std::optional<Targets> find_world_temperament(std::string_view name) {
    const auto& map = library().world;
    auto it = map.find(name);
    if (it == map.end()) return std::nullopt;
    return it->second;
}

// Keys must be the exact note_names spellings; extra keys are ignored. The transparent comparator
// lets `find` take those names without building a string.
Targets build_custom_targets_from_offsets(
    const std::map<std::string, double, std::less<>>& offsets_by_class, std::string_view tonic) {
    const auto tonic_class = pitch_class_from_name(tonic);
    if (!tonic_class)
        throw std::invalid_argument("unknown tonic '" + std::string(tonic) +
                                    "': expected one of C, C#, D, ... B");
    // Check every class before computing anything: the result is all or nothing.
    std::array<double, 12> offsets{};
    for (std::size_t pc = 0; pc < 12; ++pc) {
        auto it = offsets_by_class.find(note_names[pc]);
        if (it == offsets_by_class.end())
            throw std::invalid_argument("no offset for the class " + std::string(note_names[pc]));
        offsets[pc] = it->second;
    }
    // The result is rotated so that step 0 is the tonic and offsets are taken relative to the
    // tonic's own offset. Example: tonic "D" (class 2) with D = +3 and E = +1 gives step 0 = 0 and
    // step 2 = 200 + (1 - 3) = 198 cents.
    const auto t = static_cast<std::size_t>(*tonic_class);
    const double base = offsets[t];
    Targets targets{};
    for (std::size_t i = 0; i < 12; ++i)
        targets[i] = 100.0 * static_cast<double>(i) + (offsets[(t + i) % 12] - base);
    return targets;
}

} // namespace orlune
