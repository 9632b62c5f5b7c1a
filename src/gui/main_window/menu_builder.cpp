#include "gui/main_window/menu_builder.hpp"
#include "gui/theme/qt_text.hpp"

#include <QAbstractSpinBox>
#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QStringList>
#include <QTextEdit>

#include <algorithm>
#include <exception>
#include <string_view>
#include <vector>

#include "core/i18n.hpp"
#include "core/log.hpp"
#include "engine/engine_api.hpp"
#include "tuning/temperament_library.hpp"
#include "tuning/tuning_preset.hpp"
#include "tuning/tuning_tables.hpp"

namespace orlune {

namespace {

// Menu texts are data (temperament names may hold "&"), never mnemonics.
QString label(std::string_view text) {
    return qs(text).replace(QLatin1Char('&'), QStringLiteral("&&"));
}

// Runs a menu operation. An exception must not unwind through Qt's event loop; the operations
// log their own failures, so this only keeps the window alive if one slips through.
void run_guarded(const std::function<void()>& op) {
    if (!op) return;
    try {
        op();
    } catch (const std::exception& e) {
        log_warning("GUI", std::string("Menu action failed: ") + e.what());
    } catch (...) {
        log_warning("GUI", "Menu action failed");
    }
}

QAction* add_item(QMenu* menu, const QString& text, const QString& name, std::function<void()> op) {
    QAction* action = menu->addAction(text);
    action->setObjectName(name);
    // On macOS Qt would otherwise move items whose text starts with "About" or "Settings" into
    // the application menu (and drop all but one "About"); the menus keep their own layout.
    action->setMenuRole(QAction::NoRole);
    QObject::connect(action, &QAction::triggered, menu, [op = std::move(op)] { run_guarded(op); });
    return action;
}

QAction* add_keyed_item(QMenu* menu, std::string_view key, std::function<void()> op) {
    return add_item(menu, label(_(key)), qs(key), std::move(op));
}

QMenu* add_menu(QMenuBar* bar, std::string_view key) {
    QMenu* menu = bar->addMenu(label(_(key)));
    menu->setObjectName(qs(key));
    return menu;
}

QMenu* add_cascade(QMenu* parent, const QString& text, const QString& name) {
    QMenu* menu = parent->addMenu(text);
    menu->setObjectName(name);
    return menu;
}

} // namespace

bool takes_typed_text(const QWidget* widget) {
    if (!widget) return false;
    if (const auto* edit = qobject_cast<const QLineEdit*>(widget)) return !edit->isReadOnly();
    // Spin boxes take digits only, but a letter typed there is a typing slip, not a command.
    if (qobject_cast<const QAbstractSpinBox*>(widget)) return true;
    if (const auto* combo = qobject_cast<const QComboBox*>(widget)) return combo->isEditable();
    if (const auto* text = qobject_cast<const QTextEdit*>(widget)) return !text->isReadOnly();
    if (const auto* text = qobject_cast<const QPlainTextEdit*>(widget)) return !text->isReadOnly();
    return false;
}

QString temperament_tooltip(const std::string& name) {
    QStringList lines;
    const std::string tip_key = "temp_tip_" + name;
    if (const std::string tip = _(tip_key); tip != tip_key) lines << qs(tip);
    if (const auto description = temperament_description(name); !description.empty())
        lines << qs(_("temperament_source")) + QLatin1Char(' ') + qs(description);
    return lines.join(QLatin1Char('\n'));
}

void TonicChoice::set_value(const QString& value) {
    value_ = value;
    if (!group_) return;
    for (QAction* action : group_->actions())
        if (action->data().toString() == value) {
            action->setChecked(true);
            return;
        }
    // An exclusive group keeps its last item checked; a value that is not one of the items
    // must show none.
    if (QAction* checked = group_->checkedAction()) checked->setChecked(false);
}

void TonicChoice::attach(QActionGroup* group) {
    group_ = group;
    set_value(value_);
}

void reset_to_natural_harmonic(EngineApi& engine, const std::function<void()>& set_sliders,
                               const std::function<void()>& post_tonic) {
    engine.reset_custom_intervals();
    if (set_sliders) set_sliders();
    // The mode name is stored in the language of the moment, as the user saw it in the menu.
    engine.on_mode_changed(_("mode_natural_harmonic"));
    if (post_tonic) post_tonic();
}

MenuBuilder::MenuBuilder(QMainWindow* window, MenuCallbacks callbacks, EngineApi& engine)
    : QObject(window), window_(window), callbacks_(std::move(callbacks)), api_(engine) {
    build_menubar();
    bind_keyboard_shortcuts();
}

MenuBuilder::~MenuBuilder() {
    if (qApp) qApp->removeEventFilter(this);
}

std::filesystem::path MenuBuilder::tunings_folder() const {
    return api_.data_dir() / "tunings";
}

std::pair<QMenuBar*, TonicChoice*> MenuBuilder::build_menubar() {
    auto* bar = new QMenuBar(window_);
    build_file_menu(bar);
    build_temperaments_menu(bar);
    build_transpose_tonic_menu(bar);
    build_recalc_tonic_menu(bar);
    build_windows_menu(bar);
    build_config_menu(bar);
    build_help_menu(bar);
    // Replaces (and later deletes) the earlier bar; safe while one of its items is running.
    window_->setMenuBar(bar);
    bar_ = bar;
    set_tonic_menus_enabled(!api_.scale_mode_active());
    return {bar, &tonic_choice_};
}

void MenuBuilder::set_tonic_menus_enabled(bool enabled) {
    if (!bar_) return;
    for (const char* name : {"transpose_tonic_menu", "recalc_tonic_menu"})
        if (auto* menu = bar_->findChild<QMenu*>(name)) menu->menuAction()->setEnabled(enabled);
}

QMenu* MenuBuilder::build_file_menu(QMenuBar* bar) {
    QMenu* menu = add_menu(bar, "file_menu");
    add_keyed_item(menu, "about_orlune_menu", callbacks_.show_about_orlune);
    menu->addSeparator();
    add_keyed_item(menu, "save_settings", callbacks_.save_custom_intervals);
    add_keyed_item(menu, "load_settings", callbacks_.load_custom_intervals);
    menu->addSeparator();
    add_keyed_item(menu, "analyze_audio", callbacks_.analyze_audio_file);
    menu->addSeparator();
    add_keyed_item(menu, "import_scala", callbacks_.import_scala);
    add_keyed_item(menu, "export_scala", callbacks_.export_scala);
    return menu;
}

QMenu* MenuBuilder::build_temperaments_menu(QMenuBar* bar) {
    QMenu* menu = add_menu(bar, "temperaments_menu");
    add_temperament_cascades(menu);

    user_tunings_separator_ = menu->addSeparator();
    user_tunings_menu_ =
        add_cascade(menu, label(_("user_tunings")), QStringLiteral("user_tunings"));
    refresh_user_tunings();
    connect(menu, &QMenu::aboutToShow, this, &MenuBuilder::refresh_user_tunings);

    menu->addSeparator();
    EngineApi& api = api_;
    add_keyed_item(menu, "tavren_auto", [&api] { api.activate_tavren_auto(); });
    add_keyed_item(menu, "mild_consonance", [&api] { api.activate_mild_consonance(); });
    add_keyed_item(menu, "strict_consonance", [&api] { api.activate_strict_consonance(); });
    menu->addSeparator();
    add_keyed_item(menu, "retune_intervals", callbacks_.reset_custom_intervals);
    add_keyed_item(menu, "custom_mode", [&api] { api.activate_custom_mode(); });
    menu->addSeparator();
    add_keyed_item(menu, "reset_12tet", [&api] { api.temper_intervals_12tet(); });
    return menu;
}

void add_temperament_cascades(QMenu* menu,
                              const std::function<QString(const std::string&)>& item_text,
                              const std::function<void(const std::string&, bool)>& chosen) {
    for (const auto& [main_name, categories] : get_temperament_menu_structure()) {
        const bool world = main_name == MENU_WORLD;
        QMenu* main_menu =
            add_cascade(menu, label(get_category_translation(main_name)), qs(main_name));
        for (const auto& [category, names] : categories) {
            QMenu* sub =
                add_cascade(main_menu, label(get_category_translation(category)), qs(category));
            sub->setToolTipsVisible(true);
            // Byte order of UTF-8 is code-point order: upper case before lower case.
            std::vector<std::string> sorted = names;
            std::sort(sorted.begin(), sorted.end());
            for (const auto& name : sorted) {
                if (world && !find_world_temperament(name)) continue;
                QAction* action = add_item(sub, item_text(name), qs(name), [chosen, name, world] {
                    if (chosen) chosen(name, world);
                });
                action->setToolTip(temperament_tooltip(name));
            }
        }
    }
}

void MenuBuilder::add_temperament_cascades(QMenu* menu) {
    EngineApi& api = api_;
    orlune::add_temperament_cascades(
        menu, [](const std::string& name) { return label(translate_temperament_name(name)); },
        [&api](const std::string& name, bool world) {
            if (world)
                api.select_world_temperament(name);
            else
                api.select_temperament(name);
        });
}

void MenuBuilder::refresh_user_tunings() {
    if (!user_tunings_menu_) return;
    user_tunings_menu_->clear();
    const auto tunings = list_user_tunings(tunings_folder());
    for (const auto& tuning : tunings) {
        auto path = tuning.path;
        add_item(user_tunings_menu_, label(tuning.name), qs(tuning.name), [this, path] {
            if (callbacks_.load_custom_intervals_from_path)
                callbacks_.load_custom_intervals_from_path(path);
        });
    }
    // Only offered when there is something to offer.
    user_tunings_menu_->menuAction()->setVisible(!tunings.empty());
    if (user_tunings_separator_) user_tunings_separator_->setVisible(!tunings.empty());
}

QMenu* MenuBuilder::build_transpose_tonic_menu(QMenuBar* bar) {
    QMenu* menu = add_menu(bar, "transpose_tonic_menu");
    auto* group = new QActionGroup(menu);
    group->setExclusive(true);
    auto add_radio = [&](const QString& text, const QString& name, const QString& value,
                         std::optional<std::string> tonic) {
        QAction* action = add_item(menu, text, name, nullptr);
        action->setCheckable(true);
        action->setData(value);
        group->addAction(action);
        connect(action, &QAction::triggered, this, [this, value, tonic] {
            // Like a radio variable: the choice takes the value first, then the window acts.
            tonic_choice_.value_ = value;
            if (callbacks_.set_tonic_from_menu)
                run_guarded([&] { callbacks_.set_tonic_from_menu(tonic); });
        });
    };
    add_radio(label(_("no_tonic")), QStringLiteral("no_tonic"), QStringLiteral("-"), std::nullopt);
    menu->addSeparator();
    for (std::string_view note : note_names)
        add_radio(qs(note), QStringLiteral("tonic_") + qs(note), qs(note), std::string(note));
    tonic_choice_.attach(group);
    return menu;
}

QMenu* MenuBuilder::build_recalc_tonic_menu(QMenuBar* bar) {
    QMenu* menu = add_menu(bar, "recalc_tonic_menu");
    EngineApi& api = api_;
    for (std::string_view note : note_names) {
        std::string name(note);
        add_item(menu, qs(note), QStringLiteral("recalc_") + qs(note),
                 [&api, name] { api.recalculate_tonal_center(name); });
    }
    return menu;
}

QMenu* MenuBuilder::build_windows_menu(QMenuBar* bar) {
    QMenu* menu = add_menu(bar, "windows_menu");
    add_keyed_item(menu, "tavren_automat", callbacks_.toggle_tavren_automat_settings);
    add_keyed_item(menu, "tuner_window", callbacks_.toggle_tuner);
    add_keyed_item(menu, "mini_view", callbacks_.toggle_mini_view);
    return menu;
}

QMenu* MenuBuilder::build_config_menu(QMenuBar* bar) {
    QMenu* menu = add_menu(bar, "config_menu");
    add_keyed_item(menu, "midi_ports", callbacks_.toggle_midi_ports_window);
    add_keyed_item(menu, "bind_midi", callbacks_.toggle_bind_dialog);
    QAction* panic = add_keyed_item(menu, "panic_menu", callbacks_.panic);
    panic->setShortcut(QKeySequence(Qt::Key_Escape));
    // Escape belongs to the main window only: the dialogs and secondary windows, windows of
    // their own, keep it for closing and cancelling. Added to the window as well, so that it
    // acts whether the menu bar is native or not.
    panic->setShortcutContext(Qt::WindowShortcut);
    // The earlier bar's item goes only later: two owners of one key would both be refused.
    if (panic_action_) {
        panic_action_->setShortcut(QKeySequence());
        window_->removeAction(panic_action_);
    }
    window_->addAction(panic);
    panic_action_ = panic;
    add_keyed_item(menu, "tuner_settings", callbacks_.open_audio_settings);
    menu->addSeparator();
    add_keyed_item(menu, "auto_settings", callbacks_.toggle_settings_window);
    return menu;
}

QMenu* MenuBuilder::build_help_menu(QMenuBar* bar) {
    QMenu* menu = add_menu(bar, "help_menu");
    add_keyed_item(menu, "help",
                   callbacks_.raise_help_window ? callbacks_.raise_help_window
                                                : callbacks_.toggle_help_window);
    menu->addSeparator();
    add_keyed_item(menu, "help_tavren", callbacks_.show_tavren_help);
    add_keyed_item(menu, "help_consonance", callbacks_.show_consonance_help);
    menu->addSeparator();
    QMenu* language = add_cascade(menu, label(_("language")), QStringLiteral("language"));
    const bool nynorsk = get_language() == "nn";
    // The check mark is part of the text, so the current language reads the same everywhere.
    add_item(language, nynorsk ? label(_("language_nynorsk")) : QStringLiteral("Nynorsk"),
             QStringLiteral("language_nn"), [this] { change_language("nn"); });
    add_item(language, nynorsk ? QStringLiteral("English") : label(_("language_english")),
             QStringLiteral("language_en"), [this] { change_language("en"); });
    return menu;
}

void MenuBuilder::change_language(const std::string& code) {
    if (!set_language(code)) return;
    save_language_preference(code);
    build_menubar();
    std::optional<std::string> tonic;
    if (api_.get_current_tonic) tonic = api_.get_current_tonic();
    tonic_choice_.set_value(tonic ? qs(*tonic) : QStringLiteral("-"));
    run_guarded(callbacks_.refresh_language);
}

// ---- shortcuts ------------------------------------------------------------------------------

void MenuBuilder::bind_keyboard_shortcuts() {
    // An application-wide filter rather than QShortcut: a focused text entry claims plain
    // letters before any shortcut sees them, and these letters must act there too.
    qApp->installEventFilter(this);
}

const std::function<void()>* MenuBuilder::shortcut_for(int key) const {
    switch (key) {
    case Qt::Key_O: return &callbacks_.toggle_tuner;
    case Qt::Key_M: return &callbacks_.toggle_midi_ports_window;
    case Qt::Key_B: return &callbacks_.toggle_bind_dialog;
    case Qt::Key_T: return &callbacks_.open_audio_settings;
    case Qt::Key_A: return &callbacks_.toggle_settings_window;
    case Qt::Key_G: return &callbacks_.toggle_tavren_automat_settings;
    case Qt::Key_Z: return &callbacks_.toggle_mini_view;
    case Qt::Key_H: return &callbacks_.toggle_help_window;
    default: return nullptr;
    }
}

bool MenuBuilder::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress || !watched->isWidgetType())
        return QObject::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    // Only the plain letter, in lower or upper case: Command (Qt's Ctrl on macOS), Ctrl, Alt
    // and Meta combinations belong to the system and to text editing.
    const auto modifiers = key->modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier);
    if (modifiers != Qt::NoModifier || key->isAutoRepeat())
        return QObject::eventFilter(watched, event);
    // Modal dialogs (file choosers, message boxes) and open menus keep their letters: typing a
    // file name must not open windows behind the dialog.
    if (QApplication::activeModalWidget() || QApplication::activePopupWidget())
        return QObject::eventFilter(watched, event);
    // A text field with the focus, in any window, takes every letter typed: a path such as
    // "tunings/19-edo.scl" must arrive whole. The focus is asked, since a field that refuses a
    // letter (the A4 field's check) passes it on to its parents; and the widget the key is
    // delivered to, since a key may be sent to a field directly.
    if (takes_typed_text(QApplication::focusWidget()) ||
        takes_typed_text(qobject_cast<const QWidget*>(watched)))
        return QObject::eventFilter(watched, event);
    const auto* op = shortcut_for(key->key());
    if (!op) return QObject::eventFilter(watched, event);
    // Consumed at its first stop, so a key that travels up the parent chain acts once.
    run_guarded(*op);
    return true;
}

} // namespace orlune
