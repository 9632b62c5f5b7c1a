// The engine: the state every other part reads (sounding notes, pedal, mode copies, settings),
// the MIDI worker that turns incoming notes into retuned MPE notes, the port commands queued by
// the window, glides, and start-up and shutdown. One instance per process.
//
// Threads: the UI thread (or main thread of the headless program) calls the operations marked
// "UI thread"; the MIDI worker runs the worker procedures; the glide ticker sends bends. Lock
// order: engine lock, then the port manager's lock; no engine lock is held while posting to
// the window or calling a listener.
#pragma once

#include <array>
#include <atomic>
#include <bitset>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "adaptive/adaptive_tuner.hpp"
#include "adaptive/field_relay_system.hpp"
#include "audio/temper_analyzer.hpp"
#include "core/clock.hpp"
#include "core/constants.hpp"
#include "core/prefs.hpp"
#include "core/shared_cell.hpp"
#include "engine/active_notes.hpp"
#include "engine/channel_pool.hpp"
#include "engine/glide_manager.hpp"
#include "engine/reference_notes.hpp"
#include "engine/sounding_a.hpp"
#include "engine/start_choices.hpp"
#include "engine/ui_events.hpp"
#include "engine/wake_signal.hpp"
#include "midi/midi_bindings.hpp"
#include "midi/midi_ports.hpp"
#include "tuning/scale_tuning.hpp"
#include "tuning/tuning_tables.hpp"

namespace orlune {

// Keys that go down within this many seconds of each other form one struck chord in the
// Tavren mode: a hand's chord spreads over a few tens of milliseconds, a melody's notes do not.
inline constexpr double TAVREN_STRUCK_CHORD_WINDOW_S = 0.05;

// Which kind of tuning is in force. The fixed kinds give every key one pitch from the
// tuning alone; the automatic kinds give a key its pitch from what else sounds.
enum class TuningMode {
    fixed,             // a temperament or the custom interval targets
    world,             // a world tuning: fixed keys, its own tonal centre
    scale,             // a loaded Scala scale: every key from the scale's table
    tavren,            // the Tavren automat
    mild_consonance,   // the consonance solver with memory
    strict_consonance, // the consonance solver without memory
};

constexpr bool is_fixed_mode(TuningMode m) {
    return m == TuningMode::fixed || m == TuningMode::world || m == TuningMode::scale;
}
constexpr bool is_consonance_mode(TuningMode m) {
    return m == TuningMode::mild_consonance || m == TuningMode::strict_consonance;
}

// The tuning: one immutable value, published whole, so that the worker never waits for the UI
// thread and never sees half of an edit. Every reader (notes, reference notes, tuner, export,
// last_tuning.json) takes it from Engine::tuning(); nothing else holds a copy.
struct TuningSnapshot {
    TuningMode mode = TuningMode::tavren;
    // The interval targets above the tonic (the fixed and world modes play them).
    std::array<double, 12> custom_targets = JUST_TARGETS;
    std::string mode_name{MODE_TAVREN}; // as the mode label shows it and the file keeps it
    double a4_hz = MIDI_DEFAULT_A4_HZ;  // the reference pitch
    std::optional<int> tonic;           // pitch class of the current tonic
    bool analyzed_active = false;       // the targets came from an analysed recording
    std::optional<std::string> analyzed_filename;
    std::optional<std::string> last_loaded_tuning_name;
    // The scale mode's scale; none in every other mode.
    std::shared_ptr<const ScaleTuning> scale;

    // Every pitch sent carries it: A4's distance from 440 Hz in cents.
    double global_offset_cents() const { return global_offset_for_a4(a4_hz); }
    bool is_fixed() const { return is_fixed_mode(mode); }
    bool is_consonance() const { return is_consonance_mode(mode); }
    bool is_tavren_mode() const { return mode == TuningMode::tavren; }
};

// The fixed modes' deviation of a key from equal temperament at A4, in cents: the interval
// targets', or in the scale mode the scale's table. None: in the scale mode the key is silent
// (unmapped, or its pitch beyond what a note number and a bend of 48 semitones reach).
std::optional<double> fixed_key_cents(const TuningSnapshot& t, int note);

// What key A4 sounds at in a tuning (see sounding_a.hpp).
SoundingA sounding_a(const TuningSnapshot& t);

// What MTS outputs are told each key sounds at when no note moves it: in the fixed modes the
// key's pitch (a silent key of a scale keeps its equal-tempered one), in the automatic modes
// equal temperament (their notes set their keys one by one); A4 moves them all.
KeyTable key_table(const TuningSnapshot& t);

// A scale as last_tuning.json keeps it, and back (ScalaError for stored texts that are not
// Scala files, or a scale without a key to play).
SavedScale saved_scale(const ScaleTuning& scale);
ScaleTuning scale_from_saved(const SavedScale& saved);

// A tap on the worker's message handling: called first for every message it handles (an empty
// one does nothing). A failure in it fails the worker's pass, which is how the worker's own
// failure limit is tested.
struct EngineHooks {
    std::function<void(const MidiMessage&)> message_tap;
};

struct EngineConfig {
    std::filesystem::path data_dir;       // the user data folder
    std::shared_ptr<MidiBackend> backend; // the MIDI system
    const Clock* clock = nullptr;         // monotonic clock; the steady clock when null
    bool start_glide_ticker = true;       // tests drive the glide ticker themselves
};

class Engine {
public:
    // Loads the engine: data folders, tuning state and its copies, the port manager (which
    // reads midi_ports.json and fills the port-name cache). Main thread.
    explicit Engine(EngineConfig config);
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // ---- start-up, in this order (main thread) -------------------------------------------
    // Reads last_tuning.json and takes the four glide and bass settings from it.
    void apply_saved_settings();
    // Restores the mode of the previous run (or sets up the first run).
    void restore_last_mode(UiSink* window = nullptr);
    // Creates the field relay system on RF1, registers it and installs its listeners.
    void create_relay_system();
    void start_worker(UiSink* window);
    // Advances the relay system every 10 ms until shutdown.
    void start_relay_thread();
    void create_glide_manager();
    // Queues one connection per saved input, then per saved output.
    void queue_saved_ports();
    // Queues the program's own ports when midi_ports.json has them on.
    void queue_saved_virtual_ports();
    // The command line's choices, after the last mode is restored and the threads run (main
    // thread): the temperament, then the tonic, then A4, each as the window applies and saves
    // it. The window may be null.
    void apply_start_choices(const StartChoices& choices, UiSink* window);
    // Why the choices mean nothing with the tuning restored from the last run, in English for
    // the console (a tonic for the scale mode, whose keys have no tonic); none when they apply.
    // After restore_last_mode, before apply_start_choices (main thread).
    std::optional<std::string> start_choices_refusal(const StartChoices& choices) const;
    // Like queue_saved_ports, but a kind of port the choices name replaces the saved ones of
    // that kind, in the recorded selection too. Then Orlune's own ports, when the choices
    // or the saved setting have them on.
    void queue_start_ports(const StartChoices& choices);
    // Stops the threads, silences every output, records and closes the ports. Idempotent.
    void shutdown();
    bool running() const { return running_.load(); }
    bool worker_alive() const { return worker_alive_.load(); }

    void set_hooks(EngineHooks hooks); // before start_worker
    const EngineHooks& hooks() const { return hooks_; }
    // The window the engine reports to (may be null). Tests attach one without a worker.
    void attach_window(UiSink* window) { window_.store(window); }
    UiSink* window() const { return window_.load(); }

    // ---- ports --------------------------------------------------------------------------
    // Any thread. Queue the port for the worker; (false, "Ugyldig") for an empty name. A
    // worker that stopped after repeated failures is started again, so connecting a port is
    // how the user gets MIDI back.
    PortResult connect_in(const std::string& name);
    PortResult connect_out(const std::string& name);
    // UI thread, or the worker (a bound action). Close now; an output is silenced first. The
    // notes that came from an input end and a pedal it holds is lifted, on the worker's next
    // pass (after every message already read from the input).
    PortResult disconnect_in(const std::string& name);
    PortResult disconnect_out(const std::string& name);
    // UI thread. Asks the MIDI system for its port names now (a device just plugged in is
    // listed at once); false when it could not be asked.
    bool refresh_midi_port_names() { return ports_->refresh_cache(); }
    std::vector<std::string> list_midi_inputs() { return ports_->list_inputs(); }
    std::vector<std::string> list_midi_outputs() { return ports_->list_outputs(); }
    std::vector<std::string> get_active_midi_inputs() const { return ports_->get_active_inputs(); }
    std::vector<std::string> get_active_midi_outputs() const {
        return ports_->get_active_outputs();
    }
    MidiPorts& ports() { return *ports_; }
    // Any thread; returns at once. Turns the program's own ports ("Orlune in" / "Orlune out";
    // on JACK "<client>:in" / "<client>:out") on or off, as the ports panel's switch does:
    // the setting is recorded in midi_ports.json now and the worker opens or closes the ports
    // (an output opened gets the MPE set-up; closing silences and releases like a port
    // disconnected). The outcome arrives as a status text. A system without own ports
    // (Windows) records nothing and says so. A stopped worker is started again.
    void set_virtual_ports(bool on);
    // Any thread. The recorded setting; whether the MIDI system can make own ports; the names
    // other programs see for them (empty while they are not open).
    bool virtual_ports_enabled() const { return ports_->virtual_ports_enabled(); }
    bool virtual_ports_supported() const { return ports_->virtual_ports_supported(); }
    MidiPorts::OwnPortNames virtual_port_names() const { return ports_->virtual_port_names(); }
    // Any thread. What the output speaks; MPE unless chosen (recorded whether or not it is open).
    OutputProtocol output_protocol(const std::string& name) const {
        return ports_->output_protocol(name);
    }
    // Any thread; returns at once. Records the output's protocol in midi_ports.json. An open
    // output is switched by the worker: what sounds on it ends in the old protocol
    // (all-notes-off), then the new protocol's set-up goes out. A stopped worker is started
    // again.
    void set_output_protocol(const std::string& name, OutputProtocol protocol);
    // Any thread: applies a send operation to every open output.
    template <class Op> void broadcast(Op&& op) { ports_->send_to_all(std::forward<Op>(op)); }

    // ---- tuning copies ------------------------------------------------------------------
    std::shared_ptr<const TuningSnapshot> tuning() const { return tuning_.load(); }
    // Any thread; edits are serialised and published as a whole.
    void update_tuning(const std::function<void(TuningSnapshot&)>& edit);
    Prefs& prefs() { return prefs_; }
    const std::filesystem::path& data_dir() const { return data_dir_; }
    const Clock& clock() const { return clock_; }

    std::optional<int> get_current_tonic() const { return tuning()->tonic; }
    void set_current_tonic(std::optional<int> pitch_class);
    double get_a4() const { return tuning()->a4_hz; }
    double get_global_offset_cents() const { return tuning()->global_offset_cents(); }
    bool is_custom_mode() const { return tuning()->is_fixed(); }

    // UI thread (or worker, for MIDI actions).
    void set_mode_name(const std::string& name, UiSink* window);
    void set_loaded_tuning_name(std::optional<std::string> name, UiSink* window);
    std::optional<std::array<double, 12>> get_auto_mode_offsets() const;
    std::array<double, 12> get_current_targets_for_gui() const;

    // ---- interval targets and retuning (UI thread unless noted) ----------------------------
    // Every operation takes a window that may be null; window steps are then skipped. Values
    // that are not all finite are refused with a logged warning.
    void apply_custom_intervals(const std::array<double, 12>& values, UiSink* window);
    // While a slider moves: new targets, no mode change; the caller retunes afterwards.
    void apply_custom_intervals_realtime(const std::array<double, 12>& values);
    void reset_custom_intervals(UiSink* window);
    void activate_custom_mode(UiSink* window);
    // Moves the sounding notes onto the interval targets at once (the fixed modes).
    void retune_active_notes(UiSink* window);
    // Moves the sounding notes onto their classes' cached Tavren variants. UI or worker thread.
    void retune_active_notes_tavren(UiSink* window);

    // ---- fixed temperaments (UI thread, or worker for MIDI actions) -----------------------
    void temper_intervals_12tet(UiSink* window);
    // Does nothing for an empty or unknown name.
    void select_temperament(const std::string& name, UiSink* window);
    void select_world_temperament(const std::string& name, UiSink* window);

    // ---- Scala scales (UI thread, or worker for MIDI actions) -----------------------------
    // Loads a scale read from .scl (and .kbm) files. A twelve-note scale with a linear mapping
    // and an octave of 2/1 becomes the interval targets in the fixed mode, its degree 0 the
    // tonic and A4 moved so that degree 0 sounds at its mapped pitch (the scale mode instead
    // when that A4 is outside 300..500 Hz); any other scale runs as the scale mode. Either way
    // the mode label shows the scale's label, the sounding notes move onto it and the choice
    // is saved with the scale itself. Returns true for the scale mode.
    bool load_scale(ScaleTuning scale, UiSink* window, bool skip_save = false);
    // Reads the files and loads them. Throws ScalaError with the file's message.
    bool load_scale_files(const std::filesystem::path& scl,
                          const std::optional<std::filesystem::path>& kbm, UiSink* window);
    // The loaded scale while the scale mode runs; null otherwise.
    std::shared_ptr<const ScaleTuning> active_scale() const { return tuning()->scale; }

    // ---- reference pitch (UI thread) ------------------------------------------------------
    // Clamps to 300..500 Hz (a non-finite value is ignored), moves the sounding notes by the
    // change of offset and saves.
    void set_a4_and_shift(double hz, UiSink* window);
    // The same without recording the new A4 in last_tuning.json. False for a non-number.
    bool shift_to_a4(double hz, UiSink* window);
    // UI thread. Makes an analysed recording's tuning the active fixed tuning: its offsets per
    // pitch class (C..B, from equal temperament at the recording's A4 `a4_hz`) as targets
    // above the current tonic (C without one), and A4 moved by the tonic's offset so that every
    // class sounds at its recorded pitch; consonance and glides off. Writes nothing to disk.
    void apply_analyzed_tuning(double a4_hz, const std::array<double, 12>& offsets_by_class,
                               std::optional<std::string> file_name, UiSink* window);
    // UI thread. apply_analyzed_tuning for an analysis result.
    void apply_temper_profile_to_runtime(const TemperamentProfile& profile, UiSink* window,
                                         std::optional<std::string> file_name);
    // UI thread; returns at once. Analyses the file on a thread of its own; on success the
    // profile is applied and on_done(profile, path) runs, both on the UI thread through the
    // window's run_on_ui; a failure posts "analysis_done" with "Analyse feila: " and the reason.
    using AnalysisDone =
        std::function<void(const TemperamentProfile&, const std::filesystem::path&)>;
    void analyze_file_async(const std::filesystem::path& path, UiSink* window,
                            AnalysisDone on_done);
    // Waits for the analyses still running (shutdown and tests).
    void join_analyses();
    // Any thread. The base name of the last analysed file.
    void set_last_analyzed_file(std::string name);
    std::optional<std::string> last_analyzed_file() const;
    void update_active_note_colors_after_a4_change(UiSink* window);

    // ---- the pitch model (any thread) ------------------------------------------------------
    // Every question about pitch is answered here, from the state the note path plays from:
    // a sounding key as it was sent (its glide's goal), any other key where a note-on now
    // would start it (a fixed mode's table, the Tavren variant the key would take, the
    // consonance solve with the key added). Reference notes, the tuner, the keyboard view and
    // the Scala export ask this, so what they say is what sounds.
    //
    // Cents of key `note` from equal temperament at 440 Hz, A4's offset included; none for a
    // silent key of a scale.
    std::optional<double> key_cents(int note) const;
    // Its frequency (a silent key gets equal temperament's at the A4 in force).
    double ref_freq_for_midi(int note) const;
    // Its deviation from equal temperament at the A4 in force (0 for a silent key).
    double get_temperament_cents_for_midi(int note) const;
    // Key A4's pitch in the tuning in force (the same as ref_freq_for_midi(69) in the fixed
    // modes, which is what sounds there and what a Scala export writes).
    SoundingA sounding_a() const { return orlune::sounding_a(*tuning()); }

    // ---- reference notes (UI thread) ------------------------------------------------------
    // True when the note sounds afterwards (false: refused, no member channel free).
    bool play_reference_note(int note, int duration_ms = 500,
                             ReferenceNoteOwner owner = ReferenceNoteOwner::main_window);
    void stop_reference_note(int note, ReferenceNoteOwner owner = ReferenceNoteOwner::main_window);
    // Ends the notes of that owner (the tuner closed).
    void stop_reference_notes(ReferenceNoteOwner owner);
    void update_reference_pitches();
    ReferenceNotes& reference_notes() { return *reference_notes_; }
    // Any thread. Tells the window that a reference note was refused: every member channel is
    // in use.
    void report_reference_note_refused();

    // Applies a bound action (an object or an array of objects). Worker thread. Throws when a
    // step fails; the rest of that action is then undone. `release`: the bound message lets a
    // key or button go; a panic answers the press only, so that a key played while the button
    // is held survives its release.
    void apply_midi_action(const nlohmann::ordered_json& action, UiSink* window,
                           bool release = false);
    // The file a "temper_local" action names, strictly inside the tunings folder; none
    // otherwise.
    std::optional<std::filesystem::path> tuning_file_path(const std::string& name) const;

    // Forgets every class's cached Tavren variant and count, in place. Any thread.
    void reset_variant_cache();

    // ---- adaptive modes (UI thread; start-up passes no window and skips saving) -----------
    void activate_mild_consonance(UiSink* window, bool skip_save = false);
    void activate_strict_consonance(UiSink* window, bool skip_save = false);
    void activate_tavren_auto(UiSink* window, bool preserve_tonic = false, bool skip_save = false);
    // Re-solves the sounding notes in a consonance mode (does nothing in the others). Worker
    // thread.
    void retune_consonance_mode(UiSink* window);
    void clear_consonance_memory();
    // Any thread. The mild consonance solver's memory: note -> its offset at the last solve.
    std::map<int, double> consonance_memory() const { return tuner_.delta_prev(); }
    FieldRelaySystem* relay_system() const { return relay_ptr_.load(); }
    // Hands the relay panel its status; advance: move the relay system to now first.
    void refresh_relay_status(bool advance);
    // Any thread. This engine's Tavren automat: the pitch field the note path plays in and the
    // tonic the relay system follows (its own, not shared with another engine in the process).
    TavrenState& tavren_state() { return tavren_; }
    const TavrenState& tavren_state() const { return tavren_; }
    std::optional<PitchField> tavren_field() const { return tavren_.field(); }

    // ---- MIDI thru (any thread) -----------------------------------------------------------
    // Whether this engine passes the input's controllers, program changes and pressure on.
    bool thru_enabled() const { return thru_enabled_.load(); }
    void set_thru_enabled(bool on) { thru_enabled_.store(on); }

    // ---- tonic (UI thread) ----------------------------------------------------------------
    // The window has stored the tonic already; an absent tonic or "-" clears the pitch field.
    void on_tonic_changed_with_pitch_field_update(std::optional<std::string> tonic, UiSink* window);
    // Keeps every pitch, rewrites the targets for the new tonic and moves A4 (fixed modes).
    void recalculate_tonal_center(const std::string& new_tonic, UiSink* window);

    // ---- glides -------------------------------------------------------------------------
    // Any thread. Set a channel's bend at once / as a glide target (the fixed modes and a
    // missing glide manager send directly).
    void glide_set_now(int ch, double cents);
    void glide_set_target(int ch, double cents);
    GlideManager* glide_manager() const { return glide_mgr_ptr_.load(); }

    bool glide_enabled() const { return glide_enabled_.load(); }
    double glide_time_ms() const { return glide_time_ms_.load(); }
    bool snap_back_enabled() const { return snap_back_enabled_.load(); }
    bool lock_lowest_bass() const { return lock_lowest_bass_.load(); }
    void set_glide_enabled(bool on) { glide_enabled_.store(on); }

    // UI thread: the four settings, saved into last_tuning.json when a record is cached.
    void toggle_glide_and_save(bool enabled);
    void update_glide_time_and_save(double ms);
    void set_snap_back_and_save(bool enabled);
    void toggle_lock_bass_and_save(bool enabled);

    // ---- bindings and learn ---------------------------------------------------------------
    // Start-up: reads current.json (a missing or damaged file gives no bindings).
    void load_midi_bindings();
    MidiBindings& bindings() { return *bindings_; }
    // UI thread: the next MIDI message (not a note-off) is bound to the action.
    void start_midi_learn(nlohmann::ordered_json action);
    // "Binda <keys>" or "Feil ved binding: <reason>" once the capture is done; empty before.
    std::string get_midi_learn_status() const;
    // Any thread. While pending, the next message is captured as a binding.
    void set_midi_learn_pending(bool pending);
    bool midi_learn_pending() const { return learn_pending_.load(); }

    // ---- the worker (worker thread only; tests may play the worker) ---------------------
    // One pass of the worker loop: commands, input snapshot, learn start, reading, waiting.
    void run_worker_pass();
    // Handles one incoming message from the named port (source: the port's identity).
    void handle_message(const MidiMessage& message, std::string_view port_name,
                        std::uintptr_t source = 0);

    // ---- panic ----------------------------------------------------------------------------
    // Any thread; returns at once and never waits for the window. The MIDI worker runs the
    // panic next, woken at once; while no worker runs, the panic runs on the caller's thread.
    void request_panic();
    // Worker thread (a bound action, a queued request), or any thread while no worker runs.
    // Silences every open output: the engine's sounding notes end, then on all sixteen
    // channels sustain off, all sound off, all notes off, reset all controllers and a centred
    // bend, then the MPE set-up again. The engine forgets its notes, the pedal and the notes
    // it holds, glides, reference notes and the channel pool; the relay system and the
    // consonance memory forget the notes as after their note-offs. The window hears "off" for
    // each note and a status line. Keys still held later release nothing.
    void panic();

    // ---- state (any thread) --------------------------------------------------------------
    ActiveNotesSnapshot active_notes_snapshot() const;
    bool sustain_down() const;
    std::optional<int> cached_variant(int pitch_class) const;
    int active_count(int pitch_class) const;
    MemberChannelPool& channel_pool() { return pool_; }

private:
    enum class Command {
        set_in,
        set_out,
        lost_in,
        lost_out,
        back_in,
        back_out,
        release_in,
        virtual_on,
        virtual_off,
        panic,
        set_protocol
    };
    struct QueuedCommand {
        Command command;
        std::string port;
        std::uintptr_t source = 0; // release_in: the closed input's identity; set_protocol: 1 MTS
    };

    void enqueue(Command command, std::string port, std::uintptr_t source = 0);
    // Any thread: starts the worker again when it stopped after failures (not at shutdown,
    // and not when it was never started).
    void restart_worker_if_stopped();
    // Worker thread: the MPE set-up to the named open output (failures ignored).
    void send_mpe_setup(const std::string& output);
    void process_commands();
    // Worker thread. The output switched to the protocol (set_output_protocol).
    void switch_output_protocol(const std::string& name, OutputProtocol protocol);
    void release_lost_input(const std::string& name);
    // Worker thread. Open the own ports (when the setting is still on) with the MPE set-up, or
    // close them, ending what came from the own input and, when no output is left, every note.
    void open_virtual_ports();
    void close_virtual_ports();
    // Worker thread. A chosen port that was absent is offered again: it is opened as a
    // connection would open it (an output gets the MPE set-up) and the window is told.
    void reconnect_port(bool input, const std::string& name);
    // Worker thread. The last output is gone: what the engine holds as sounding can no longer
    // be heard, and a synthesiser that comes back starts silent, so every note ends here.
    void release_all_notes(const std::string& reason);
    // Worker thread (or any thread once the worker has stopped). Ends the notes that came from
    // an input that is gone, lifts the engine's pedal if that input holds it and releases the
    // synthesisers' pedal on every channel where thru passed the input's pedal press.
    void release_input(std::uintptr_t source, const std::string& name);
    // Engine lock held. Remembers a pedal message that thru passed on a channel.
    void note_thru_pedal_locked(const MidiMessage& passed, std::uintptr_t source);
    // Engine lock held. The channels (bit ch - 1) where thru passed a pedal press of the input
    // (of any input without one) that was not released; they count as released from now on.
    std::uint16_t take_thru_pedals_locked(std::optional<std::uintptr_t> source);
    // Any thread. Sustain pedal up (controller 64 = 0) on each of the channels to every output.
    void send_pedal_releases(std::uint16_t channels);
    void worker_main();

    // Worker thread. Thru of one message to every output.
    void pass_thru(const MidiMessage& message, std::uintptr_t source);
    // Worker thread. Runs the message's bound action, if any; true when the message is used
    // up by it.
    bool apply_binding(const MidiMessage& message, std::string_view device);
    void sustain_change(int value, std::uintptr_t source);
    // channel: the incoming one (1-16), where an MTS output plays the note.
    void note_on(int note, int velocity, std::uintptr_t source, int channel = 1);
    // The stages of a note-on. Worker thread; the first two with the engine lock held.
    struct NoteStart;
    void end_retriggered_note_locked(int note);
    void start_note_locked(int note, int velocity, std::uintptr_t source, int channel, double now,
                           NoteStart& started);
    void post_note_start(const NoteStart& started, UiSink* window, bool relay_panel);
    // release: how the key was let go, passed on to the synthesisers as it came.
    void note_off(int note, NoteRelease release = {});
    // Sends the note-off for a record (as its key was let go) and frees everything it holds.
    // Engine lock held.
    void end_note_locked(int note, const ActiveNote& record);
    void decrease_class_count_locked(int pitch_class, bool keep_variant);
    void enter_fixed_mode(const std::array<double, 12>& targets, UiSink* window,
                          TuningMode mode = TuningMode::fixed);
    // The scale mode with the scale: the fixed mode, the scale's label, the sounding notes moved
    // onto its keys, saved unless skip_save.
    void enter_scale_mode(std::shared_ptr<const ScaleTuning> scale, UiSink* window, bool skip_save);
    void select_table_temperament(const std::string& name, const std::array<double, 12>& targets,
                                  UiSink* window, TuningMode mode);
    // Start-up: the fixed mode with saved intervals, keeping the saved mode and preset names.
    void restore_fixed_mode(const std::array<double, 12>& targets, TuningMode kind,
                            const std::string& mode, std::optional<std::string> preset_name,
                            UiSink* window);
    void shift_notes(const ActiveNotesSnapshot& notes, double delta);
    void activate_consonance_mode(bool strict, UiSink* window, bool skip_save);
    // Engine lock held: the selector's answer for a class given the sounding notes' variants.
    int select_variant_for(int pitch_class, std::optional<int> skip_note) const;
    int select_variant_for(int pitch_class, std::optional<int> skip_note,
                           std::optional<PitchField> field) const;
    // Engine lock held. key_cents in the tuning `t`; `relay_field`: the relay system's active
    // field, read before the lock was taken.
    std::optional<double> key_cents_locked(int note, const TuningSnapshot& t,
                                           std::optional<PitchField> relay_field) const;
    // key_cents with the global offset of the same tuning value (one lock, one snapshot).
    struct KeyAnswer {
        std::optional<double> cents;
        double offset = 0.0;
    };
    KeyAnswer key_answer(int note) const;
    // The relay system's active field (none without a relay system). Takes the relay lock; never
    // call it with the engine lock held.
    std::optional<PitchField> relay_field() const;
    // The relay part of the Tavren note-on (no engine lock held); true on a field change.
    bool tavren_follow_relay(int note);
    // A sounding note moved to another variant, for the window once the lock is released.
    struct VariantMove {
        int note = 0;
        double cents = 0.0;
        int variant = 1;
    };
    using VariantMoves = std::array<VariantMove, 128>;
    // Engine lock held, Tavren mode, at the note-on of `note` before its record exists: when
    // other keys went down with it, tunes the struck classes as one chord, moving the cache and
    // the struck notes already sounding (bends sent at once). Returns how many moves it wrote.
    std::size_t tune_struck_chord_locked(int note, double now, double offset, VariantMoves& moves);
    // Engine lock held. Classes that sound without a cached variant take their allowed variant
    // closest to 12-TET.
    void cache_nearest_variants_locked(const ActiveNotesSnapshot& notes);
    void stop_relay_thread();
    void wake_relay_thread();
    void save_tonic_change();
    // Saves last_tuning.json: at once, or through the background writer on the worker thread.
    void save_last_tuning(const LastTuningSave& save);
    void learn_capture(const MidiMessage& m, std::string_view device, MidiInPort* port);
    void finish_learn(std::string status);
    void apply_one_action(const nlohmann::ordered_json& action, UiSink* window, bool release);
    // {"scala": "NAME.scl", "kbm": "NAME.kbm"}: both names strictly inside the tunings folder.
    void apply_scala_action(const nlohmann::ordered_json& action, UiSink* window);
    // The stages of an action, on the thread that applies it. Ports outside the wanted set
    // close, the wanted ones open; a port that fails is logged and the others go on.
    void set_open_inputs(const std::vector<std::string>& wanted);
    void set_open_outputs(const std::vector<std::string>& wanted);
    // Switches to the named mode or temperament; true when the mode ignores a tonic.
    bool apply_temper_action(const std::string& name, UiSink* window);
    void save_last_tuning_now(const std::string& mode, const std::array<double, 12>& targets,
                              std::optional<std::string> preset_name = std::nullopt,
                              bool deferred = false);
    void post(UiEvent event);
    void save_settings_change(const LastTuningSave& base_changes);

    EngineConfig config_;
    std::filesystem::path data_dir_;
    const Clock& clock_;
    Prefs prefs_;
    EngineHooks hooks_;

    std::atomic<bool> running_{true};
    std::atomic<bool> shut_down_{false};
    std::atomic<UiSink*> window_{nullptr};

    WakeSignal wake_;
    std::unique_ptr<MidiPorts> ports_;
    MemberChannelPool pool_;

    std::mutex cmd_mutex_;
    std::deque<QueuedCommand> midi_cmd_q_;

    mutable std::mutex tuning_write_mutex_;
    SharedCell<TuningSnapshot> tuning_;

    // Guarded by engine_mutex_.
    mutable std::mutex engine_mutex_;
    mutable std::mutex analyzed_file_mutex_;
    std::optional<std::string> last_analyzed_file_; // the base name only
    struct Analysis {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::mutex analyses_mutex_;
    std::vector<Analysis> analyses_;
    ActiveNotes notes_;
    std::bitset<128> sustained_pending_off_;
    bool sustain_down_ = false;
    std::uintptr_t sustain_source_ = 0;
    // Channels (bit ch - 1) on which thru passed a pedal press not yet released, and the input
    // each press came from.
    std::uint16_t thru_pedal_down_ = 0;
    std::array<std::uintptr_t, 16> thru_pedal_source_{};
    std::array<std::optional<int>, 12> variant_by_class_{};
    std::array<int, 12> active_count_by_class_{};

    std::unique_ptr<MidiBindings> bindings_;
    mutable std::mutex learn_mutex_;
    nlohmann::ordered_json learn_action_; // guarded by learn_mutex_
    std::string learn_status_;            // guarded by learn_mutex_
    std::atomic<bool> learn_pending_{false};
    bool learn_was_active_ = false; // worker thread only
    // Worker thread only: ports offered again that failed to open, told once until they open.
    std::vector<std::string> reconnect_failed_;

    std::atomic<bool> glide_enabled_{GLIDE_ENABLED};
    std::atomic<bool> thru_enabled_{MIDI_THRU_ENABLED};
    TavrenState tavren_;
    std::atomic<double> glide_time_ms_{GLIDE_TIME_MS};
    std::atomic<bool> snap_back_enabled_{false};
    std::atomic<bool> lock_lowest_bass_{false};

    std::unique_ptr<ReferenceNotes> reference_notes_;

    AdaptiveTuner tuner_;
    std::unique_ptr<FieldRelaySystem> relay_;
    std::atomic<FieldRelaySystem*> relay_ptr_{nullptr};
    std::thread relay_thread_;
    std::mutex relay_thread_mutex_;
    std::condition_variable relay_thread_cv_;
    bool relay_wake_ = false; // guarded by relay_thread_mutex_

    std::unique_ptr<GlideManager> glide_mgr_;
    std::atomic<GlideManager*> glide_mgr_ptr_{nullptr};

    std::mutex worker_start_mutex_; // starting, restarting and joining worker_
    std::thread worker_;
    std::atomic<bool> worker_alive_{false};
    std::atomic<std::thread::id> worker_thread_id_{};
    std::mutex worker_done_mutex_;
    std::condition_variable worker_done_cv_;
};

} // namespace orlune
