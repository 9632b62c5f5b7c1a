#include "engine/engine_api.hpp"

#include "midi/midi_thru.hpp"
#include "tuning/tuning_tables.hpp"

namespace orlune {

EngineApi::EngineApi(Engine& engine, UiSink* window) : engine_(engine), window_(window) {
    restore_default_handlers();
}

void EngineApi::restore_default_handlers() {
    play_reference_note = [this](int note, int duration_ms) {
        return engine_.play_reference_note(note, duration_ms);
    };
    stop_reference_note = [this](int note) { engine_.stop_reference_note(note); };
    get_current_tonic = [this]() -> std::optional<std::string> {
        if (auto t = engine_.get_current_tonic()) return std::string(note_names[*t]);
        return std::nullopt;
    };
    refresh_tuner_grid = nullptr;
}

bool EngineApi::refresh_midi_port_names() {
    return engine_.refresh_midi_port_names();
}
std::vector<std::string> EngineApi::list_midi_inputs() {
    return engine_.list_midi_inputs();
}
std::vector<std::string> EngineApi::list_midi_outputs() {
    return engine_.list_midi_outputs();
}
std::vector<std::string> EngineApi::get_active_midi_inputs() {
    return engine_.get_active_midi_inputs();
}
std::vector<std::string> EngineApi::get_active_midi_outputs() {
    return engine_.get_active_midi_outputs();
}
PortResult EngineApi::connect_in(const std::string& name) {
    return engine_.connect_in(name);
}
PortResult EngineApi::connect_out(const std::string& name) {
    return engine_.connect_out(name);
}
PortResult EngineApi::disconnect_in(const std::string& name) {
    return engine_.disconnect_in(name);
}
PortResult EngineApi::disconnect_out(const std::string& name) {
    return engine_.disconnect_out(name);
}

double EngineApi::get_a4() {
    return engine_.get_a4();
}
void EngineApi::set_a4_and_shift(double hz) {
    engine_.set_a4_and_shift(hz, window_);
}
double EngineApi::get_global_offset_cents() {
    return engine_.get_global_offset_cents();
}

std::array<double, 12> EngineApi::get_current_targets() {
    return engine_.get_current_targets_for_gui();
}
double EngineApi::get_temperament_cents_for_midi(int note) {
    return engine_.get_temperament_cents_for_midi(note);
}
void EngineApi::apply_custom_intervals(const std::array<double, 12>& values) {
    engine_.apply_custom_intervals(values, window_);
}
void EngineApi::apply_custom_intervals_realtime(const std::array<double, 12>& values) {
    engine_.apply_custom_intervals_realtime(values);
}
void EngineApi::activate_custom_mode() {
    engine_.activate_custom_mode(window_);
}
void EngineApi::reset_custom_intervals() {
    engine_.reset_custom_intervals(window_);
}
void EngineApi::temper_intervals_12tet() {
    engine_.temper_intervals_12tet(window_);
}
void EngineApi::select_temperament(const std::string& name) {
    engine_.select_temperament(name, window_);
}
void EngineApi::select_world_temperament(const std::string& name) {
    engine_.select_world_temperament(name, window_);
}
void EngineApi::activate_tavren_auto() {
    engine_.activate_tavren_auto(window_);
}
void EngineApi::activate_mild_consonance() {
    engine_.activate_mild_consonance(window_);
}
void EngineApi::activate_strict_consonance() {
    engine_.activate_strict_consonance(window_);
}
void EngineApi::on_tonic_changed(std::optional<std::string> tonic) {
    engine_.on_tonic_changed_with_pitch_field_update(std::move(tonic), window_);
}
void EngineApi::recalculate_tonal_center(const std::string& tonic) {
    engine_.recalculate_tonal_center(tonic, window_);
}
std::optional<std::array<double, 12>> EngineApi::get_auto_mode_offsets() {
    return engine_.get_auto_mode_offsets();
}
void EngineApi::on_mode_changed(const std::string& name) {
    engine_.set_mode_name(name, window_);
}
void EngineApi::update_mode_label() {
    if (window_) window_->refresh_mode_label();
}
void EngineApi::set_loaded_tuning_name(std::optional<std::string> name) {
    engine_.set_loaded_tuning_name(std::move(name), window_);
}
bool EngineApi::is_custom_mode() {
    return engine_.is_custom_mode();
}
void EngineApi::retune_active_notes(UiSink* window) {
    engine_.retune_active_notes(window);
}

void EngineApi::toggle_glide(bool on) {
    engine_.toggle_glide_and_save(on);
}
void EngineApi::update_glide_time(double ms) {
    engine_.update_glide_time_and_save(ms);
}
void EngineApi::set_snap_back(bool on) {
    engine_.set_snap_back_and_save(on);
}
void EngineApi::toggle_lock_bass(bool on) {
    engine_.toggle_lock_bass_and_save(on);
}
void EngineApi::set_midi_thru(bool on) {
    set_thru_enabled(on);
}

void EngineApi::start_midi_learn(nlohmann::ordered_json action) {
    engine_.start_midi_learn(std::move(action));
}
std::string EngineApi::get_midi_learn_status() {
    return engine_.get_midi_learn_status();
}

double EngineApi::get_ref_freq_for_midi(int note) {
    return engine_.ref_freq_for_midi(note);
}
void EngineApi::update_reference_pitches() {
    engine_.update_reference_pitches();
}

void EngineApi::analyze_file(const std::filesystem::path& path, Engine::AnalysisDone on_done) {
    engine_.analyze_file_async(path, window_, std::move(on_done));
}

void EngineApi::apply_temper_profile_to_runtime(const TemperamentProfile& profile,
                                                std::optional<std::string> file_name) {
    engine_.apply_temper_profile_to_runtime(profile, window_, std::move(file_name));
}

} // namespace orlune
