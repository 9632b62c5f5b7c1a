/*
 * Forwards requests from the user interface to an Engine and hands the stored UiSink pointer to
 * the calls that change tuning, so the engine can update the window. Most methods simply pass
 * through. A few build their result here: scale_mode_keys scans the MIDI key range,
 * mode_label_inputs gathers tuning state into one struct, and clear_tonic rewrites the cached
 * last-tuning record. The reference-note, tonic and tuner-grid callbacks are public function
 * members that restore_default_handlers fills in, so callers can swap them out and later put back
 * the engine-backed versions. window_ may be null; in this file only update_mode_label checks it,
 * and the other methods pass it on unchecked.
 */
#include "engine/engine_api.hpp"

#include "engine/engine.hpp"
#include "engine/scala_export.hpp"
#include "midi/midi_thru.hpp"
#include "tuning/tavren_tables.hpp"
#include "tuning/tuning_tables.hpp"

namespace orlune {

// The engine is held by reference, so it must outlive this object. The default handlers are
// installed here so the callback members can be used before any caller replaces them.
EngineApi::EngineApi(Engine& engine, UiSink* window) : engine_(engine), window_(window) {
    restore_default_handlers();
}

// Each lambda captures this, so calling a handler after this object is destroyed would use a dead
// object. refresh_tuner_grid has no default and is set to null, so callers must test it before
// calling it.
void EngineApi::restore_default_handlers() {
    // Unlike the tuner methods further down, these calls pass no ReferenceNoteOwner argument.
    play_reference_note = [this](int note, int duration_ms) {
        return engine_.play_reference_note(note, duration_ms);
    };
    stop_reference_note = [this](int note) { engine_.stop_reference_note(note); };
    get_current_tonic = [this]() -> std::optional<std::string> {
        // The tonic pitch class indexes note_names directly, so it must lie within that table; for
        // example, tonic 9 gives the name at index 9. A missing tonic becomes nullopt, not an
        // empty string.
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
// Absent ports come straight from the port manager's lost lists rather than through an Engine
// wrapper like the other listings.
std::vector<std::string> EngineApi::get_absent_midi_inputs() {
    return engine_.ports().lost_inputs();
}
std::vector<std::string> EngineApi::get_absent_midi_outputs() {
    return engine_.ports().lost_outputs();
}
PortResult EngineApi::connect_in(const std::string& name) {
    return engine_.connect_in(name);
}
PortResult EngineApi::connect_out(const std::string& name) {
    return engine_.connect_out(name);
}
// This only requests a panic; the engine carries it out.
void EngineApi::panic() {
    engine_.request_panic();
}

PortResult EngineApi::disconnect_in(const std::string& name) {
    return engine_.disconnect_in(name);
}
PortResult EngineApi::disconnect_out(const std::string& name) {
    return engine_.disconnect_out(name);
}
OutputProtocol EngineApi::output_protocol(const std::string& name) {
    return engine_.output_protocol(name);
}
void EngineApi::set_output_protocol(const std::string& name, OutputProtocol protocol) {
    engine_.set_output_protocol(name, protocol);
}
bool EngineApi::virtual_ports_enabled() {
    return engine_.virtual_ports_enabled();
}
bool EngineApi::virtual_ports_supported() {
    return engine_.virtual_ports_supported();
}
void EngineApi::set_virtual_ports(bool on) {
    engine_.set_virtual_ports(on);
}
MidiPorts::OwnPortNames EngineApi::virtual_port_names() {
    return engine_.virtual_port_names();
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

SoundingA EngineApi::sounding_a() {
    return engine_.sounding_a();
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
// No window is passed here, unlike apply_custom_intervals, so this path gives the engine no UI
// sink to update.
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
// Returns the engine's success flag. kbm is optional and is forwarded as given.
bool EngineApi::load_scala_files(const std::filesystem::path& scl,
                                 const std::optional<std::filesystem::path>& kbm) {
    return engine_.load_scale_files(scl, kbm, window_);
}
void EngineApi::export_scala_files(const std::filesystem::path& scl,
                                   const std::optional<std::filesystem::path>& kbm) {
    // Export goes through a free function that reads the whole engine. It returns nothing, so this
    // method reports no failure to its caller.
    write_scala_files(engine_, scl, kbm);
}
// Scale mode means the engine has a non-null active scale.
bool EngineApi::scale_mode_active() {
    return engine_.active_scale() != nullptr;
}
std::shared_ptr<const ScaleTuning> EngineApi::active_scale() {
    return engine_.active_scale();
}
// Returns an empty list when no scale is loaded. Otherwise it tests every MIDI key from 0 to 127
// and keeps, in ascending order, those for which fixed_key_cents yields a value; for example, if
// only keys 60 and 64 yield one, the result is {60, 64}.
std::vector<int> EngineApi::scale_mode_keys() {
    const auto t = engine_.tuning();
    std::vector<int> keys;
    if (!t->scale) return keys;
    for (int key = 0; key < 128; ++key)
        if (fixed_key_cents(*t, key)) keys.push_back(key);
    return keys;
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
// Takes its own window argument instead of window_, so the caller chooses the sink, which may be
// null.
void EngineApi::retune_active_notes(UiSink* window) {
    engine_.retune_active_notes(window);
}
std::string EngineApi::mode_name() {
    return engine_.tuning()->mode_name;
}
// All tuning fields come from a single tuning() call. The relay field and the current field are
// fetched from the engine separately and stay unset when absent.
ModeLabelInputs EngineApi::mode_label_inputs() {
    const auto t = engine_.tuning();
    ModeLabelInputs in;
    in.consonance = t->is_consonance();
    // strict is true only for strict_consonance, while consonance is true for any mode that
    // is_consonance() accepts.
    in.strict = t->mode == TuningMode::strict_consonance;
    in.custom_intervals = t->is_fixed();
    in.scale_mode = t->scale != nullptr;
    in.mode_name = t->mode_name;
    in.analyzed_active = t->analyzed_active;
    in.analyzed_filename = t->analyzed_filename;
    in.loaded_preset_name = t->last_loaded_tuning_name;
    if (t->tonic) in.tonic = std::string(note_names[static_cast<std::size_t>(*t->tonic)]);
    // A relay field is set only when the relay system exists and also has an active field.
    if (FieldRelaySystem* relay = engine_.relay_system())
        if (auto field = relay->get_active_field())
            in.relay_field = std::string(pitch_field_display_name(*field));
    if (const auto field = engine_.tavren_field())
        in.current_field = std::string(pitch_field_table_name(*field));
    return in;
}
void EngineApi::set_current_tonic(std::optional<int> pitch_class) {
    engine_.set_current_tonic(pitch_class);
}
// Clears the live tonic and then rewrites the cached last-tuning record without a tonic, so a
// restored tuning does not bring it back. With no cached record, only the live tonic is cleared.
void EngineApi::clear_tonic() {
    engine_.set_current_tonic(std::nullopt);
    auto record = engine_.prefs().get_cached_last_tuning();
    if (!record) return;
    LastTuningSave save = tuning_of(*record);
    save.tonic.reset();
    // An empty mode is replaced by MODE_CUSTOM, so the saved record always carries a mode name.
    if (save.mode.empty()) save.mode = MODE_CUSTOM;
    engine_.prefs().save_last_tuning(save); // a failed write is logged there
}

// These _and_save calls pass the change to engine methods that also save it.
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
    engine_.set_thru_enabled(on);
}
bool EngineApi::midi_thru() {
    return engine_.thru_enabled();
}
bool EngineApi::glide_enabled() {
    return engine_.glide_enabled();
}
double EngineApi::glide_time_ms() {
    return engine_.glide_time_ms();
}

void EngineApi::start_midi_learn(nlohmann::ordered_json action) {
    engine_.start_midi_learn(std::move(action));
}
std::string EngineApi::get_midi_learn_status() {
    return engine_.get_midi_learn_status();
}
// The bindings are cleared in memory first and then saved, so the empty set replaces what is
// stored on disk.
void EngineApi::delete_all_bindings() {
    engine_.bindings().clear_all();
    engine_.bindings().save_to_disk();
}
void EngineApi::save_bindings_to(const std::filesystem::path& path) {
    engine_.bindings().save_bindings_to(path);
}
void EngineApi::load_bindings_from(const std::filesystem::path& path) {
    engine_.bindings().load_bindings_from(path);
}
std::filesystem::path EngineApi::data_dir() {
    return engine_.data_dir();
}

double EngineApi::get_ref_freq_for_midi(int note) {
    return engine_.ref_freq_for_midi(note);
}
void EngineApi::update_reference_pitches() {
    engine_.update_reference_pitches();
}
// The tuner variants tag notes with ReferenceNoteOwner::tuner, so the tuner can stop and query its
// own notes apart from the default handlers.
bool EngineApi::play_tuner_reference_note(int note, int duration_ms) {
    return engine_.play_reference_note(note, duration_ms, ReferenceNoteOwner::tuner);
}
void EngineApi::stop_tuner_reference_note(int note) {
    engine_.stop_reference_note(note, ReferenceNoteOwner::tuner);
}
// Stops every reference note owned by the tuner, whichever key it is on.
void EngineApi::stop_tuner_reference_notes() {
    engine_.stop_reference_notes(ReferenceNoteOwner::tuner);
}
bool EngineApi::tuner_reference_note_sounding(int note) {
    return engine_.reference_notes().is_sounding(note, ReferenceNoteOwner::tuner);
}

// The analysis runs asynchronously. on_done is moved into the engine, and this call does not wait
// for the result.
void EngineApi::analyze_file(const std::filesystem::path& path, AnalysisDone on_done) {
    engine_.analyze_file_async(path, window_, std::move(on_done));
}

// The optional file name is forwarded together with window_, so the engine can update the window
// when it applies the profile.
void EngineApi::apply_temper_profile_to_runtime(const TemperamentProfile& profile,
                                                std::optional<std::string> file_name) {
    engine_.apply_temper_profile_to_runtime(profile, window_, std::move(file_name));
}

} // namespace orlune
