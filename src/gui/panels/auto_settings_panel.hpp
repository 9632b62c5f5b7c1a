// The automat's settings window: glide on or off, glide time, lock the lowest bass note, and
// back to equal temperament on release. Its controls are bound to the window's four shared
// settings, and every change is handed to the engine at once (which stores it with the last
// tuning). UI thread only.
#pragma once

#include <QObject>

#include <QCheckBox>
#include <QLabel>
#include <QPointer>
#include <QSlider>
#include <QWidget>

#include "gui/main_window/main_window.hpp"

namespace orlune {

class AutoSettingsPanel final : public SecondaryWindow {
public:
    static constexpr int GLIDE_TIME_MIN_MS = 100;
    static constexpr int GLIDE_TIME_MAX_MS = 10000;
    static constexpr int GLIDE_TIME_STEP_MS = 50;

    // The window is the root of the panel's window and holds the shared settings.
    explicit AutoSettingsPanel(MainWindow& window);
    ~AutoSettingsPanel() override;

    void toggle() override;
    void show();
    void hide();
    void update_language() override;

    bool is_open() const { return !dialog_.isNull(); }
    QWidget* window() const { return dialog_; }
    QCheckBox* glide_check() const { return glide_; }
    // The glide-time scale counts in steps of 50 ms; time_ms() gives its value in ms.
    QSlider* time_scale() const { return time_; }
    QLabel* time_label() const { return time_label_; }
    QCheckBox* lock_bass_check() const { return lock_bass_; }
    QCheckBox* snap_back_check() const { return snap_back_; }

private:
    void build();
    void forget_controls();
    // Shows the shared settings in the controls without calling the engine.
    void sync_controls();
    void on_time_moved(int units);

    MainWindow& window_;
    QPointer<QWidget> dialog_;
    QCheckBox* glide_ = nullptr;
    QLabel* time_label_ = nullptr;
    QSlider* time_ = nullptr;
    QLabel* time_value_ = nullptr;
    QCheckBox* lock_bass_ = nullptr;
    QCheckBox* snap_back_ = nullptr;
    int last_units_ = 0; // the scale's position the engine was last told, in 50 ms steps
    // Context of the connections to the window's destroyed signal: a window deleted after
    // the panel (a deferred close, or the main window deleting its children) finds them gone.
    QObject lifetime_;
};

} // namespace orlune
