// Switches the main window between the full view and the compact, always-on-top mini view
// that keeps only the menu bar, the keyboard and the sliders. UI thread only.
#pragma once

#include <optional>

#include <QByteArray>

namespace orlune {

class MainWindow;

class ViewManager {
public:
    static constexpr int FULL_WIDTH = 920, FULL_HEIGHT = 620;
    static constexpr int FULL_MIN_WIDTH = 800, FULL_MIN_HEIGHT = 550;
    static constexpr int MINI_WIDTH = 650, MINI_HEIGHT = 280;
    static constexpr int MINI_MIN_WIDTH = 600, MINI_MIN_HEIGHT = 260;
    static constexpr int FULL_KEYBOARD_HEIGHT = 140, MINI_KEYBOARD_HEIGHT = 80;

    explicit ViewManager(MainWindow& window) : w_(window) {}

    void toggle_mini_view();
    // Sets the title of the current view in the current language.
    void update_language();

private:
    void enter_mini_view();
    void leave_mini_view();

    MainWindow& w_;
    bool mini_ = false;
    std::optional<QByteArray> saved_geometry_;
};

} // namespace orlune
