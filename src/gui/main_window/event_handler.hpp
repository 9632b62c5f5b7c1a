// Hands each engine message to the part of the window it concerns. UI thread only; a message
// whose handling fails is dropped and the others go on.
#pragma once

#include <map>
#include <optional>

#include <QObject>
#include <QTimer>

#include "engine/ui_events.hpp"
#include "gui/main_window/deferred_throttle.hpp"
#include "gui/main_window/failure_log.hpp"

namespace orlune {

class MainWindow;

class EventHandler {
public:
    EventHandler(MainWindow& window, const Clock& clock);
    void dispatch(const UiEvent& event);

    // Texts that mark a port-connection message, which the status line leaves out (the
    // current language's and the fixed ones).
    static bool is_port_status(const std::string& text);

private:
    void on_note_on(const UiOn& e);
    void on_note_off(const UiOff& e);
    void on_sustain(const UiSustain& e);
    void on_tonic();
    void on_status(const UiStatus& e);
    void on_update(const UiUpdate& e);
    void on_glide_update(const UiGlideUpdate& e);
    void on_analysis_done(const UiAnalysisDone& e);
    void on_port_selected(const std::string& name, bool input);
    void show_sustain();
    void run_glide_batch();

    MainWindow& w_;
    const Clock& clock_;
    std::optional<bool> last_sustain_;
    DeferredThrottle sustain_throttle_;
    std::map<int, double> pending_glide_;
    QTimer glide_batch_timer_;
    RepeatedFailureLog glide_failures_;
};

} // namespace orlune
