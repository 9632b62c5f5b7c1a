// The main window: the one door between the engine's threads and the screen. The engine posts
// small messages into the window's queue from any thread; a 20 ms timer on the UI thread
// drains at most 50 per tick and hands them to the EventHandler. The other way, every change
// goes through the engine API.
//
// The keyboard view and the slider panel are the real widgets (window_panels.hpp) on one
// SharedWindowState; the relay panel and the secondary windows plug in through the interfaces
// below. The menu bar and the single-letter shortcuts are the MenuBuilder's.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "core/clock.hpp"
#include "engine/engine_api.hpp"
#include "engine/ui_events.hpp"
#include "gui/main_window/menu_builder.hpp"
#include "gui/main_window/panel_ports.hpp"
#include "gui/main_window/ui_event_queue.hpp"
#include "gui/main_window/window_state.hpp"

namespace orlune {

class EventHandler;
class ModeLabelWidget;
class ViewManager;
class TonicManager;
class DeferredThrottle;
class FileOperations;
class LearnedOffsets;

struct WindowOptions {
    const Clock* clock = nullptr; // throttles; the steady clock when null
    bool start_timers = true;     // tests drive the pump themselves
};

// The windows the shell toggles; each is plugged in by the session wiring (or a test).
enum class SecondaryWindowId {
    midi_ports,
    settings,
    bind_dialog,
    help,
    about,
    tavren_help,
    consonance_help,
};

// The preset-file operations of the menus; an empty one does nothing.
struct FileOperationHandlers {
    std::function<void()> save_custom_intervals;
    std::function<void()> load_custom_intervals;
    std::function<void()> analyze_audio_file;
    std::function<void()> import_scala;
    std::function<void()> export_scala;
};

// Builds the engine API for the window being made, which receives the engine's window steps
// (the session wiring hands in the real one; tests a recording one).
using EngineApiFactory = std::function<std::unique_ptr<EngineApi>(UiSink* window)>;

class MainWindow : public QMainWindow, public UiSink {
    Q_OBJECT
public:
    static constexpr int PUMP_INTERVAL_MS = 20;
    static constexpr int PUMP_BATCH = 50;
    static constexpr int THROTTLE_MS = 50;
    static constexpr int GLIDE_BATCH_MS = 33;
    static constexpr int MIDI_STATUS_INTERVAL_MS = 1500;

    explicit MainWindow(const EngineApiFactory& make_api, double octaves = 5,
                        WindowOptions options = {});
    ~MainWindow() override;

    // ---- UiSink: any thread -------------------------------------------------------------
    void post(UiEvent event) override;
    bool has_relay_panel() const override { return relay_panel_ptr_.load() != nullptr; }
    bool has_keyboard_view() const override { return true; }
    bool glide_check_box_on() const override { return glide_flag_.load(); }
    void set_glide_check_box(bool on) override;
    void refresh_mode_label() override;
    void set_tavren_mode_active(bool active) override;
    void update_tavren_relay_status(const RelayStatus& status) override;
    void update_key(int note, double cents, std::optional<int> variant) override;
    void show_a4(double hz) override;
    void reset_interval_sliders() override;
    void start_auto_mode_display() override;
    void sync_tonic_display() override;
    void refresh_tonic_views() override;
    void refresh_sounding_notes() override;
    void show_error(const std::string& title, const std::string& text) override;
    void load_tuning_preset(const std::filesystem::path& path) override;

    // Stores the text and has the UI thread fit it into the label. Any thread.
    void set_mode_label(const std::string& text);
    // Writes the value with two decimals into the A4 entry. UI thread.
    void set_a4_value(double hz) noexcept;

    // The settings start-up restored (UI thread): glide time, snap-back, lock-bass.
    void set_settings_flags(double glide_time_ms, bool snap_back, bool lock_bass);
    double glide_time_ms() const { return glide_time_ms_; }
    bool snap_back_flag() const { return snap_back_flag_; }
    bool lock_bass_flag() const { return lock_bass_flag_; }
    // The settings panel's controls write the shared settings here (UI thread).
    void set_glide_time_ms(double ms) { glide_time_ms_ = ms; }
    void set_snap_back_flag(bool on) { snap_back_flag_ = on; }
    void set_lock_bass_flag(bool on) { lock_bass_flag_ = on; }
    // Told on the UI thread whenever one of the four settings changed outside the settings
    // panel (the engine switched glides, start-up restored them), so its controls follow.
    std::function<void()> on_settings_changed;

    // ---- the pump (UI thread) -----------------------------------------------------------
    // Handles up to 50 queued messages; returns how many.
    int tick();
    std::size_t queued_events() const { return event_q_.size(); }
    // Told how many messages each tick of the pump timer handled (diagnostics and tests).
    std::function<void(int handled)> on_pump_tick;
    void start_timers();
    // Shows the window and, a moment later, brings it to the front with the keyboard focus.
    void show_and_raise();

    // ---- operations of the menus and shortcuts (UI thread) ------------------------------
    // The window's operations for the menus and shortcuts.
    MenuCallbacks menu_callbacks();
    void toggle_mini_view();
    void toggle_midi_ports_window();
    void toggle_settings_window();
    void toggle_tavren_automat_settings();
    void toggle_tuner();
    void open_audio_settings();
    void toggle_bind_dialog();
    // Every note off and the synthesisers reset; the status line says so at once.
    void panic();
    void toggle_help_window();
    // The Help menu's item: opens the help window or brings it to the front.
    void raise_help_window();
    void show_about_orlune();
    void show_tavren_help();
    void show_consonance_help();
    void save_custom_intervals();
    void load_custom_intervals();
    void analyze_audio_file();
    void import_scala();
    void export_scala();
    // Loads a tuning preset (the user-tunings menu, MIDI actions); false when it was refused.
    bool load_custom_intervals_from_path(const std::filesystem::path& path);
    // The tuner's learned intonation: pitch class 0..11 -> cents, and the A4 it detected.
    void apply_learned_offsets(const std::map<int, double>& offsets,
                               std::optional<double> detected_a4);
    void reset_custom_intervals();
    void set_tonic_from_menu(std::optional<std::string> tonic);
    void refresh_language();

    // ---- replacing the panels (tests put recording doubles in place of the real widgets) ----
    void set_keyboard_view(std::unique_ptr<KeyboardViewPort> view);
    void set_slider_panel(std::unique_ptr<SliderPanelPort> panel);
    void set_secondary_window(SecondaryWindowId id, std::unique_ptr<SecondaryWindow> window);
    // That window, or null when none is plugged in.
    SecondaryWindow* secondary_window(SecondaryWindowId id) const;
    RelayPanelPort* relay_panel() const { return relay_panel_.get(); }
    void set_tuner_window(std::unique_ptr<TunerWindowPort> tuner) { tuner_ = std::move(tuner); }
    // Builds the relay panel on the first toggle.
    std::function<std::unique_ptr<RelayPanelPort>()> make_relay_panel;
    FileOperationHandlers file_operations;
    // Called by the close handler before the window goes (the start-up leaves it empty).
    std::function<void()> cleanup;

    // ---- handles -------------------------------------------------------------------------
    EngineApi& api() { return *api_; }
    KeyboardViewPort& keyboard_view() { return *keyboard_; }
    SliderPanelPort& slider_panel() { return *sliders_; }
    QLabel* status_line() const { return sustain_lbl_; }
    // The line over the sliders that says why they are off (shown in the scale mode only).
    QLabel* scale_mode_note() const { return scale_note_; }
    ModeLabelWidget* mode_label() const { return mode_lbl_; }
    QLabel* midi_status_label() const { return midi_status_lbl_; }
    QLineEdit* a4_entry() const { return a4_entry_; }
    // Beside the A4 field: what key A4 sounds at in the tuning in force.
    QLabel* a_pitch_label() const { return a_pitch_lbl_; }
    QListWidget* sounding_list() const { return notes_list_; }
    QPushButton* tuner_button() const { return tuner_btn_; }
    QWidget* status_bar() const { return top_frame_; }
    QWidget* list_frame() const { return list_frame_; }
    QWidget* bottom_bar() const { return bottom_bar_; }
    ViewManager& view_manager() { return *view_manager_; }
    TonicManager& tonic_manager() { return *tonic_manager_; }
    FileOperations& file_ops() { return *file_ops_; }
    const std::vector<int>& note_order() const { return note_order_; }
    std::set<int>& active_steps() { return state_.active_steps; }
    // What the keyboard view and the sliders share with the window.
    SharedWindowState& window_state() { return state_; }
    MenuBuilder& menus() { return *menus_; }
    // The one record of the ports the window treats as connected; the ports panel edits it.
    std::set<std::string>& selected_midi_ins() { return selected_midi_ins_; }
    std::set<std::string>& selected_midi_outs() { return selected_midi_outs_; }
    const std::set<std::string>& selected_midi_ins() const { return selected_midi_ins_; }
    const std::set<std::string>& selected_midi_outs() const { return selected_midi_outs_; }
    bool mini_view() const { return mini_view_; }
    int window_octaves() const { return state_.window_octaves; }
    // The tonic choice of the menu: "-" or a note name; the menu builder follows it.
    const std::string& tonic_choice() const { return tonic_choice_; }
    void set_tonic_choice(const std::string& choice);
    std::function<void(const std::string&)> on_tonic_choice_changed;

    // The throttled refresh of the sounding-notes list (UI thread).
    void request_notes_list_refresh();
    // Re-reads the engine's open ports and updates the MIDI status label (UI thread).
    void refresh_midi_port_state();
    void update_midi_status_label();
    // "MIDI: 1 UT / 1 INN"; with no port chosen (and the own ports off) it says how to choose.
    QString midi_status_text() const;
    // The ports panel's status callback: shows the message (if any) and the port counts.
    void port_status(const std::optional<std::string>& message);
    // The step of a note relative to the engine's tonic (the pitch class without one).
    int note_step(int note) const;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    friend class EventHandler;
    friend class ViewManager;

    void build_content();
    void build_bottom_bar();
    void refresh_notes_list_now();
    void apply_mode_label();
    void update_a_pitch_label();
    void update_scale_mode_view(bool force);
    void on_a4_entered();
    void set_status_text(const QString& text);
    bool own_ports_on() const;
    void toggle_secondary(SecondaryWindowId id);
    void run_file_operation(const std::function<void()>& operation, const char* what);
    // Runs at once on the UI thread, or is queued to it from any other thread.
    void run_on_ui(std::function<void()> task);

    std::unique_ptr<EngineApi> api_;
    const Clock& clock_;
    WindowOptions options_;

    SharedWindowState state_;
    UiEventQueue event_q_;
    std::vector<int> note_order_;
    std::atomic<bool> glide_flag_{false};
    double glide_time_ms_ = 1500.0;
    bool snap_back_flag_ = false, lock_bass_flag_ = false;
    double last_slider_recolor_ = 0.0;
    std::mutex mode_text_mutex_;
    std::string mode_full_text_; // guarded by mode_text_mutex_
    bool mini_view_ = false;
    std::string tonic_choice_ = "-";
    std::set<std::string> selected_midi_ins_, selected_midi_outs_;

    std::unique_ptr<KeyboardViewPort> keyboard_;
    std::unique_ptr<SliderPanelPort> sliders_;
    std::unique_ptr<RelayPanelPort> relay_panel_;
    // The same panel for the engine's threads, which may only ask whether it exists.
    std::atomic<RelayPanelPort*> relay_panel_ptr_{nullptr};
    std::unique_ptr<TunerWindowPort> tuner_;
    std::map<SecondaryWindowId, std::unique_ptr<SecondaryWindow>> secondary_;

    std::unique_ptr<EventHandler> handler_;
    std::unique_ptr<ViewManager> view_manager_;
    std::unique_ptr<TonicManager> tonic_manager_;
    std::unique_ptr<FileOperations> file_ops_;
    std::unique_ptr<LearnedOffsets> learned_offsets_;
    MenuBuilder* menus_ = nullptr; // a child of the window
    std::unique_ptr<DeferredThrottle> list_throttle_;

    QWidget* content_ = nullptr;
    QVBoxLayout* content_layout_ = nullptr;
    QWidget* top_frame_ = nullptr;
    QLabel* sustain_lbl_ = nullptr;
    ModeLabelWidget* mode_lbl_ = nullptr;
    QLabel* scale_note_ = nullptr;
    std::optional<bool> scale_view_; // the scale mode as the widgets last showed it
    QWidget* list_frame_ = nullptr;
    QListWidget* notes_list_ = nullptr;
    QWidget* bottom_bar_ = nullptr;
    QLabel* midi_status_lbl_ = nullptr;
    QLineEdit* a4_entry_ = nullptr;
    QLabel* a_pitch_lbl_ = nullptr;
    QPushButton* tuner_btn_ = nullptr;
    QTimer pump_timer_;
    QTimer midi_status_timer_;
};

} // namespace orlune
