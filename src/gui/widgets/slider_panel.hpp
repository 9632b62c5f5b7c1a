// The twelve interval sliders under the keyboard, one per step above the tonic. A slider shows
// how far its step's target lies from equal temperament (-100..+100 cents, 0.1-cent steps);
// the entry under it holds the absolute target. Dragging applies the targets to the engine in
// real time (at most every 30 ms) and retunes the sounding notes. In the automatic modes a
// poll turns the sliders into a display of the sounding notes' deviations. Cell colours show
// the direction and size of each deviation and which steps sound. UI thread only.
#pragma once

#include <QFrame>
#include <QTimer>

#include <array>
#include <optional>
#include <set>
#include <string>

#include "core/clock.hpp"
#include "gui/main_window/failure_log.hpp"
#include "gui/main_window/window_state.hpp"

class QLabel;
class QLineEdit;
class QSlider;

namespace orlune {

class EngineApi;
class KeyboardView;

inline constexpr double EQ_SLIDER_RANGE = 100.0;

class SliderPanel : public QWidget {
    Q_OBJECT

public:
    static constexpr int SLIDER_SCALE = 10; // slider units per cent: 0.1-cent resolution
    static constexpr double APPLY_INTERVAL_S = 0.030;
    static constexpr int POLL_FIRST_MS = 400;
    static constexpr int POLL_INTERVAL_MS = 150;

    // baseline: the targets the entries show before the first synchronisation.
    SliderPanel(EngineApi& api, SharedWindowState& state, const std::array<double, 12>& baseline,
                const Clock& clock = steady_clock_instance(), QWidget* parent = nullptr);

    // Idle keys are repainted after every applied change.
    void set_keyboard_view(KeyboardView* keyboard) { keyboard_ = keyboard; }

    // Sliders, value labels and entries from the engine's current targets (start-up).
    void sync_eq_from_targets();
    // Starts the automatic-mode poll unless it runs (first run after 400 ms, then every 150).
    void start_auto_mode_visual();
    bool auto_mode_poll_running() const { return poll_running_; }
    // One run of the poll: in an automatic mode with glide off the sliders show the offsets.
    void poll_auto_mode();

    void update_eq_colors();
    void update_slider_signs();
    // The mini view's smaller cells, sliders, fonts and padding, or back to the full sizes.
    void set_compact(bool compact);
    bool compact() const { return compact_; }
    // The step labels for the current tonic (" 1".."12" without one, note names with one).
    void update_step_labels();
    // Sliders and value labels to zero without applying anything (a consonance mode starts).
    void reset_sliders_to_zero();
    // The user's resets: one step, or all twelve back to equal temperament; both apply.
    void reset_slider(int step);
    void reset_all_sliders();

    // The highlighted steps: replaced and recoloured (reference notes from the keyboard) ...
    void set_reference_note_pcs(const std::set<int>& steps);
    // ... or only replaced (the window's sounding steps; it decides when to recolour).
    void set_highlight_steps(const std::set<int>& steps) { highlight_ = steps; }
    const std::set<int>& highlight_steps() const { return highlight_; }

    // The entries as twelve numbers; none when one does not parse.
    std::optional<std::array<double, 12>> parse_entries() const;
    // Applies the entries as the custom targets and retunes the sounding notes; unless forced,
    // only when more than 30 ms passed since the last apply. True when it applied.
    bool realtime_apply(bool force = false);
    // Records an apply made on the window's behalf (it counts for the 30 ms limit).
    void mark_applied();

    // One edit of the sliders by code: raise the guard for the duration. Every mover of the
    // sliders (this panel, the glide controller, learned offsets) shares the one guard.
    class EditGuard {
    public:
        explicit EditGuard(SliderPanel& p) : p_(p), was_(p.guard_) { p_.guard_ = true; }
        ~EditGuard() { p_.guard_ = was_; }
        EditGuard(const EditGuard&) = delete;
        EditGuard& operator=(const EditGuard&) = delete;

    private:
        SliderPanel& p_;
        bool was_;
    };
    bool edit_guard_raised() const { return guard_; }

    // Sets a slider to a deviation (limited to +-100) without touching label or entry.
    void set_slider_value(int step, double deviation);
    double slider_value(int step) const;
    void set_value_label(int step, double deviation);
    // Slider and value label of a step to a target's deviation, both limited to +-100.
    void show_target(int step, double target);
    void set_entry(int step, double target);

    // The widgets, for the window and the panels that move the sliders.
    QSlider* slider(int step) const { return cells_[idx(step)].slider; }
    QLineEdit* entry(int step) const { return cells_[idx(step)].entry; }
    QLabel* value_label(int step) const { return cells_[idx(step)].value; }
    QFrame* cell(int step) const { return cells_[idx(step)].frame; }
    QLabel* step_label(int step) const { return step_labels_[idx(step)]; }
    // The colours last given to a cell (background, border).
    const std::string& cell_color(int step) const { return cells_[idx(step)].color; }
    const std::string& cell_border(int step) const { return cells_[idx(step)].border; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Cell {
        QFrame* frame = nullptr;
        QLabel* value = nullptr;
        QSlider* slider = nullptr;
        QLineEdit* entry = nullptr;
        std::string color;
        std::string border;
    };
    static std::size_t idx(int step) { return static_cast<std::size_t>(step); }

    // One step's cell (value label, slider, entry) and its step label below.
    void build_cell(int i, double target);
    void build_step_label(int i);
    void user_changed(int step);
    void entry_returned(int step);
    void paint_cell(int step, const std::string& color, const std::string& border);
    // Sizes entries, value labels, cells and step labels to the widest texts of the font.
    void fit_cells();

    EngineApi& api_;
    SharedWindowState& state_;
    const Clock& clock_;
    KeyboardView* keyboard_ = nullptr;
    std::array<Cell, 12> cells_{};
    std::array<QLabel*, 12> step_labels_{};
    std::set<int> highlight_;
    bool guard_ = false;
    bool compact_ = false;
    bool poll_running_ = false;
    double last_apply_time_ = 0.0;
    QTimer poll_timer_;
    RepeatedFailureLog poll_failures_;
};

// Text of a deviation: sign and one decimal ("+0.0", "-13.7").
QString signed_cents_text(double cents);
// Text of a target: one decimal ("386.3").
QString cents_text(double cents);

} // namespace orlune
