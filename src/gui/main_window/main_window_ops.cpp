// The main window's own operations: the toggles of the secondary windows and the mini view,
// the tonic and reset items, and the language refresh. UI thread.
#include <QMessageBox>

#include "core/i18n.hpp"
#include "core/log.hpp"
#include "gui/actions/file_operations.hpp"
#include "gui/actions/learned_offsets.hpp"
#include "gui/actions/tonic_manager.hpp"
#include "gui/dialogs/file_dialogs.hpp"
#include "gui/main_window/main_window.hpp"
#include "gui/main_window/mode_label_widget.hpp"
#include "gui/main_window/view_manager.hpp"
#include "gui/main_window/window_panels.hpp"

namespace orlune {

// Each entry only captures this and forwards to the window method of the same name, so these
// callbacks must not outlive the window; the MenuBuilder runs them through its guard, which logs
// an exception instead of letting it unwind into Qt's event loop.
MenuCallbacks MainWindow::menu_callbacks() {
    MenuCallbacks m;
    m.save_custom_intervals = [this] { save_custom_intervals(); };
    m.load_custom_intervals = [this] { load_custom_intervals(); };
    // The menu has no use for the refusal flag, so the bool result is discarded here.
    m.load_custom_intervals_from_path = [this](const std::filesystem::path& path) {
        load_custom_intervals_from_path(path);
    };
    m.analyze_audio_file = [this] { analyze_audio_file(); };
    m.import_scala = [this] { import_scala(); };
    m.export_scala = [this] { export_scala(); };
    m.reset_custom_intervals = [this] { reset_custom_intervals(); };
    m.set_tonic_from_menu = [this](std::optional<std::string> tonic) {
        set_tonic_from_menu(std::move(tonic));
    };
    m.toggle_midi_ports_window = [this] { toggle_midi_ports_window(); };
    m.toggle_bind_dialog = [this] { toggle_bind_dialog(); };
    m.panic = [this] { panic(); };
    m.open_audio_settings = [this] { open_audio_settings(); };
    m.toggle_settings_window = [this] { toggle_settings_window(); };
    m.toggle_tavren_automat_settings = [this] { toggle_tavren_automat_settings(); };
    m.toggle_tuner = [this] { toggle_tuner(); };
    m.toggle_mini_view = [this] { toggle_mini_view(); };
    m.toggle_help_window = [this] { toggle_help_window(); };
    m.raise_help_window = [this] { raise_help_window(); };
    m.show_about_orlune = [this] { show_about_orlune(); };
    m.show_tavren_help = [this] { show_tavren_help(); };
    m.show_consonance_help = [this] { show_consonance_help(); };
    m.refresh_language = [this] { refresh_language(); };
    return m;
}

// Both content_layout_ and the current keyboard_ are dereferenced, so the window's content must
// already be built and view must not be null.
void MainWindow::set_keyboard_view(std::unique_ptr<KeyboardViewPort> view) {
    // The real sliders repaint and highlight through the real keyboard view only.
    if (auto* sliders = dynamic_cast<IntervalSliderPanel*>(sliders_.get())) {
        // A recording double fails this cast, so the real sliders are handed null and stop
        // repainting through a keyboard view.
        auto* real = dynamic_cast<KeyboardPanel*>(view.get());
        sliders->set_keyboard_view(real ? &real->view() : nullptr);
    }
    // The old layout item is ours to free.
    delete content_layout_->replaceWidget(keyboard_->widget(), view->widget());
    // deleteLater rather than delete, so the old widget survives any event still being delivered
    // to it.
    keyboard_->widget()->deleteLater();
    keyboard_ = std::move(view);
    // The new view lays out its keys at once instead of waiting for a resize.
    keyboard_->layout_keys();
}

void MainWindow::set_slider_panel(std::unique_ptr<SliderPanelPort> panel) {
    // The old layout item is ours to free.
    delete content_layout_->replaceWidget(sliders_->widget(), panel->widget());
    sliders_->widget()->deleteLater();
    sliders_ = std::move(panel);
    // The new panel's step labels are filled right away from the tonic in force.
    tonic_manager_->update_step_labels();
}

void MainWindow::set_secondary_window(SecondaryWindowId id,
                                      std::unique_ptr<SecondaryWindow> window) {
    // An assignment, so any window already plugged in under this id is destroyed and replaced.
    secondary_[id] = std::move(window);
}

SecondaryWindow* MainWindow::secondary_window(SecondaryWindowId id) const {
    auto it = secondary_.find(id);
    // find rather than operator[], which would insert an empty entry and cannot be used on a const
    // map.
    return it == secondary_.end() ? nullptr : it->second.get();
}

void MainWindow::toggle_secondary(SecondaryWindowId id) {
    // A window that is not plugged in (a test's window) is skipped.
    if (SecondaryWindow* window = secondary_window(id))
        window->toggle();
    else
        log_debug("GUI", "No such window plugged in: " + std::to_string(static_cast<int>(id)));
}

void MainWindow::toggle_mini_view() {
    view_manager_->toggle_mini_view();
}
void MainWindow::toggle_midi_ports_window() {
    toggle_secondary(SecondaryWindowId::midi_ports);
}
void MainWindow::toggle_settings_window() {
    toggle_secondary(SecondaryWindowId::settings);
}
void MainWindow::toggle_bind_dialog() {
    toggle_secondary(SecondaryWindowId::bind_dialog);
}
void MainWindow::panic() {
    api_->panic();
    // The engine tells the same once its worker is done; the player sees the key taken now.
    set_status_text(QString::fromStdString(_("panic_done")));
}
void MainWindow::toggle_help_window() {
    toggle_secondary(SecondaryWindowId::help);
}
void MainWindow::raise_help_window() {
    // Unlike toggle_help_window, this never hides an open help window, and with no help window
    // plugged in it does nothing, not even log.
    if (SecondaryWindow* help = secondary_window(SecondaryWindowId::help)) help->show_or_raise();
}
// Despite the show_ name this goes through toggle, so a second call hides the window again; the
// same holds for the two help windows below.
void MainWindow::show_about_orlune() {
    toggle_secondary(SecondaryWindowId::about);
}
void MainWindow::show_tavren_help() {
    toggle_secondary(SecondaryWindowId::tavren_help);
}
void MainWindow::show_consonance_help() {
    toggle_secondary(SecondaryWindowId::consonance_help);
}
void MainWindow::run_file_operation(const std::function<void()>& operation, const char* what) {
    // An empty std::function is tested first, since calling it would throw std::bad_function_call.
    if (operation)
        operation();
    else
        log_debug("GUI", std::string("No ") + what + " operation plugged in");
}
void MainWindow::save_custom_intervals() {
    run_file_operation(file_operations.save_custom_intervals, "save_custom_intervals");
}
void MainWindow::load_custom_intervals() {
    run_file_operation(file_operations.load_custom_intervals, "load_custom_intervals");
}
void MainWindow::analyze_audio_file() {
    run_file_operation(file_operations.analyze_audio_file, "analyze_audio_file");
}
void MainWindow::import_scala() {
    run_file_operation(file_operations.import_scala, "import_scala");
}
void MainWindow::export_scala() {
    run_file_operation(file_operations.export_scala, "export_scala");
}
bool MainWindow::load_custom_intervals_from_path(const std::filesystem::path& path) {
    // FileOperations does the loading; its false (the preset was refused) is passed straight back
    // to the caller.
    return file_ops_->load_custom_intervals_from_path(path);
}
void MainWindow::apply_learned_offsets(const std::map<int, double>& offsets,
                                       std::optional<double> detected_a4) {
    learned_offsets_->apply_learned_offsets(offsets, detected_a4);
}

void MainWindow::toggle_tavren_automat_settings() {
    // Every press, opening or closing, switches the engine to the Tavren mode.
    try {
        // A failed activation is only logged; the panel below is still built and toggled.
        api_->activate_tavren_auto();
    } catch (const std::exception& e) {
        log_warning("GUI", std::string("Could not activate Tavren: ") + e.what());
    }
    // The relay panel is built lazily, on the first press that finds a factory; the atomic copy is
    // stored next so the engine's threads see it through has_relay_panel. If the factory returns
    // null, the next press tries again.
    if (!relay_panel_ && make_relay_panel) {
        relay_panel_ = make_relay_panel();
        relay_panel_ptr_.store(relay_panel_.get());
        // A new panel starts in the Tavren state, matching the activation requested above.
        if (relay_panel_) relay_panel_->set_tavren_mode_active(true);
    }
    if (relay_panel_) relay_panel_->toggle();
}

void MainWindow::toggle_tuner() {
    if (!tuner_) {
        log_debug("GUI", "No tuner window in this build");
        return;
    }
    // Read before the toggle: the temperament label is pushed only when this press opened the
    // tuner (closed to open), not when it closed it.
    const bool was_open = tuner_->is_open();
    tuner_->toggle();
    if (!was_open) tuner_->set_temperament_label(mode_lbl_->full_text());
}

void MainWindow::open_audio_settings() {
    try {
        // With the tuner open its own audio settings are toggled; otherwise an information box
        // names the menu path to the tuner.
        if (tuner_ && tuner_->is_open()) {
            tuner_->toggle_audio_settings();
            return;
        }
        // The way to the tuner is named with the menu's own labels, so it is the real one in
        // either language.
        const std::string way = _("windows_menu") + " → " + _("tuner_window");
        // Parented to the window, shown without blocking and deleted on close, so each call makes
        // its own box and none leaks.
        auto* box = new QMessageBox(QMessageBox::Information, QString::fromStdString(_("info")),
                                    QString::fromStdString(fill_placeholders(
                                        _("tuner_settings_need_tuner"), {{"menu", way}})),
                                    QMessageBox::Ok, this);
        box->setObjectName("tuner_settings_info");
        box->setAttribute(Qt::WA_DeleteOnClose);
        show_without_blocking(box);
    } catch (const std::exception& e) {
        log_warning("GUI", std::string("Kunne ikkje opne tunerinnstillingar: ") + e.what());
    }
}

void MainWindow::reset_custom_intervals() {
    // Order matters: the engine resets first, the sliders then read the reset entries (only in
    // custom mode), the mode name is set, and the posted UiTonic refreshes the tonic views on a
    // later pump tick rather than now.
    reset_to_natural_harmonic(
        *api_,
        [this] {
            if (api_->is_custom_mode()) sliders_->set_sliders_from_entries();
        },
        [this] { post(UiTonic{}); });
}

void MainWindow::set_tonic_from_menu(std::optional<std::string> tonic) {
    tonic_manager_->set_tonic_from_menu(std::move(tonic));
}

void MainWindow::refresh_language() {
    // The main window's own texts change first, then each secondary window.
    view_manager_->update_language();
    struct Named {
        SecondaryWindow* window;
        const char* what;
    };
    auto find = [this](SecondaryWindowId id) { return secondary_window(id); };
    // Unbuilt or unplugged windows (no relay panel yet, no tuner) appear here as null and are
    // skipped by the loop.
    const Named windows[] = {{relay_panel_.get(), "relay panel"},
                             {tuner_.get(), "tuner window"},
                             {find(SecondaryWindowId::settings), "settings panel"},
                             {find(SecondaryWindowId::midi_ports), "MIDI panel"},
                             {find(SecondaryWindowId::bind_dialog), "binding dialog"},
                             {find(SecondaryWindowId::help), "help window"},
                             {find(SecondaryWindowId::about), "about window"},
                             {find(SecondaryWindowId::tavren_help), "Tavren help window"},
                             {find(SecondaryWindowId::consonance_help), "consonance help window"}};
    for (const auto& [window, what] : windows) {
        if (!window) continue;
        // Each window is guarded on its own, so one failing leaves the rest translated.
        try {
            window->update_language();
        } catch (const std::exception& e) {
            log_warning("KeyboardGUI",
                        std::string("Could not update ") + what + " language: " + e.what());
        }
    }
    update_midi_status_label();
    // The sustain state is not kept elsewhere, so it is read back from the label's old-language
    // text: upper-casing lets "on" or "på" match, and then the label is rewritten in the new
    // language; a text containing neither reads as off.
    const QString upper = sustain_lbl_->text().toUpper();
    const bool on = upper.contains(QLatin1String("ON")) || upper.contains(QStringLiteral("PÅ"));
    set_status_text(QString::fromStdString(_(on ? "sustain_on" : "sustain_off")));
    // Forced, so the scale-mode note is redrawn in the new language although the mode itself did
    // not change.
    update_scale_mode_view(true);
    try {
        // The engine rebuilds the mode label text; a failure is logged and leaves the rest of the
        // refresh in place.
        api_->update_mode_label();
    } catch (const std::exception& e) {
        log_warning("KeyboardGUI", std::string("Could not update mode label: ") + e.what());
    }
}

} // namespace orlune
