// Lookup of user-visible texts by key in the built-in two-language table ("nn", the default,
// and "en"). A key without a text yields the key itself. Lookups are thread-safe and cheap; a
// language change is visible to the next lookup.
#pragma once

#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <utility>

namespace orlune {

std::string _(std::string_view key);

bool set_language(std::string_view code);
std::string get_language();
std::map<std::string, std::string> get_available_languages();

// Replaces "{name}"-style placeholders by value; unknown placeholders stay as they are.
std::string
fill_placeholders(std::string text,
                  std::initializer_list<std::pair<std::string_view, std::string_view>> values);

} // namespace orlune
