/*
 * Looks up interface texts by key in tables parsed once from built-in JSON, one table per entry of
 * LANGUAGES. The current language is an atomic index into those tables, so _ needs no lock and a
 * set_language call affects the next lookup. The language choice is stored as a one-member JSON
 * object: missing, damaged or wrongly typed files fall back to the default, and a damaged file is
 * kept aside through keep_damaged_file. fill_placeholders fills "{name}" slots in the translated
 * notices and messages in a single pass.
 */
#include "core/i18n.hpp"

#include "core/data_file.hpp"

#include "core/json_file.hpp"
#include "core/log.hpp"
#include "core/paths.hpp"

#include <array>
#include <atomic>
#include <functional>

#include <nlohmann/json.hpp>

namespace orlune {

namespace i18n_data {
extern const char* const NN_JSON;
extern const char* const EN_JSON;
} // namespace i18n_data

namespace {

using TextMap = std::map<std::string, std::string, std::less<>>;

// json points to the pointer object rather than holding its value: the address of an extern object
// is a constant expression, so LANGUAGES can be constexpr, and the text is read only when tables()
// first runs.
struct Language {
    std::string_view code;
    std::string_view display_name;
    const char* const* json;
};

// Index 0 is the default language.
constexpr std::array<Language, 2> LANGUAGES = {{
    {"nn", "Nynorsk", &i18n_data::NN_JSON},
    {"en", "English", &i18n_data::EN_JSON},
}};

TextMap parse_table(const char* json) {
    TextMap texts;
    // Without exceptions, malformed JSON yields a discarded value, which is not an object. That
    // language then gets an empty table, and every lookup in it returns the key.
    const auto parsed = nlohmann::json::parse(json, nullptr, /*allow_exceptions=*/false);
    if (!parsed.is_object()) return texts;
    for (const auto& [key, value] : parsed.items())
        if (value.is_string()) texts.emplace(key, value.get<std::string>());
    return texts;
}

// Built once, on first use, and never changed afterwards, so lookups need no lock.
const std::array<TextMap, LANGUAGES.size()>& tables() {
    // Both tables are parsed on the first lookup in any language, under the thread-safe
    // initialisation of function-local statics.
    static const std::array<TextMap, LANGUAGES.size()> t = [] {
        std::array<TextMap, LANGUAGES.size()> result;
        for (std::size_t i = 0; i < LANGUAGES.size(); ++i)
            result[i] = parse_table(*LANGUAGES[i].json);
        return result;
    }();
    return t;
}

// The current language as an index into LANGUAGES: a reader always sees one whole code.
std::atomic<std::size_t> current_language{0};

// Must name LANGUAGES[0], because current_language starts at index 0.
constexpr std::string_view DEFAULT_LANGUAGE = "nn";

// Category names as the tuning tables spell them (in Nynorsk) and the keys of their display names.
constexpr std::array<std::pair<std::string_view, std::string_view>, 16> CATEGORY_KEYS = {{
    {"Liktemperert", "temp_cat_equal"},
    {"Rein intonasjon", "temp_cat_just"},
    {"Pythagoræisk", "temp_cat_pythagorean"},
    {"Middeltoneart", "temp_cat_meantone"},
    {"Komma-tempereringar", "temp_cat_comma"},
    {"Historiske orgel", "temp_cat_historical_organs"},
    {"Renessanse / Tidleg barokk", "temp_cat_renaissance"},
    {"Bach og samtidige", "temp_cat_bach"},
    {"Schlick-variantar", "temp_cat_schlick"},
    {"Marpurg-system", "temp_cat_marpurg"},
    {"Silbermann og andre", "temp_cat_silbermann"},
    {"Asiatisk", "temp_cat_asian"},
    {"Persisk / Mellomaustleg", "temp_cat_persian"},
    {"Europeisk tradisjonell", "temp_cat_european_traditional"},
    {"Vestlig Klassiske tempereringer", "temp_cat_western_classical"},
    {"Verdensmusikk", "temp_cat_world_music"},
}};

} // namespace

std::string _(std::string_view key) {
    // Relaxed ordering is enough because the index selects immutable tables; it orders nothing
    // else.
    const std::size_t lang = current_language.load(std::memory_order_relaxed);
    const auto& table = tables()[lang];
    const auto it = table.find(key);
    return it != table.end() ? it->second : std::string(key);
}

// An unknown code gives the key, just as a missing key does.
std::string text_in(std::string_view code, std::string_view key) {
    for (std::size_t i = 0; i < LANGUAGES.size(); ++i) {
        if (LANGUAGES[i].code != code) continue;
        const auto& table = tables()[i];
        const auto it = table.find(key);
        return it != table.end() ? it->second : std::string(key);
    }
    return std::string(key);
}

bool set_language(std::string_view code) {
    for (std::size_t i = 0; i < LANGUAGES.size(); ++i) {
        if (LANGUAGES[i].code == code) {
            // An unknown code leaves the current language unchanged and returns false.
            current_language.store(i, std::memory_order_relaxed);
            return true;
        }
    }
    return false;
}

std::string get_language() {
    return std::string(LANGUAGES[current_language.load(std::memory_order_relaxed)].code);
}

// Keyed and sorted by code, so "en" comes before "nn" whatever the order in LANGUAGES.
std::map<std::string, std::string> get_available_languages() {
    std::map<std::string, std::string> result;
    for (const auto& lang : LANGUAGES)
        result.emplace(std::string(lang.code), std::string(lang.display_name));
    return result;
}

std::filesystem::path default_language_file() {
    return home_dir() / ".orlune" / "language.json";
}

void save_language_preference(std::string_view code,
                              const std::optional<std::filesystem::path>& path) noexcept {
    try {
        std::filesystem::path file;
        if (path) {
            file = *path;
        } else {
            file = default_language_file();
            // Only the default location gets its folder created; an explicit path whose folder is
            // missing makes the write throw, which is logged below.
            if (!ensure_dir(file.parent_path())) return;
        }
        write_json_file_atomic(file, Json{{"language", std::string(code)}});
    } catch (const std::exception& e) {
        // Not being able to remember the choice must never disturb the running program.
        log_failure("Orlune", "Saving the language choice", e.what());
    } catch (...) {
        log_failure("Orlune", "Saving the language choice");
    }
}

std::string load_language_preference(const std::optional<std::filesystem::path>& path) {
    try {
        const std::filesystem::path file = path ? *path : default_language_file();
        const auto read = read_json_file(file);
        if (read.status == JsonReadStatus::missing) return std::string(DEFAULT_LANGUAGE);
        if (read.status != JsonReadStatus::ok || !read.value.is_object()) {
            // A file that read as valid JSON but is not an object is treated as damaged, like
            // unreadable or invalid JSON, and renamed aside.
            keep_damaged_file(file,
                              read.status == JsonReadStatus::ok ? "not a JSON object" : read.error);
            return std::string(DEFAULT_LANGUAGE);
        }
        const auto it = read.value.find("language");
        // A file without the member is a valid preference file and is neither warned about nor
        // moved.
        if (it == read.value.end()) return std::string(DEFAULT_LANGUAGE);
        if (!it->is_string()) {
            // A non-string value only logs a warning; the file stays in place.
            log_warning("Orlune", file.filename().string() +
                                      ": \"language\" is not text, using the default language");
            return std::string(DEFAULT_LANGUAGE);
        }
        return it->get<std::string>();
    } catch (...) {
        return std::string(DEFAULT_LANGUAGE);
    }
}

std::string translate_temperament_name(std::string_view name) {
    std::string key = "temp_";
    key += name;
    std::string text = _(key);
    // Relies on _ returning the key on a miss. A table text equal to "temp_" + name is therefore
    // also treated as missing.
    return text == key ? std::string(name) : text;
}

std::string get_category_translation(std::string_view category) {
    for (const auto& [name, key] : CATEGORY_KEYS)
        if (name == category) return _(key);
    // Unknown categories share one fallback text instead of showing the raw name.
    return _("temp_cat_other");
}

std::string
fill_placeholders(std::string text,
                  std::initializer_list<std::pair<std::string_view, std::string_view>> values) {
    // One pass over the text: an inserted value is never scanned again, so a value that itself
    // looks like "{name}" stays as it is.
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t open = text.find('{', pos);
        if (open == std::string::npos) break;
        // Copies the plain text before the brace.
        out.append(text, pos, open - pos);
        const std::size_t close = text.find('}', open + 1);
        bool replaced = false;
        if (close != std::string::npos) {
            // The name is everything up to the next '}', so "{{filename}}" first tries
            // "{filename", fails, keeps one '{', then replaces "{filename}": with filename "f" the
            // result is "{f}".
            const std::string_view name(text.data() + open + 1, close - open - 1);
            for (const auto& [key, value] : values) {
                if (key == name) {
                    out += value;
                    pos = close + 1;
                    replaced = true;
                    break;
                }
            }
        }
        // An unmatched or unknown slot keeps only its '{' and scanning resumes after it. The rest
        // of the slot then comes through as plain text, so "{x}" stays "{x}".
        if (!replaced) {
            out += '{';
            pos = open + 1;
        }
    }
    out.append(text, pos, std::string::npos);
    return out;
}

} // namespace orlune
