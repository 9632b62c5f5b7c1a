// Lookup of user-visible texts by key in the built-in two-language table ("nn", the default,
// and "en"). A key without a text yields the key itself. Lookups are thread-safe and cheap; a
// language change is visible to the next lookup.
#pragma once

#include <filesystem>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace orlune {

std::string _(std::string_view key);
// The text of a key in the language with that code, whatever the current language is (the
// command line accepts menu texts in both languages); the key itself when it has none.
std::string text_in(std::string_view code, std::string_view key);

bool set_language(std::string_view code);
std::string get_language();
std::map<std::string, std::string> get_available_languages();

// ~/.orlune/language.json, the language chosen in the Help menu.
std::filesystem::path default_language_file();

// Writes {"language": code} (the default file creates ~/.orlune first). A failure is ignored:
// the chosen language stays in force for this run either way.
void save_language_preference(
    std::string_view code,
    const std::optional<std::filesystem::path>& path = std::nullopt) noexcept;

// The stored code, not validated here (set_language refuses unknown codes); "nn" when the file is
// missing, damaged, or has no string "language" member.
std::string
load_language_preference(const std::optional<std::filesystem::path>& path = std::nullopt);

// The display name of a temperament ("temp_" + name), or the name itself when it has none.
std::string translate_temperament_name(std::string_view name);

// The display name of a temperament category as the tuning tables spell it; any other name
// yields the text of "temp_cat_other".
std::string get_category_translation(std::string_view category);

// Replaces "{name}"-style placeholders by value; unknown placeholders stay as they are.
std::string
fill_placeholders(std::string text,
                  std::initializer_list<std::pair<std::string_view, std::string_view>> values);

} // namespace orlune
