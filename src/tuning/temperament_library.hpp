// The temperament library: 137 historical temperaments (reachable under 150 names), the twelve
// world tunings, the category tree the temperament menus are built from, and the conversion of
// per-class offsets into tonic-relative targets.
//
// All tables are read-only and safe to read from any thread. They are built on first use from
// the table compiled into the binary, so nothing here depends on the order in which static
// objects of other files are initialised; code that runs before main() should still use the
// functions (find_temperament, temperament_rows, ...) rather than the named references.
#pragma once

#include <array>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orlune {

// Twelve cent values, index = pitch class (C first) or step above the tonic.
using Targets = std::array<double, 12>;

// One library temperament: cents from 12-TET per pitch class, A = 0, and where its values come
// from (an archive file, or the definition they were computed from).
struct TemperamentRow {
    std::string name;
    std::string category;
    Targets deviations{};
    std::string description;

    bool operator==(const TemperamentRow&) const = default;
};

using TemperamentMap = std::map<std::string, Targets, std::less<>>;
// Category name -> row names, both in menu order.
using CategoryList = std::vector<std::pair<std::string, std::vector<std::string>>>;
// Top-level menu entry -> its categories.
using MenuStructure = std::vector<std::pair<std::string, CategoryList>>;

// The library rows in stored (menu) order.
const std::vector<TemperamentRow>& temperament_rows();

extern const std::vector<TemperamentRow>& TEMPERAMENT_DEVIATIONS; // 137 rows, stored order
// Name -> twelve absolute targets (100 * i + deviation[i]); rows and their alternative names.
extern const TemperamentMap& TEMPERAMENTS;
// Name -> twelve absolute targets, step 0 = 0.
extern const TemperamentMap& WORLD_TEMPERAMENTS;
extern const CategoryList& WESTERN_TEMPERAMENT_CATEGORIES;
extern const CategoryList& WORLD_MUSIC_CATEGORIES;
extern const CategoryList& TEMPERAMENT_CATEGORIES; // the western categories

// Top-level names of the temperament menus.
inline constexpr std::string_view MENU_WESTERN = "Vestlig Klassiske tempereringer";
inline constexpr std::string_view MENU_WORLD = "Verdensmusikk";

// "Vestlig Klassiske tempereringer" with the western categories, "Verdensmusikk" with the
// world categories.
const MenuStructure& get_temperament_menu_structure();

// Lookups by exact name; an unknown name is simply not found.
std::optional<Targets> find_temperament(std::string_view name);
std::optional<Targets> find_world_temperament(std::string_view name);

// What a library row (also under an alternative name) or a world tuning is and where its
// values come from, as the temperament menus show it; empty for an unknown name.
std::string_view temperament_description(std::string_view name);

// Twelve targets above `tonic` from offsets from 12-TET keyed by note name:
// target[i] = 100 * i + offset(tonic + i) - offset(tonic), so target[0] is exactly 0.
// Throws std::invalid_argument when the tonic is not a sharp note name or a class is missing.
Targets build_custom_targets_from_offsets(
    const std::map<std::string, double, std::less<>>& offsets_by_class, std::string_view tonic);

// Parses the library's table text: one row per line as name, category, the twelve values C..B
// and an optional description, separated by tabs; empty lines and lines starting with '#' are
// skipped. Throws std::invalid_argument naming the line of a malformed row or a repeated name.
std::vector<TemperamentRow> parse_temperament_table(std::string_view text);

// The western categories of `rows`: every category of the menu, in menu order, with the rows
// that name it, in stored order. Rows naming any other category are left out.
CategoryList western_categories_of(const std::vector<TemperamentRow>& rows);

// Names of the rows that appear in no category of `categories`, in stored order.
std::vector<std::string> uncategorized_temperaments(const std::vector<TemperamentRow>& rows,
                                                    const CategoryList& categories);

// The start-up check: logs the warning "Uncategorized temperaments: <names>" under "TuningData"
// when some row is in no category. Only warns. The engine calls it once logging is set up.
void check_temperament_categories(const std::vector<TemperamentRow>& rows,
                                  const CategoryList& categories);
void check_temperament_categories();

} // namespace orlune
