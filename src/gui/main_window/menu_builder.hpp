// The main window's menu bar and its single-letter shortcuts. The menus hold no state of their
// own beyond the tonic choice: every item calls an engine operation or one of the window's
// operations handed in as MenuCallbacks. The bar is rebuilt as a whole on a language change.
#pragma once

#include <QAction>
#include <QActionGroup>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QObject>
#include <QPointer>
#include <QString>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>

namespace orlune {

class EngineApi;

// The window's operations reached from the menus and shortcuts. An empty entry does nothing, so
// a window that lacks one of its secondary windows simply leaves it out.
struct MenuCallbacks {
    // presets and analysis
    std::function<void()> save_custom_intervals;
    std::function<void()> load_custom_intervals;
    std::function<void(const std::filesystem::path&)> load_custom_intervals_from_path;
    std::function<void()> analyze_audio_file;
    std::function<void()> import_scala;
    std::function<void()> export_scala;
    // the window's reset to natural harmonic tuning (see reset_to_natural_harmonic)
    std::function<void()> reset_custom_intervals;
    // the Transpose Tonic menu: a note name, or none for "no tonic"
    std::function<void(std::optional<std::string>)> set_tonic_from_menu;
    // secondary windows
    std::function<void()> toggle_midi_ports_window;
    std::function<void()> toggle_bind_dialog;
    // every note off and the synthesisers reset (Escape)
    std::function<void()> panic;
    std::function<void()> open_audio_settings;
    std::function<void()> toggle_settings_window;
    std::function<void()> toggle_tavren_automat_settings;
    std::function<void()> toggle_tuner;
    std::function<void()> toggle_mini_view;
    // help windows (the toggles of the menus and of H)
    std::function<void()> toggle_help_window;
    // The Help menu's item: opens the help window or brings an open one to the front (H
    // closes it); the toggle when empty.
    std::function<void()> raise_help_window;
    std::function<void()> show_about_orlune;
    std::function<void()> show_tavren_help;
    std::function<void()> show_consonance_help;
    // re-reads every text of the window after a language change
    std::function<void()> refresh_language;
};

// The shared value of the Transpose Tonic radio items: "-" (no tonic) or a note name. The
// object outlives menu rebuilds, so the window's handle to it stays valid; a rebuild attaches
// the new menu's items to it.
class TonicChoice {
public:
    QString value() const { return value_; }
    // Checks the matching radio item without calling the menu's operation (the tonic was
    // changed elsewhere). An unknown value leaves the items unchecked.
    void set_value(const QString& value);

private:
    friend class MenuBuilder;
    void attach(QActionGroup* group);

    QString value_ = QStringLiteral("-");
    QPointer<QActionGroup> group_;
};

// The window's reset to natural harmonic tuning: the engine's just-intonation targets, the
// sliders set from the entries, the mode name of the current language, and a redraw of the
// tonic-dependent views. Either hook may be empty.
void reset_to_natural_harmonic(EngineApi& engine, const std::function<void()>& set_sliders,
                               const std::function<void()>& post_tonic);

// Whether the widget is a text field that takes typed letters (an editable line, spin box,
// editable combo box or text area). While one has the focus the single letters are typed, not
// taken as shortcuts.
bool takes_typed_text(const QWidget* widget);

// The tooltip of a temperament's menu item, in the current language: an explanation where the
// text table has one ("temp_tip_" + name, such as how the library numbers Werckmeister's
// temperaments), then the source of its values; empty for an unknown name.
QString temperament_tooltip(const std::string& name);

// One cascade per main category of the temperament menu structure, inside it one per
// subcategory, and in that one item per temperament sorted by name (world tunings only where the
// table holds them), each with its tooltip. `item_text` labels an item; `chosen(name, world)`
// runs when it is picked.
void add_temperament_cascades(QMenu* menu,
                              const std::function<QString(const std::string&)>& item_text,
                              const std::function<void(const std::string&, bool)>& chosen);

class MenuBuilder : public QObject {
    Q_OBJECT
public:
    // Builds the menu bar into `window` and binds the shortcuts for the whole application.
    MenuBuilder(QMainWindow* window, MenuCallbacks callbacks, EngineApi& engine);
    ~MenuBuilder() override;

    // Builds a new bar (in the current language), installs it in place of any earlier one and
    // returns it with the tonic choice.
    std::pair<QMenuBar*, TonicChoice*> build_menubar();
    // Sets the language ("nn" or "en"), saves the preference, rebuilds the bar with the tonic
    // choice on the engine's tonic, then refreshes the window's texts. An unknown code changes
    // nothing.
    void change_language(const std::string& code);
    // Re-reads the user's tunings folder into the Temperaments menu (also done each time that
    // menu opens, so a preset saved meanwhile shows up).
    void refresh_user_tunings();

    TonicChoice& tonic_choice() { return tonic_choice_; }
    // The two tonic menus; off in the scale mode, whose keys follow no tonic (a rebuilt bar
    // asks the engine again).
    void set_tonic_menus_enabled(bool enabled);
    QMenuBar* menu_bar() const { return bar_; }
    // The folder the user's tunings are listed from: the engine's data folder's "tunings".
    std::filesystem::path tunings_folder() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void bind_keyboard_shortcuts();
    QMenu* build_file_menu(QMenuBar* bar);
    QMenu* build_temperaments_menu(QMenuBar* bar);
    void add_temperament_cascades(QMenu* menu);
    QMenu* build_transpose_tonic_menu(QMenuBar* bar);
    QMenu* build_recalc_tonic_menu(QMenuBar* bar);
    QMenu* build_windows_menu(QMenuBar* bar);
    QMenu* build_config_menu(QMenuBar* bar);
    QMenu* build_help_menu(QMenuBar* bar);
    // The shortcut operation for a key, or null when the key is not one of them.
    const std::function<void()>* shortcut_for(int key) const;

    QMainWindow* window_;
    MenuCallbacks callbacks_;
    EngineApi& api_;
    TonicChoice tonic_choice_;
    QPointer<QMenuBar> bar_;
    QPointer<QMenu> user_tunings_menu_;
    QPointer<QAction> user_tunings_separator_;
    QPointer<QAction> panic_action_; // also the window's own, for its shortcut
};

} // namespace orlune
