// The engine and its window as one session: start-up in order, shutdown after the event loop.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "engine/engine.hpp"
#include "gui/main_window/main_window.hpp"

namespace orlune {

// The engine and its window, started in the order the first MIDI message needs: the window
// exists and the last mode is restored before any engine thread runs. A QApplication must
// exist. The window is destroyed only after the engine has stopped, so no engine thread ever
// posts to a window that is gone.
class WindowedSession {
public:
    explicit WindowedSession(EngineConfig config, WindowOptions options = {});
    ~WindowedSession(); // shuts down if that has not happened yet

    // Restores the last mode, starts the engine's threads, applies the command line's choices,
    // queues the saved (or chosen) ports and syncs the window once. A failure here ends the
    // program before the event loop. Choices that mean nothing with the restored tuning start
    // nothing: the reason is returned (Engine::start_choices_refusal).
    std::optional<std::string> start(const StartChoices& choices = {});
    // Stops the engine's threads, silences and records the ports. Idempotent.
    void shutdown();

    Engine& engine() { return *engine_; }
    MainWindow& window() { return *window_; }

private:
    void sync_window();

    std::unique_ptr<Engine> engine_;
    std::unique_ptr<MainWindow> window_;
    bool had_record_ = false;
    bool shut_down_ = false;
};

} // namespace orlune
