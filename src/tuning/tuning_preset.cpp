#include "tuning/tuning_preset.hpp"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

#include "core/constants.hpp"
#include "core/data_file.hpp"
#include "core/i18n.hpp"

namespace orlune {

TuningPreset parse_tuning_preset(const nlohmann::json& value) {
    if (!value.is_object() || !value.contains("targets_cents"))
        throw std::invalid_argument(_(PRESET_NO_TARGETS));
    const auto& list = value["targets_cents"];
    const auto wrong = std::invalid_argument(_(PRESET_NOT_TWELVE));
    if (!list.is_array() || list.size() != 12) throw wrong;
    TuningPreset preset;
    for (std::size_t i = 0; i < 12; ++i) {
        // is_number() is false for booleans, which nlohmann would otherwise convert to 0 or 1.
        if (!list[i].is_number()) throw wrong;
        const double v = list[i].get<double>();
        if (!std::isfinite(v)) throw wrong;
        if (std::abs(v) > MAX_TUNING_PRESET_CENTS)
            throw std::invalid_argument(_(PRESET_CENTS_OUT_OF_RANGE));
        preset.targets_cents[i] = v;
    }
    if (auto it = value.find("a4_hz"); it != value.end() && it->is_number()) {
        const double hz = it->get<double>();
        // Refused rather than clamped: a file that says 4400 Hz was not meant as 500.
        if (!std::isfinite(hz) || hz < A4_MIN_HZ || hz > A4_MAX_HZ)
            throw std::invalid_argument(_(PRESET_A4_OUT_OF_RANGE));
        preset.a4_hz = hz;
    }
    if (auto it = value.find("mode_name"); it != value.end() && it->is_string()) {
        auto name = it->get<std::string>();
        if (name.size() > MAX_TUNING_PRESET_NAME_BYTES)
            throw std::invalid_argument(_(PRESET_NAME_TOO_LONG));
        if (!name.empty()) preset.mode_name = std::move(name);
    }
    return preset;
}

TuningPreset read_tuning_preset(const std::filesystem::path& path) {
    const FileReadResult file = read_regular_file(path, MAX_TUNING_PRESET_BYTES);
    // Whatever makes the file unusable marks it, so that saving a tuning under its name moves
    // the user's file aside instead of replacing it.
    const auto refuse = [&](const char* key) {
        mark_damaged(path);
        throw std::runtime_error(fill_placeholders(_(key), {{"path", path.string()}}));
    };
    switch (file.status) {
    case FileReadStatus::ok: break;
    case FileReadStatus::missing:
    case FileReadStatus::unreadable:
        throw std::runtime_error(fill_placeholders(
            _("preset_unreadable"), {{"path", path.string()}, {"error", file.error}}));
    case FileReadStatus::not_regular: refuse("preset_not_regular"); break;
    case FileReadStatus::too_large: refuse("preset_too_large"); break;
    }
    const std::string_view text = without_utf8_bom(file.text);
    if (text.empty()) refuse("preset_empty");
    // No exceptions from the parser: a discarded value means the text is not JSON.
    const auto value = nlohmann::json::parse(text, nullptr, false);
    if (value.is_discarded()) refuse("preset_not_json");
    try {
        return parse_tuning_preset(value);
    } catch (const std::invalid_argument&) {
        mark_damaged(path);
        throw;
    }
}

std::vector<UserTuning> list_user_tunings(const std::filesystem::path& folder) {
    std::vector<UserTuning> out;
    std::error_code ec;
    const auto base = std::filesystem::weakly_canonical(folder, ec);
    if (ec || !std::filesystem::is_directory(base, ec)) return out;
    std::filesystem::directory_iterator it(base, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        const auto& entry = it->path();
        if (entry.extension() != ".json") continue;
        // A link that leads out of the folder is not one of the user's tunings.
        std::error_code ec2;
        const auto target = std::filesystem::weakly_canonical(entry, ec2);
        if (ec2 || target.parent_path() != base || !std::filesystem::is_regular_file(target, ec2))
            continue;
        try {
            read_tuning_preset(target);
        } catch (const std::exception&) {
            continue;
        }
        out.push_back({entry.stem().string(), entry});
    }
    std::sort(out.begin(), out.end(),
              [](const UserTuning& a, const UserTuning& b) { return a.name < b.name; });
    return out;
}

} // namespace orlune
