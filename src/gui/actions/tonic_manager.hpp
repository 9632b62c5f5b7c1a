// Carries out the tonic choices made in the window and keeps the tonic-dependent displays (the
// step labels under the sliders, the tonic menu's choice, the highlighted sliders) in line
// with the engine's tonic. UI thread only.
#pragma once

#include <array>
#include <optional>
#include <string>

namespace orlune {

class MainWindow;

class TonicManager {
public:
    explicit TonicManager(MainWindow& window) : w_(window) {}

    // Without a tonic: the step number right-aligned in two characters and a blank
    // (" 1 ".."12 "); with one: the note name of (tonic + step), left-aligned in two, and a
    // blank ("C  ", "C# ").
    static std::array<std::string, 12> step_labels(std::optional<int> tonic);

    // A note name chooses that tonic; none (the menu's "no tonic") clears it.
    void set_tonic_from_menu(std::optional<std::string> tonic);
    // The engine changed the tonic by itself: menu choice and step labels follow.
    void sync_tonic_display();
    void update_step_labels();

private:
    void recompute_active_steps();

    MainWindow& w_;
};

} // namespace orlune
