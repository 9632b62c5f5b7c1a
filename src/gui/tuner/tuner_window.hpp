// The microphone tuner window: what the live tuner service hears, against the reference
// pitches of the active tuning, as four readouts, a scrolling pitch scale, the trace graph with
// its piano roll, and a lock mark. The object lives as long as the main window; toggle() builds
// the top-level window and starts the service, or stops the service and destroys the window.
//
// Reports arrive on the service's worker thread and are handed to the UI thread; everything
// else here is UI thread only. While the window is open its reference-note pair and grid
// refresh are the engine API's handlers.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <QPointer>
#include <QString>
#include <QTimer>

#include "audio/audio_input.hpp"
#include "audio/tuner_service.hpp"
#include "core/clock.hpp"
#include "gui/main_window/failure_log.hpp"
#include "gui/main_window/main_window.hpp"
#include "gui/tuner/trace_graph_port.hpp"
#include "gui/tuner/tuner_logic.hpp"

class QAbstractButton;
class QHBoxLayout;
class QLabel;
class QSpinBox;
class QWidget;

namespace orlune {

class EngineApi;
class PitchScaleWidget;
struct ScaleRoll;
class TunerSettingsWindow;

// What the user sets in the tuner and its settings window; kept for the whole run.
struct TunerSettings {
    double lock_time_ms = 300.0;
    double pointer_response = 0.25;
    double sensitivity_db = -30.0;
    double speed = 33.3;
    double hit_threshold = 10.0;
    bool listening = true;
    bool white_graph = false;
    int range_low = tuner::DEFAULT_RANGE_LOW;
    int range_high = tuner::DEFAULT_RANGE_HIGH;
    // The device drop-down's label ("" when none) and the channel as typed, from 1.
    std::string device_label;
    int channel = 1;
};

struct TunerWindowOptions {
    const Clock* clock = nullptr; // the steady clock when null
    // The audio system, made when the window opens (PortAudio when empty).
    std::function<std::shared_ptr<AudioInput>()> make_audio_input;
    // The lower half; a plain placeholder widget when empty.
    std::function<std::unique_ptr<TraceGraphPort>(TraceGraphHost)> make_trace_graph;
    // The main window's mode label text, and its operations the graph uses.
    std::function<QString()> mode_label_text;
    std::function<void(int step, double target)> update_interval_slider;
    std::function<void()> refresh_keyboard_colors;
    std::function<void(const std::map<int, double>&, std::optional<double>)> apply_learned_offsets;
    // The 50 ms first grid drawing and the 400 ms label refresh (tests drive them).
    bool start_timers = true;
};

class TunerWindow final : public TunerWindowPort {
public:
    static constexpr int LABEL_REFRESH_MS = 400;
    static constexpr int FIRST_DRAW_MS = 50;
    // The key of the device entry shown when there is no input device.
    static constexpr const char* NO_DEVICES = "tuner_no_input_devices";
    static constexpr const char* EMPTY = "—";

    TunerWindow(EngineApi& api, QWidget* parent, TunerWindowOptions options = {});
    ~TunerWindow() override;

    // ---- TunerWindowPort (UI thread) ---------------------------------------------------
    void toggle() override;
    void update_language() override;
    bool is_open() const override { return !frame_.isNull(); }
    void toggle_audio_settings() override { toggle_audio_settings_window(); }
    void set_temperament_label(const QString& text) noexcept override;

    void open();
    // Stops the service, gives the engine its own handlers back and destroys the window.
    // defer: the frame is inside one of its own events and is deleted afterwards.
    void close(bool defer = false);
    void refresh_temperament_grid();
    void toggle_audio_settings_window();

    // The service's report callback: any thread; hands the report to the UI thread unless the
    // window has stopped running.
    void on_update(const TunerReport& report);
    // One report on the UI thread.
    void update_gui(const TunerReport& report);

    // ---- what the settings window and the tests reach -----------------------------------
    TunerSettings& settings() { return settings_; }
    TunerService* service() { return service_.get(); }
    AudioInput* audio_input() { return audio_.get(); }
    bool running() const { return running_ && running_->load(); }
    // The device labels offered (the text of NO_DEVICES alone when there is none).
    const std::vector<std::string>& device_labels() const { return device_labels_; }
    // Applies a new device or channel: restarts the service, or starts it when an earlier
    // start failed (or, the audio system missing at opening, creates it). Throws the start's
    // error after showing nothing; the caller reports it.
    void restart_service();
    // The refresh icon: reads the devices anew (closing a running stream for that), keeps the
    // chosen device when it is still there (also under a new index), else selects the first,
    // and listens to the selection. Errors reach the "Hz" readout.
    void refresh_devices();
    void show_error(const QString& text);
    void refresh_temperament_label();
    TunerSettingsWindow* settings_window() const;
    // The settings' status line ("Lyttar på: ..."), refreshed if the settings window is open.
    QString status_text() const;
    void update_status();
    // Range choosers: a chosen note stored, high kept above low, the graph told.
    void set_range(int low, int high);
    void set_listening(bool on);
    void set_white_graph(bool on);

    QWidget* frame() const { return frame_.data(); }
    QLabel* hz_value() const { return values_[0]; }
    QLabel* ref_hz_value() const { return values_[1]; }
    QLabel* ref_cents_value() const { return values_[2]; }
    QLabel* deviation_value() const { return values_[3]; }
    QLabel* temperament_label() const { return temperament_; }
    PitchScaleWidget* pitch_scale() const { return scale_; }
    QSpinBox* range_low_box() const { return range_low_; }
    QSpinBox* range_high_box() const { return range_high_; }
    QAbstractButton* listening_toggle() const { return listen_btn_; }
    QAbstractButton* white_graph_toggle() const { return white_btn_; }
    QAbstractButton* suggest_button() const { return suggest_btn_; }
    QAbstractButton* clear_button() const { return clear_btn_; }
    QAbstractButton* close_button() const { return close_btn_; }
    TraceGraphPort* trace_graph() const { return graph_.get(); }
    int heavy_redraws() const { return heavy_redraws_; }
    std::optional<int> last_detected_note() const { return last_detected_; }

private:
    void build();
    void build_buttons(QWidget* row_parent, QHBoxLayout* row);
    void start_service();
    // Runs a start of the service with the window's running flag set, clearing it on failure.
    void listen(const std::function<void()>& start);
    // Reads the audio system's devices and their labels (without the NO_DEVICES entry).
    void read_devices();
    // The entry of the last reading for the selected device label, if it has one.
    std::optional<AudioDeviceInfo> selected_device() const;
    void install_handlers();
    TraceGraphHost make_host();
    void apply_range();
    // The scale mode's keys by pitch; null in every other mode.
    std::shared_ptr<const ScaleRoll> scale_roll() const;
    // Widens the choosers to every key of a scale (C0 .. C8 otherwise) and keeps the range
    // inside them; true when the range had to move.
    bool fit_range_bounds();

    EngineApi& api_;
    QWidget* parent_;
    TunerWindowOptions options_;
    const Clock& clock_;
    TunerSettings settings_;

    // One per open window: the worker's reports check it before and after the hand-over.
    std::shared_ptr<std::atomic<bool>> running_;
    std::shared_ptr<AudioInput> audio_;
    std::unique_ptr<TunerService> service_;
    std::vector<AudioDeviceInfo> devices_; // as last read
    std::vector<std::string> device_labels_;

    tuner::BestNoteChooser chooser_;
    tuner::LockTracker lock_;
    tuner::RedrawThrottle throttle_;
    std::optional<int> last_highlight_, last_detected_;
    double last_cents_ = 0.0;
    bool error_shown_ = false; // the "Hz" readout holds an error text
    int heavy_redraws_ = 0;
    RepeatedFailureLog redraw_failures_;

    // Receives the worker's reports on the UI thread; queued ones die with it.
    std::unique_ptr<QObject> ui_context_;
    QPointer<QWidget> frame_;
    // A frame closed by its own close button, deleted once its event has been delivered.
    QPointer<QWidget> closing_frame_;
    std::unique_ptr<TraceGraphPort> graph_;
    QLabel* temperament_ = nullptr;
    QLabel* values_[4] = {};
    PitchScaleWidget* scale_ = nullptr;
    QSpinBox* range_low_ = nullptr;
    QSpinBox* range_high_ = nullptr;
    QAbstractButton* listen_btn_ = nullptr;
    QAbstractButton* white_btn_ = nullptr;
    QAbstractButton* suggest_btn_ = nullptr;
    QAbstractButton* clear_btn_ = nullptr;
    QAbstractButton* close_btn_ = nullptr;
    QPointer<TunerSettingsWindow> settings_window_;
    QTimer* label_timer_ = nullptr;
};

} // namespace orlune
