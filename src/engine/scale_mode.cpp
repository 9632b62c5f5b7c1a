// Scala scales: a twelve-note scale becomes the interval targets, any other scale runs as the
// scale mode (a fixed mode whose keys come from the scale's table).
#include <cmath>

#include "core/log.hpp"
#include "engine/engine.hpp"
#include "tuning/tuning_tables.hpp"

namespace orlune {

SavedScale saved_scale(const ScaleTuning& scale) {
    SavedScale s;
    s.scl_name = scale.scl_name;
    s.scl = write_scl(scale.scale, scale.scl_name);
    if (scale.mapping) {
        s.kbm_name = scale.kbm_name;
        s.kbm = write_kbm(*scale.mapping, scale.kbm_name);
    }
    s.load_a4_hz = scale.load_a4_hz;
    return s;
}

ScaleTuning scale_from_saved(const SavedScale& saved) {
    std::optional<KeyboardMapping> mapping;
    if (saved.kbm) mapping = parse_kbm(*saved.kbm, saved.kbm_name);
    return make_scale_tuning(parse_scl(saved.scl, saved.scl_name), std::move(mapping),
                             saved.scl_name, saved.kbm_name, saved.load_a4_hz);
}

bool Engine::load_scale_files(const std::filesystem::path& scl,
                              const std::optional<std::filesystem::path>& kbm, UiSink* window) {
    ScalaScale scale = read_scl_file(scl);
    std::optional<KeyboardMapping> mapping;
    if (kbm) mapping = read_kbm_file(*kbm);
    return load_scale(make_scale_tuning(std::move(scale), std::move(mapping),
                                        scl.filename().string(),
                                        kbm ? kbm->filename().string() : std::string(), get_a4()),
                      window);
}

bool Engine::load_scale(ScaleTuning scale, UiSink* window, bool skip_save) {
    // The key table is relative to equal temperament at the A4 in force; a scale restored from
    // last_tuning.json brings the A4 it was loaded at, which gives the same table.
    const std::string label = scale.label();
    if (const auto targets = twelve_tone_targets(scale)) {
        // Degree 0 is the tonic; A4 moves by degree 0's deviation so that it sounds where the
        // mapping puts it (every other key follows from the targets).
        const int key = degree_zero_key(scale);
        const auto deviation = scale.key_cents[static_cast<std::size_t>(key)];
        const double a4 = get_a4() * std::exp2(deviation.value_or(0.0) / 1200.0);
        if (deviation && a4 >= A4_MIN_HZ && a4 <= A4_MAX_HZ) {
            const int tonic = pitch_class_of(key);
            set_current_tonic(tonic);
            enter_fixed_mode(*targets, window);
            shift_to_a4(a4, window);
            set_mode_name(label, window);
            if (window) {
                window->sync_tonic_display();
                window->post(UiTonic{});
            }
            retune_active_notes(window);
            if (!skip_save) save_last_tuning_now(label, *targets);
            log_info("Scala", "Loaded " + scale.scl_name + " as the interval targets");
            return false;
        }
    }

    enter_scale_mode(std::make_shared<const ScaleTuning>(std::move(scale)), window, skip_save);
    return true;
}

void Engine::enter_scale_mode(std::shared_ptr<const ScaleTuning> shared, UiSink* window,
                              bool skip_save) {
    const std::string label = shared->label();
    const std::array<double, 12> targets = tuning()->custom_targets;
    enter_fixed_mode(targets, window, TuningMode::scale);
    update_tuning([&](TuningSnapshot& t) { t.scale = shared; });
    set_mode_name(label, window);
    if (window) window->post(UiTonic{});
    retune_active_notes(window);
    if (window && window->has_keyboard_view()) update_active_note_colors_after_a4_change(window);
    if (!skip_save) save_last_tuning_now(label, targets);
    log_info("Scala", "Loaded " + shared->scl_name + " as the scale mode (" +
                          std::to_string(shared->scale.cents.size()) + " notes)");
}

} // namespace orlune
