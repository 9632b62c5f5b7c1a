// The text table as data: both languages complete and alike, and every key that the program's
// sources look up by a literal present in it.
#include "core/i18n.hpp"

#include "isolated_home.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orlune {
namespace {

namespace fs = std::filesystem;

// Keeps the keys in file order, so the two files can be compared line for line.
nlohmann::ordered_json ordered_table_file(const std::string& code) {
    std::ifstream in(fs::path(ORLUNE_I18N_DIR) / (code + ".json"), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return nlohmann::ordered_json::parse(text.str(), nullptr, /*allow_exceptions=*/false);
}

std::vector<std::string> keys_of(const nlohmann::ordered_json& table) {
    std::vector<std::string> keys;
    for (const auto& [key, text] : table.items())
        keys.push_back(key);
    return keys;
}

// Every "{word}" in a text.
std::set<std::string> placeholders(const std::string& text) {
    std::set<std::string> names;
    for (std::size_t open = text.find('{'); open != std::string::npos;
         open = text.find('{', open + 1)) {
        const std::size_t close = text.find('}', open + 1);
        if (close == std::string::npos) break;
        names.insert(text.substr(open + 1, close - open - 1));
    }
    return names;
}

bool is_plain_key(const std::string& key) {
    if (key.empty()) return false;
    for (const unsigned char c : key)
        if (!(std::islower(c) || std::isdigit(c) || c == '_')) return false;
    return true;
}

TEST(I18nTable, BothLanguagesHoldTheSame495NonEmptyTexts) {
    const auto nn = ordered_table_file("nn");
    const auto en = ordered_table_file("en");
    ASSERT_TRUE(nn.is_object());
    ASSERT_TRUE(en.is_object());
    const auto nn_keys = keys_of(nn);
    EXPECT_EQ(nn_keys.size(), 495u);
    // Same keys in the same grouped order, so that the files can be reviewed side by side.
    EXPECT_EQ(keys_of(en), nn_keys);
    for (const auto* table : {&nn, &en}) {
        for (const auto& [key, text] : table->items()) {
            EXPECT_TRUE(text.is_string() && !text.get<std::string>().empty()) << key;
            // Temperament names keep their own spelling after the prefix.
            EXPECT_TRUE(key.rfind("temp_", 0) == 0 || is_plain_key(key)) << key;
        }
    }
}

TEST(I18nTable, PlaceholdersAreTheSameInBothLanguages) {
    const std::set<std::string> known{
        "name", "error", "filename", "tonic", "field",   "mode",   "kept", "protocol",
        "hz",   "pid",   "folder",   "menu",  "channel", "device", "path", "fallback_error"};
    const auto nn = ordered_table_file("nn");
    const auto en = ordered_table_file("en");
    ASSERT_TRUE(nn.is_object());
    for (const auto& [key, nn_text] : nn.items()) {
        ASSERT_TRUE(en.contains(key)) << key;
        const auto names = placeholders(nn_text.get<std::string>());
        EXPECT_EQ(placeholders(en[key].get<std::string>()), names) << key;
        for (const auto& name : names)
            EXPECT_TRUE(known.count(name)) << key << ": {" << name << "}";
    }
}

// A literal argument of one of the lookup helpers, found in source text.
struct Lookup {
    std::string helper;
    std::string literal;
    bool operator==(const Lookup&) const = default;
};

std::vector<Lookup> find_lookups(std::string_view source) {
    static const std::string_view helpers[] = {"_", "translate_temperament_name",
                                               "get_category_translation"};
    const auto is_ident = [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
    };
    const auto skip_space = [&](std::size_t i) {
        while (i < source.size() && std::isspace(static_cast<unsigned char>(source[i])))
            ++i;
        return i;
    };
    std::vector<Lookup> found;
    for (const auto helper : helpers) {
        for (std::size_t at = source.find(helper); at != std::string_view::npos;
             at = source.find(helper, at + 1)) {
            const std::size_t end = at + helper.size();
            if ((at > 0 && is_ident(source[at - 1])) ||
                (end < source.size() && is_ident(source[end])))
                continue;
            std::size_t i = skip_space(end);
            if (i >= source.size() || source[i] != '(') continue;
            i = skip_space(i + 1);
            if (i >= source.size() || source[i] != '"') continue;
            std::string literal;
            for (++i; i < source.size() && source[i] != '"'; ++i) {
                if (source[i] == '\\' && i + 1 < source.size()) ++i;
                literal += source[i];
            }
            i = skip_space(i + 1);
            // A literal followed by more text ("a" "b", "a" + x) is not a key on its own.
            if (i < source.size() && source[i] == ')')
                found.push_back({std::string(helper), std::move(literal)});
        }
    }
    return found;
}

TEST(I18nSourceScan, FindsLiteralLookupsOnly) {
    const std::string source = R"cpp(
        post(_("midi_input_short") + ": " + info);
        auto a = _( "spaced_key" );
        auto b = fill_placeholders(_("with_\"quote\""), {{"name", n}});
        auto c = my_("not_a_lookup");
        auto d = _(key_variable);
        auto e = _("joined" "parts");
        auto f = translate_temperament_name("Werckmeister III");
        auto g = get_category_translation ("Asiatisk");
        auto h = __("double_underscore");
    )cpp";
    const std::vector<Lookup> expected{
        {"_", "midi_input_short"},
        {"_", "spaced_key"},
        {"_", "with_\"quote\""},
        {"translate_temperament_name", "Werckmeister III"},
        {"get_category_translation", "Asiatisk"},
    };
    EXPECT_EQ(find_lookups(source), expected);
}

TEST(I18nSourceScan, EveryLiteralLookupInTheSourcesHasItsText) {
    ASSERT_TRUE(set_language("nn"));
    const std::string other_category = _("temp_cat_other");
    std::size_t lookups = 0;
    for (const auto& entry : fs::recursive_directory_iterator(ORLUNE_SOURCE_DIR)) {
        const auto ext = entry.path().extension();
        if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".hpp")) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        for (const auto& [helper, literal] : find_lookups(text.str())) {
            ++lookups;
            const auto where = entry.path().lexically_relative(ORLUNE_SOURCE_DIR).string();
            if (helper == "_")
                EXPECT_NE(_(literal), literal) << where << ": missing key \"" << literal << "\"";
            else if (helper == "translate_temperament_name")
                EXPECT_NE(_("temp_" + literal), "temp_" + literal)
                    << where << ": missing key \"temp_" << literal << "\"";
            else
                EXPECT_NE(get_category_translation(literal), other_category)
                    << where << ": \"" << literal << "\" is not a category";
        }
    }
    // The engine already looks up port texts; finding none would mean the scan is blind.
    EXPECT_GT(lookups, 0u);
}

} // namespace
} // namespace orlune
