// The engine's side of start-up: saved settings, the restore of the previous run's mode, and
// the reconnection of the saved ports.
#include <cmath>

#include "core/log.hpp"
#include "engine/engine.hpp"
#include "tuning/temperament_library.hpp"
#include "tuning/tuning_tables.hpp"

namespace orlune {

void Engine::apply_saved_settings() {
    auto record = prefs_.load_last_tuning();
    if (!record) return;
    glide_enabled_.store(record->glide_enabled_or_default());
    glide_time_ms_.store(record->glide_time_or_default() * 1000.0);
    lock_lowest_bass_.store(record->lock_lowest_bass_or_default());
    snap_back_enabled_.store(record->snap_back_or_default());
}

void Engine::restore_last_mode(UiSink* window) {
    auto record = prefs_.get_cached_last_tuning();
    if (!record) {
        // First run: equal temperament in the fixed mode, glides off.
        enter_fixed_mode(EQUAL_TARGETS, window);
        set_mode_name(std::string(MODE_CUSTOM), window);
        return;
    }
    try {
        const std::string& mode = record->mode;
        if (record->a4_hz != MIDI_DEFAULT_A4_HZ)
            update_tuning([&](TuningSnapshot& t) { t.a4_hz = record->a4_hz; });
        std::optional<int> tonic;
        if (record->tonic) tonic = pitch_class_from_name(*record->tonic);
        set_current_tonic(tonic);

        if (mode == MODE_TAVREN || mode == MODE_MILD_CONSONANCE || mode == MODE_STRICT_CONSONANCE) {
            if (mode == MODE_TAVREN)
                activate_tavren_auto(nullptr, /*preserve_tonic=*/true, /*skip_save=*/true);
            else if (mode == MODE_MILD_CONSONANCE)
                activate_mild_consonance(nullptr, /*skip_save=*/true);
            else
                activate_strict_consonance(nullptr, /*skip_save=*/true);
            // The activation switches glides on; a restart keeps the setting that was saved.
            glide_enabled_.store(record->glide_enabled_or_default());
        } else if (record->scale) {
            enter_scale_mode(std::make_shared<const ScaleTuning>(scale_from_saved(*record->scale)),
                             window, /*skip_save=*/true);
        } else if (record->scale_invalid) {
            throw std::runtime_error("the stored scale is damaged");
        } else if (record->custom_intervals) {
            restore_fixed_mode(*record->custom_intervals,
                               find_world_temperament(mode) ? TuningMode::world : TuningMode::fixed,
                               mode, record->preset_name, window);
        } else if (record->custom_intervals_invalid) {
            throw std::runtime_error("custom_intervals is damaged");
        } else if (auto targets = find_temperament(mode)) {
            // A record naming a temperament without its intervals (written by hand or by an
            // older version) still means that temperament.
            restore_fixed_mode(*targets, TuningMode::fixed, mode, record->preset_name, window);
        } else if (auto world = find_world_temperament(mode)) {
            restore_fixed_mode(*world, TuningMode::world, mode, record->preset_name, window);
        } else {
            temper_intervals_12tet(nullptr);
            set_mode_name(mode, window);
        }
    } catch (const std::exception& e) {
        log_warning("Orlune",
                    std::string("Could not restore the last mode, using 12-TET: ") + e.what());
        temper_intervals_12tet(nullptr);
        set_mode_name(std::string(MODE_CUSTOM), window);
    }
}

// The saved intervals in the fixed mode under the saved mode name and preset name. The record
// is written again whole (a hand-written one gains its intervals), never under another name, so
// every later restart finds the same mode.
void Engine::restore_fixed_mode(const std::array<double, 12>& targets, TuningMode kind,
                                const std::string& mode, std::optional<std::string> preset_name,
                                UiSink* window) {
    for (double v : targets)
        if (!std::isfinite(v)) throw std::runtime_error("custom_intervals is damaged");
    enter_fixed_mode(targets, nullptr, kind);
    set_mode_name(mode, window);
    if (preset_name) set_loaded_tuning_name(preset_name, window);
    save_last_tuning_now(mode, targets, std::move(preset_name));
}

void Engine::queue_saved_ports() {
    for (const auto& name : ports_->saved_active_inputs())
        connect_in(name);
    for (const auto& name : ports_->saved_active_outputs())
        connect_out(name);
}

void Engine::queue_saved_virtual_ports() {
    if (ports_->virtual_ports_enabled()) enqueue(Command::virtual_on, {});
}

} // namespace orlune

namespace orlune {

void Engine::apply_start_choices(const StartChoices& choices, UiSink* window) {
    // The order of a player in the window: the temperament (or scale), then its tonic, then the
    // pitch.
    if (const auto& t = choices.temperament) {
        using Kind = StartTemperament::Kind;
        switch (t->kind) {
        case Kind::library: select_temperament(t->name, window); break;
        case Kind::world: select_world_temperament(t->name, window); break;
        case Kind::tavren: activate_tavren_auto(window); break;
        case Kind::mild_consonance: activate_mild_consonance(window); break;
        case Kind::strict_consonance: activate_strict_consonance(window); break;
        case Kind::custom: activate_custom_mode(window); break;
        }
        log_info("Orlune", "Start-up temperament from the command line: " + tuning()->mode_name);
    }
    if (const auto& s = choices.scale) {
        run_logged("Orlune", "Loading the scale from the command line", [&] {
            load_scale(make_scale_tuning(s->scale, s->mapping, s->scl_name, s->kbm_name, get_a4()),
                       window);
        });
        log_info("Orlune", "Start-up scale from the command line: " + tuning()->mode_name);
    }
    if (choices.tonic) {
        const int pc = pitch_class_of(*choices.tonic);
        const std::string name(note_names[static_cast<std::size_t>(pc)]);
        set_current_tonic(pc);
        on_tonic_changed_with_pitch_field_update(name, window);
        if (window) window->post(UiTonic{});
    }
    if (choices.a4_hz) set_a4_and_shift(*choices.a4_hz, window);
}

std::optional<std::string> Engine::start_choices_refusal(const StartChoices& choices) const {
    // A temperament or a scale from the command line replaces the restored tuning first (the
    // command line refuses a tonic with a scale that runs as the scale mode itself).
    if (!choices.tonic || choices.temperament || choices.scale) return std::nullopt;
    const auto scale = active_scale();
    if (!scale) return std::nullopt;
    return "--tonic cannot be used with the scale mode of the last run (\"" + scale->label() +
           "\"): the scale gives every key its pitch. Give --temperament or a twelve-note "
           "--scl with it.";
}

void Engine::queue_start_ports(const StartChoices& choices) {
    if (choices.inputs) ports_->forget_saved(MidiPorts::PortKind::input);
    if (choices.outputs) ports_->forget_saved(MidiPorts::PortKind::output);
    for (const auto& name : choices.inputs ? *choices.inputs : ports_->saved_active_inputs())
        connect_in(name);
    if (choices.outputs && choices.protocol)
        for (const auto& name : *choices.outputs)
            ports_->set_output_protocol(name, *choices.protocol);
    for (const auto& name : choices.outputs ? *choices.outputs : ports_->saved_active_outputs())
        connect_out(name);
    if (choices.virtual_ports)
        set_virtual_ports(true);
    else
        queue_saved_virtual_ports();
}

} // namespace orlune
