/*
 * dispatch() visits the UiEvent variant and sends each alternative to a handler that changes the
 * window's keyboard view, sliders, notes list, status line, file operations or port sets. Note-on
 * and note-off keep note_order_ and state_.active_steps in line with the sounding notes. Sustain
 * messages pass through a DeferredThrottle that shows only the latest state. Glide updates are
 * gathered per note and applied by one single-shot batch timer, whose failures RepeatedFailureLog
 * reports once until a batch succeeds.
 */
#include "gui/main_window/event_handler.hpp"

#include <chrono>

#include "core/i18n.hpp"
#include "core/log.hpp"
#include "gui/actions/file_operations.hpp"
#include "gui/actions/tonic_manager.hpp"
#include "gui/dialogs/analysis_failure.hpp"
#include "gui/main_window/main_window.hpp"

namespace orlune {

namespace {

// Seconds since the epoch as a double, handed to the keyboard view; it is separate from the
// injected clock.
double wall_time_now() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

bool starts_with(const std::string& text, const std::string& prefix) {
    // rfind from position 0 matches only at the start; an empty prefix never matches, so an empty
    // translation cannot swallow every status text.
    return !prefix.empty() && text.rfind(prefix, 0) == 0;
}

// Only used for the warning log: note 60 with 1.5 cents gives ("update", 60, 1.500000), since
// std::to_string prints six decimals.
std::string describe_update(const UiUpdate& e) {
    std::string s = "(\"update\", " + std::to_string(e.note) + ", " + std::to_string(e.cents);
    if (e.extra) s += ", " + std::to_string(*e.extra);
    for (double v : e.surplus)
        s += ", " + std::to_string(v);
    return s + ")";
}

} // namespace

EventHandler::EventHandler(MainWindow& window, const Clock& clock)
    : w_(window), clock_(clock),
      sustain_throttle_(&window, clock, MainWindow::THROTTLE_MS, [this] { show_sustain(); }),
      glide_batch_timer_(&window) {
    glide_batch_timer_.setSingleShot(true);
    glide_batch_timer_.setInterval(MainWindow::GLIDE_BATCH_MS);
    QObject::connect(&glide_batch_timer_, &QTimer::timeout, &window, [this] { run_glide_batch(); });
}

void EventHandler::dispatch(const UiEvent& event) {
    std::visit(
        [this](const auto& e) {
            using T = std::decay_t<decltype(e)>;
            // Any alternative not named here falls to the final else, which re-reads the port
            // state.
            if constexpr (std::is_same_v<T, UiOn>)
                on_note_on(e);
            else if constexpr (std::is_same_v<T, UiOff>)
                on_note_off(e);
            else if constexpr (std::is_same_v<T, UiSustain>)
                on_sustain(e);
            else if constexpr (std::is_same_v<T, UiTonic>)
                on_tonic();
            else if constexpr (std::is_same_v<T, UiStatus>)
                on_status(e);
            else if constexpr (std::is_same_v<T, UiUpdate>)
                on_update(e);
            else if constexpr (std::is_same_v<T, UiGlideUpdate>)
                on_glide_update(e);
            else if constexpr (std::is_same_v<T, UiAnalysisDone>)
                on_analysis_done(e);
            else if constexpr (std::is_same_v<T, UiInSelected>)
                on_port_selected(e.port, true);
            else if constexpr (std::is_same_v<T, UiOutSelected>)
                on_port_selected(e.port, false);
            else
                w_.refresh_midi_port_state(); // refresh_midi_inputs / refresh_midi_outputs
        },
        event);
}

void EventHandler::on_note_on(const UiOn& e) {
    w_.keyboard_view().note_on(e.note, e.cents, e.variant, e.velocity, e.out_note, wall_time_now());
    auto& order = w_.note_order_;
    // Erasing before push_back moves a repeated note to the end, so the list has no duplicates and
    // follows the latest note-on.
    std::erase(order, e.note);
    order.push_back(e.note);
    w_.request_notes_list_refresh();

    const int step = w_.note_step(e.note);
    auto& steps = w_.state_.active_steps;
    const double now = clock_.now();
    // A newly active step recolors at once; an already active step recolors at most once per
    // THROTTLE_MS, timed through last_slider_recolor_, which note-off also sets.
    if (steps.insert(step).second) {
        w_.slider_panel().set_active_steps(steps);
        w_.slider_panel().recolor();
        w_.last_slider_recolor_ = now;
    } else {
        w_.slider_panel().set_active_steps(steps);
        if (now - w_.last_slider_recolor_ > MainWindow::THROTTLE_MS / 1000.0) {
            w_.slider_panel().recolor();
            w_.last_slider_recolor_ = now;
        }
    }
}

void EventHandler::on_note_off(const UiOff& e) {
    w_.keyboard_view().note_off(e.note);
    std::erase(w_.note_order_, e.note);
    w_.request_notes_list_refresh();

    const int step = w_.note_step(e.note);
    bool still_held = false;
    // The step stays active while any note in the keyboard's sounding map shares it; with no
    // tonic, notes 60 and 72 both give step 0.
    for (const auto& [note, record] : w_.keyboard_view().sounding())
        if (w_.note_step(note) == step) still_held = true;
    auto& steps = w_.state_.active_steps;
    // erase returns the number removed, so the sliders recolor only when the step was actually
    // active.
    if (!still_held && steps.erase(step)) {
        w_.slider_panel().set_active_steps(steps);
        w_.slider_panel().recolor();
        w_.last_slider_recolor_ = clock_.now();
    }
}

void EventHandler::on_sustain(const UiSustain& e) {
    last_sustain_ = e.down;
    sustain_throttle_.request();
}

void EventHandler::show_sustain() {
    // Nothing is shown until a sustain message has arrived.
    if (!last_sustain_) return;
    w_.set_status_text(QString::fromStdString(_(*last_sustain_ ? "sustain_on" : "sustain_off")));
}

void EventHandler::on_tonic() {
    w_.tonic_manager().update_step_labels();
    w_.slider_panel().update_from_engine();
    // A failing mode label is logged and the idle colors are still refreshed.
    try {
        w_.api().update_mode_label();
    } catch (...) {
        log_caught("GUI", "Could not update mode label");
    }
    w_.keyboard_view().refresh_idle_colors();
}

bool EventHandler::is_port_status(const std::string& text) {
    // These prefixes match in every language, beside the translated ones checked below.
    static const char* const fixed[] = {"UT:",  "OUT:", "INN:", "IN:",  "INN+:", "INN-:",
                                        "UT+:", "UT-:", "IN+:", "IN-:", "OUT+:", "OUT-:"};
    for (const char* key : {"midi_output_prefix", "midi_input_connected", "midi_input_disconnected",
                            "midi_output_connected", "midi_output_disconnected"})
        if (starts_with(text, _(key))) return true;
    if (starts_with(text, _("midi_input_short") + ":")) return true;
    if (starts_with(text, _("midi_output_short") + ":")) return true;
    for (const char* prefix : fixed)
        if (starts_with(text, prefix)) return true;
    return false;
}

void EventHandler::on_status(const UiStatus& e) {
    if (is_port_status(e.text)) return;
    w_.set_status_text(QString::fromStdString(e.text));
}

void EventHandler::on_update(const UiUpdate& e) {
    // An update carrying extra values is logged and ignored as a whole; the optional extra field
    // alone does not reject it.
    if (!e.surplus.empty()) {
        log_warning("GUI", " Unexpected update event format: " + describe_update(e));
        return;
    }
    w_.keyboard_view().update_note(e.note, e.cents, std::nullopt);
    w_.request_notes_list_refresh();
    w_.slider_panel().slider_update(e.note, e.cents, /*instant=*/true);
}

void EventHandler::on_glide_update(const UiGlideUpdate& e) {
    // A later glide for the same note overwrites the earlier one, so each batch applies only the
    // latest cents per note.
    pending_glide_[e.note] = e.cents;
    if (!glide_batch_timer_.isActive()) glide_batch_timer_.start();
}

void EventHandler::run_glide_batch() {
    auto batch = std::move(pending_glide_);
    // A moved-from map is valid but its contents are unspecified, so it is cleared before new
    // updates go into it.
    pending_glide_.clear();
    bool failed = false;
    for (const auto& [note, cents] : batch) {
        try {
            w_.slider_panel().slider_update(note, cents, /*instant=*/false);
        } catch (...) {
            glide_failures_.failed("GUI", "Could not follow the glide of note " +
                                              std::to_string(note) + " on the sliders");
            failed = true;
        }
    }
    // One failed note keeps the log quiet for the next batch; only a batch without failures rearms
    // it.
    if (!failed) glide_failures_.succeeded();
}

void EventHandler::on_analysis_done(const UiAnalysisDone& e) {
    // The preset-file operations own the analysis indicator; the status line is the fallback.
    if (const auto reason = analysis_failure_reason(e.text)) {
        try {
            w_.file_ops().show_analysis_failure(*reason);
            return;
        } catch (const std::exception& ex) {
            log_warning("GUI", std::string("Could not show the analysis failure: ") + ex.what());
        }
    }
    const QString text =
        QString::fromStdString(e.text.empty() ? _("status_analysis_done") : e.text);
    w_.file_ops().stop_analysis_busy(text);
}

void EventHandler::on_port_selected(const std::string& name, bool input) {
    if (name.empty()) return;
    auto& selected = input ? w_.selected_midi_ins_ : w_.selected_midi_outs_;
    // An empty name is ignored, and a port already in the set skips the refresh.
    if (!selected.insert(name).second) return;
    w_.refresh_midi_port_state();
}

} // namespace orlune
