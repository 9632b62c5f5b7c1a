// What the window may ask of the engine: one method per operation it uses, each with the
// thread rule of the engine method behind it (the window calls them all on the UI thread).
// This is the window's only door to the engine: nothing under src/gui but the session wiring
// sees the Engine itself, so this header does not include it.
// Operations that the tuner window takes over while it is open (reference notes, the tonic,
// its grid refresh) are swappable handlers; an empty handler does nothing.
#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "audio/temper_analyzer.hpp"
#include "engine/sounding_a.hpp"
#include "engine/ui_events.hpp"
#include "midi/midi_ports.hpp"

namespace orlune {

class Engine;
struct ScaleTuning;

// What the mode line at the top of the window is made from; read at one moment from the
// engine's snapshots.
struct ModeLabelInputs {
    bool consonance = false;       // a consonance mode is active
    bool strict = true;            // strict rather than mild (strict when never set)
    bool custom_intervals = false; // a fixed mode
    bool scale_mode = false;       // the fixed mode of a Scala scale (mode_name: its label)
    std::string mode_name;
    bool analyzed_active = false;
    std::optional<std::string> analyzed_filename;
    std::optional<std::string> loaded_preset_name;
    std::optional<std::string> tonic;         // note name as stored
    std::optional<std::string> relay_field;   // display name of the relay's active field
    std::optional<std::string> current_field; // table name of the engine's Tavren pitch field
};

class EngineApi {
public:
    // The window given here receives the window steps of the operations (may be null).
    EngineApi(Engine& engine, UiSink* window);
    virtual ~EngineApi() = default;

    // ports
    // Asks the MIDI system for its port names now, so that the lists below show a device
    // plugged in a moment ago; false when the system could not be asked.
    virtual bool refresh_midi_port_names();
    virtual std::vector<std::string> list_midi_inputs();
    virtual std::vector<std::string> list_midi_outputs();
    virtual std::vector<std::string> get_active_midi_inputs();
    virtual std::vector<std::string> get_active_midi_outputs();
    // Ports the user chose that are not open (gone from the system, or not there since the
    // start): still chosen, and opened again when the system offers them.
    virtual std::vector<std::string> get_absent_midi_inputs();
    virtual std::vector<std::string> get_absent_midi_outputs();
    virtual PortResult connect_in(const std::string& name);
    virtual PortResult connect_out(const std::string& name);
    virtual PortResult disconnect_in(const std::string& name);
    virtual PortResult disconnect_out(const std::string& name);
    // The program's own ports: the recorded setting, whether the MIDI system can make them,
    // the switch (returns at once; the outcome arrives as a status text), and the names other
    // programs see for them (empty while they are not open).
    virtual bool virtual_ports_enabled();
    virtual bool virtual_ports_supported();
    virtual void set_virtual_ports(bool on);
    virtual MidiPorts::OwnPortNames virtual_port_names();
    // What an output speaks: MPE (the default) or MTS. The choice is recorded whether or not
    // the output is open; an open one is switched by the MIDI worker (its notes end first) and
    // the window hears of it in its status line.
    virtual OutputProtocol output_protocol(const std::string& name);
    virtual void set_output_protocol(const std::string& name, OutputProtocol protocol);

    // Stops every note and resets the synthesisers; returns at once (the MIDI worker runs it
    // and tells the window in its status line).
    virtual void panic();

    // reference pitch
    virtual double get_a4();
    double get_a4_hz() { return get_a4(); }
    virtual void set_a4_and_shift(double hz);
    virtual double get_global_offset_cents();
    // What key A4 sounds at in the tuning in force (A4 itself is the grid's reference).
    virtual SoundingA sounding_a();

    // targets and modes
    virtual std::array<double, 12> get_current_targets();
    virtual double get_temperament_cents_for_midi(int note);
    virtual void apply_custom_intervals(const std::array<double, 12>& values);
    virtual void apply_custom_intervals_realtime(const std::array<double, 12>& values);
    virtual void activate_custom_mode();
    virtual void reset_custom_intervals();
    virtual void temper_intervals_12tet();
    virtual void select_temperament(const std::string& name);
    virtual void select_world_temperament(const std::string& name);
    virtual void activate_tavren_auto();
    virtual void activate_mild_consonance();
    virtual void activate_strict_consonance();
    virtual std::optional<std::array<double, 12>> get_auto_mode_offsets();
    virtual void on_mode_changed(const std::string& name);
    // The tonic chosen in the window (already stored by it); none or "-" clears.
    virtual void on_tonic_changed(std::optional<std::string> tonic);
    virtual void recalculate_tonal_center(const std::string& tonic);
    virtual void update_mode_label();
    virtual void set_loaded_tuning_name(std::optional<std::string> name);
    virtual bool is_custom_mode();
    virtual void retune_active_notes(UiSink* window);
    // Scala files: a scale loaded from its .scl (and .kbm), true for the scale mode (throws
    // ScalaError with the file's message); the current tuning written as .scl (and .kbm;
    // throws std::runtime_error naming the file that could not be written).
    virtual bool load_scala_files(const std::filesystem::path& scl,
                                  const std::optional<std::filesystem::path>& kbm);
    virtual void export_scala_files(const std::filesystem::path& scl,
                                    const std::optional<std::filesystem::path>& kbm);
    virtual bool scale_mode_active();
    // In the scale mode, the keys that sound (the tuner searches them all); empty otherwise.
    virtual std::vector<int> scale_mode_keys();
    // The scale of the scale mode (its table and how the window reads its keys); null in every
    // other mode. Any thread: a snapshot.
    virtual std::shared_ptr<const ScaleTuning> active_scale();
    // The active mode's name ("" before any was chosen).
    virtual std::string mode_name();
    // Any thread: every source is a snapshot or locked.
    virtual ModeLabelInputs mode_label_inputs();
    // The tonic as a pitch class for the step labels and the retuning (none: absolute classes).
    virtual void set_current_tonic(std::optional<int> pitch_class);
    // No tonic: the engine forgets it and last_tuning.json is rewritten without one.
    virtual void clear_tonic();

    // glides and thru
    virtual void toggle_glide(bool on);
    virtual void update_glide_time(double ms);
    virtual void set_snap_back(bool on);
    virtual void toggle_lock_bass(bool on);
    virtual void set_midi_thru(bool on);
    virtual bool midi_thru();
    virtual bool glide_enabled();
    virtual double glide_time_ms();

    // reference frequencies and notes
    virtual double get_ref_freq_for_midi(int note);
    virtual void update_reference_pitches();
    // The tuner's piano roll: a pressed key strikes its note again; the tuner window ends them
    // all when it goes.
    virtual bool play_tuner_reference_note(int note, int duration_ms);
    virtual void stop_tuner_reference_note(int note);
    virtual void stop_tuner_reference_notes();
    virtual bool tuner_reference_note_sounding(int note);

    // audio-file analysis: returns at once; on success the profile is in force and on_done
    // runs on the UI thread, a failure reaches the window as "analysis_done"
    using AnalysisDone =
        std::function<void(const TemperamentProfile&, const std::filesystem::path&)>;
    virtual void analyze_file(const std::filesystem::path& path, AnalysisDone on_done);
    virtual void apply_temper_profile_to_runtime(const TemperamentProfile& profile,
                                                 std::optional<std::string> file_name);

    // learn: the next MIDI message is bound to the action
    virtual void start_midi_learn(nlohmann::ordered_json action);
    virtual std::string get_midi_learn_status();
    // The binding dialog's file operations; each throws with the reason when it fails.
    virtual void delete_all_bindings();
    virtual void save_bindings_to(const std::filesystem::path& path);
    virtual void load_bindings_from(const std::filesystem::path& path);

    // The folder of the user's files (tunings/, midi_binding_presets/, the settings).
    virtual std::filesystem::path data_dir();

    // Swappable handlers (the tuner window installs its own while it is open).
    // True when the note sounds afterwards (a refused note is not shown as sounding).
    std::function<bool(int note, int duration_ms)> play_reference_note;
    std::function<void(int note)> stop_reference_note;
    std::function<std::optional<std::string>()> get_current_tonic;
    std::function<void()> refresh_tuner_grid;

    // Restores the engine's own handlers (the tuner window closed).
    void restore_default_handlers();

private:
    Engine& engine_;
    UiSink* window_;
};

} // namespace orlune
