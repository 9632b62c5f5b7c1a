/*
 * Runs the window for binding MIDI actions: the user picks a temperament, mode, panic or user
 * tuning from a menu, a tonic and MIDI ports, and "Listen & Bind" connects the ports and arms the
 * engine's MIDI learn with a JSON action built from those choices. The window is rebuilt on each
 * opening and deleted on closing; the QPointer members go null with it, which is why most methods
 * first check is_open or a pointer. selection_ and panic_chosen_ hold the current menu choice
 * between the menu and listen_and_bind. A poll timer copies the engine's learn status into the
 * dialog, and sync_, passed to show, is run after actions that change bindings. File choice and
 * confirmation go through the replaceable confirm and choose_file callbacks.
 */
#include "gui/dialogs/bind_dialog.hpp"
#include "gui/actions/file_operations.hpp"
#include "gui/theme/qt_text.hpp"

#include <QFileDialog>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>
#include <system_error>

#include "core/i18n.hpp"
#include "core/log.hpp"
#include "gui/dialogs/help_windows.hpp"
#include "gui/dialogs/info_window.hpp"
#include "gui/main_window/menu_builder.hpp"
#include "gui/theme/theme.hpp"
#include "gui/theme/theme_colors.hpp"
#include "tuning/scale_tuning.hpp"
#include "tuning/tuning_preset.hpp"
#include "tuning/tuning_tables.hpp"

namespace orlune {

namespace {

// Menu and button texts are data (temperament names may hold "&"), never mnemonics.
QString menu_text(const std::string& text) {
    // "A & B" becomes "A && B", which Qt shows as "A & B" without taking "&" as a shortcut marker.
    return qs(text).replace(QLatin1Char('&'), QStringLiteral("&&"));
}

// The values the entries below the temperaments select: the names the binding actions know,
// the same in both languages.
struct ModeEntry {
    const char* key;
    const char* value;
};
// key is translated for the menu label; value is what choose stores and what listen_and_bind
// sends, so renaming a value changes the bound action.
constexpr ModeEntry ADAPTIVE_MODES[] = {{"tavren_auto", "Tavren Auto-Reint"},
                                        {"mild_consonance", "Mild Konsonans"},
                                        {"strict_consonance", "Streng Konsonans"}};
constexpr ModeEntry FIXED_MODES[] = {{"custom_mode", "Eigendefinert"}, {"reset_12tet", "12-TET"}};

// Built once at static initialisation, so a theme colour change needs a restart to reach the
// lists.
const QString LIST_STYLE = QStringLiteral("QListWidget { background-color: %1; color: %2; }"
                                          " QListWidget::item:selected { background-color: %3; }")
                               .arg(QLatin1String(theme::ACCENT), QLatin1String(theme::FG_LIGHTBG),
                                    QLatin1String(theme::ACTIVE));

std::optional<std::filesystem::path> ask_for_file(QWidget* parent, BindDialog::FileMode mode,
                                                  const QString& title,
                                                  const std::filesystem::path& folder,
                                                  const QString& suggested_name) {
    QFileDialog dialog(parent, title, qs(folder.string()), QStringLiteral("JSON (*.json)"));
    if (mode == BindDialog::FileMode::save) {
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        // In save mode a typed "bindings" becomes "bindings.json"; open mode accepts only an
        // existing file.
        dialog.setDefaultSuffix(QStringLiteral("json"));
        dialog.selectFile(suggested_name);
    } else {
        dialog.setFileMode(QFileDialog::ExistingFile);
    }
    // Cancel and an accepted dialog with no file both give nullopt, which callers treat as doing
    // nothing.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return std::filesystem::path(dialog.selectedFiles().front().toStdString());
}

} // namespace

BindDialog::BindDialog(EngineApi& api, QWidget* owner) : api_(api), owner_(owner) {
    // Both callbacks are public and may be replaced; the defaults read window_ when called, so the
    // dialogs are parented to whichever window is open at that time.
    confirm = [this](const QString& title, const QString& text) {
        return QMessageBox::question(window_, title, text, QMessageBox::Yes | QMessageBox::No) ==
               QMessageBox::Yes;
    };
    choose_file = [this](FileMode mode, const QString& title, const std::filesystem::path& folder,
                         const QString& suggested) {
        return ask_for_file(window_, mode, title, folder, suggested);
    };
}

BindDialog::~BindDialog() {
    // QPointer yields null once the window has deleted itself, making this a no-op in that case.
    delete window_.data();
}

void BindDialog::show(std::function<void()> sync) {
    // Calling show while the dialog is open closes it instead, so one command toggles the window.
    if (is_open()) {
        discard();
        return;
    }
    if (window_) discard(); // closed by the window manager, its deletion still pending
    // sync_ is replaced on every opening, so the callback of the latest show call is the one used.
    sync_ = std::move(sync);
    build();
}

void BindDialog::discard() {
    // The poll timer is the window's child and goes with it.
    delete window_.data();
    // Clearing the choice here means a reopened dialog never inherits a temperament or panic from
    // the last session.
    selection_.reset();
    panic_chosen_ = false;
}

std::filesystem::path BindDialog::presets_folder() const {
    return api_.data_dir() / "midi_binding_presets";
}
std::filesystem::path BindDialog::tunings_folder() const {
    return api_.data_dir() / "tunings";
}

void BindDialog::build() {
    auto* w = new QWidget(owner_, Qt::Window);
    w->setObjectName(QStringLiteral("bind_dialog"));
    w->setAttribute(Qt::WA_DeleteOnClose);
    w->resize(700, 450);
    QPalette palette = w->palette();
    palette.setColor(QPalette::Window, QColor(theme::BG));
    w->setPalette(palette);
    w->setAutoFillBackground(true);
    window_ = w;
    selection_.reset();
    panic_chosen_ = false;

    // The builders must run before set_texts, which dereferences every caption and button they
    // create, and start_timers needs the status label to exist.
    auto* layout = new QVBoxLayout(w);
    auto* rows = new QGridLayout;
    layout->addLayout(rows);
    build_temperament_row(w, rows);
    build_tonic_row(w, rows);
    build_port_lists(w, layout);
    build_status_lines(w, layout);
    build_buttons(w, layout);
    layout->addStretch(1);
    start_timers(w);

    set_texts();
    w->show();
}

void BindDialog::build_temperament_row(QWidget* w, QGridLayout* rows) {
    temperament_caption_ = new QLabel(w);
    // Room for twelve characters keeps both rows aligned whichever language the caption is in.
    temperament_caption_->setMinimumWidth(char_width(temperament_caption_->font(), 12));
    temperament_btn_ = new QPushButton(w);
    temperament_btn_->setObjectName(QStringLiteral("select_temperament"));
    temperament_btn_->setStyleSheet(
        QStringLiteral("QPushButton { background-color: %1; color: black; }"
                       " QPushButton:pressed, QPushButton:open { background-color: %2; }")
            .arg(QLatin1String(theme::ACCENT), QLatin1String(theme::ACTIVE)));
    // Twenty characters of text beside the menu indicator.
    temperament_btn_->setMinimumWidth(char_width(temperament_btn_->font(), 20) + 30);
    menu_ = new QMenu(temperament_btn_);
    menu_->setObjectName(QStringLiteral("temperament_menu"));
    temperament_btn_->setMenu(menu_);
    // Refreshing on each opening of the menu shows tuning files added to the folder while the
    // dialog stays open.
    QObject::connect(menu_, &QMenu::aboutToShow, menu_, [this] { refresh_user_tunings(); });
    selection_lbl_ = new QLabel(w);
    selection_lbl_->setObjectName(QStringLiteral("selection"));
    selection_lbl_->setTextFormat(Qt::PlainText);
    QFont italic = selection_lbl_->font();
    italic.setItalic(true);
    selection_lbl_->setFont(italic);
    selection_lbl_->setStyleSheet(QStringLiteral("color: %1;").arg(QLatin1String(theme::ACTIVE)));
    rows->addWidget(temperament_caption_, 0, 0);
    rows->addWidget(temperament_btn_, 0, 1);
    rows->addWidget(selection_lbl_, 0, 2);
}

void BindDialog::build_tonic_row(QWidget* w, QGridLayout* rows) {
    tonic_caption_ = new QLabel(w);
    tonic_box_ = new QComboBox(w);
    tonic_box_->setObjectName(QStringLiteral("tonic"));
    tonic_box_->setEditable(false);
    // "-" is index 0 and stands for no tonic; it is also what listen_and_bind sends when nothing
    // else is chosen.
    tonic_box_->addItem(QStringLiteral("-"));
    for (const auto& name : note_names)
        tonic_box_->addItem(qs(std::string(name)));
    tonic_box_->setFixedWidth(char_width(tonic_box_->font(), 8) + 30);
    std::optional<std::string> tonic;
    if (api_.get_current_tonic) tonic = api_.get_current_tonic();
    const int tonic_index = tonic ? tonic_box_->findText(qs(*tonic)) : 0;
    // findText returns -1 for a tonic not in the list, so an unknown or absent tonic falls back to
    // "-".
    tonic_box_->setCurrentIndex(tonic_index < 0 ? 0 : tonic_index);
    rows->addWidget(tonic_caption_, 1, 0);
    rows->addWidget(tonic_box_, 1, 1, Qt::AlignLeft);
    rows->setColumnStretch(2, 1);
}

void BindDialog::build_port_lists(QWidget* w, QVBoxLayout* layout) {
    auto* lists = new QGridLayout;
    layout->addLayout(lists);
    in_caption_ = new QLabel(w);
    out_caption_ = new QLabel(w);
    inputs_ = new QListWidget(w);
    outputs_ = new QListWidget(w);
    inputs_->setObjectName(QStringLiteral("midi_inputs"));
    outputs_->setObjectName(QStringLiteral("midi_outputs"));
    for (QListWidget* list : {inputs_.data(), outputs_.data()}) {
        // MultiSelection lets a click toggle a port without modifier keys, so several ports can be
        // bound at once.
        list->setSelectionMode(QAbstractItemView::MultiSelection);
        list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        list->setStyleSheet(LIST_STYLE);
        // Eight rows of text plus a small margin, so the lists stay the same height however many
        // ports there are.
        list->setFixedHeight(QFontMetrics(list->font()).height() * 8 + 8);
    }
    fill_port_list(inputs_, api_.list_midi_inputs(), api_.get_active_midi_inputs(), "no_midi_in");
    fill_port_list(outputs_, api_.list_midi_outputs(), api_.get_active_midi_outputs(),
                   "no_midi_out");
    lists->addWidget(in_caption_, 0, 0);
    lists->addWidget(out_caption_, 0, 1);
    lists->addWidget(inputs_, 1, 0);
    lists->addWidget(outputs_, 1, 1);
}

void BindDialog::build_status_lines(QWidget* w, QVBoxLayout* layout) {
    instructions_lbl_ = new QLabel(w);
    instructions_lbl_->setTextFormat(Qt::PlainText);
    instructions_lbl_->setAlignment(Qt::AlignLeft);
    layout->addWidget(instructions_lbl_);
    status_lbl_ = new QLabel(w);
    status_lbl_->setObjectName(QStringLiteral("status"));
    status_lbl_->setTextFormat(Qt::PlainText);
    layout->addWidget(status_lbl_);
    // Starts empty and in the normal colour; highlight_timer_ does not exist yet, and set_status
    // only needs it when highlighting.
    set_status({});
}

void BindDialog::build_buttons(QWidget* w, QVBoxLayout* layout) {
    auto* buttons = new QHBoxLayout;
    layout->addLayout(buttons);
    listen_btn_ = new QPushButton(w);
    save_btn_ = new QPushButton(w);
    load_btn_ = new QPushButton(w);
    delete_btn_ = new QPushButton(w);
    listen_btn_->setObjectName(QStringLiteral("listen_and_bind"));
    save_btn_->setObjectName(QStringLiteral("save_preset"));
    load_btn_->setObjectName(QStringLiteral("load_preset"));
    delete_btn_->setObjectName(QStringLiteral("delete_bindings"));
    // Each connection uses w as its context, so clicks stop reaching this object once the window
    // is deleted.
    QObject::connect(listen_btn_, &QPushButton::clicked, w, [this] { listen_and_bind(); });
    QObject::connect(save_btn_, &QPushButton::clicked, w, [this] { save_preset(); });
    QObject::connect(load_btn_, &QPushButton::clicked, w, [this] { load_preset(); });
    QObject::connect(delete_btn_, &QPushButton::clicked, w, [this] { delete_all_bindings(); });
    for (QPushButton* b :
         {listen_btn_.data(), save_btn_.data(), load_btn_.data(), delete_btn_.data()})
        buttons->addWidget(b);
    buttons->addStretch(1);
    buttons->addWidget(InfoWindow::make_close_button(w, w));
}

// The learn poll, and the highlight of a fresh status that fades back to the normal colour.
void BindDialog::start_timers(QWidget* w) {
    auto* poll = new QTimer(w);
    QObject::connect(poll, &QTimer::timeout, w, [this] { poll_learn_status(); });
    // Polling starts with the window and stops when the timer is deleted with it.
    poll->start(POLL_MS);
    highlight_timer_ = new QTimer(w);
    highlight_timer_->setSingleShot(true);
    // Single-shot: each highlighted status restarts it, so the last highlight decides when the
    // colour returns.
    QObject::connect(highlight_timer_, &QTimer::timeout, w, [this] {
        if (status_lbl_)
            status_lbl_->setStyleSheet(
                QStringLiteral("color: %1;").arg(QLatin1String(theme::FG_DARKBG)));
    });
}

void BindDialog::fill_port_list(QListWidget* list, const std::vector<std::string>& ports,
                                const std::vector<std::string>& active,
                                std::string_view empty_key) {
    list->clear();
    if (ports.empty()) {
        // Shown, but neither selectable nor enabled: it is not a port.
        auto* item = new QListWidgetItem(text_of(empty_key), list);
        item->setFlags(Qt::NoItemFlags);
        // The translation key is kept on the item so set_texts can translate the placeholder again
        // after a language change.
        item->setData(Qt::UserRole, QString::fromUtf8(empty_key.data(), empty_key.size()));
        return;
    }
    for (const auto& port : ports) {
        auto* item = new QListWidgetItem(qs(port), list);
        // Ports the engine already uses start selected; the match is by exact name.
        if (std::find(active.begin(), active.end(), port) != active.end()) item->setSelected(true);
    }
}

void BindDialog::set_texts() {
    // Language changes can arrive after the window is gone, and every widget below would then be
    // null.
    if (!window_) return;
    window_->setWindowTitle(text_of("bind_midi_title"));
    temperament_caption_->setText(text_of("temperament") + QLatin1Char(':'));
    tonic_caption_->setText(text_of("tonic") + QLatin1Char(':'));
    in_caption_->setText(text_of("midi_in_label") + QLatin1Char(':'));
    out_caption_->setText(text_of("midi_out_label") + QLatin1Char(':'));
    temperament_btn_->setText(menu_text(_("select_temperament")));
    instructions_lbl_->setText(text_of("instructions"));
    // "Lytt & Bind": an "&" on a button would otherwise mark a mnemonic and vanish.
    listen_btn_->setText(menu_text(_("listen_and_bind")));
    save_btn_->setText(menu_text(_("save_preset")));
    load_btn_->setText(menu_text(_("load_preset")));
    delete_btn_->setText(menu_text(_("delete_bindings")));
    for (QListWidget* list : {inputs_.data(), outputs_.data()})
        if (list->count() == 1 && list->item(0)->flags() == Qt::NoItemFlags)
            list->item(0)->setText(
                text_of(list->item(0)->data(Qt::UserRole).toString().toStdString()));
    show_selection();
    // Rebuilt because the mode, panic and user-tuning labels are translated texts.
    rebuild_temperament_menu();
}

void BindDialog::update_language() {
    if (is_open()) set_texts();
}

void BindDialog::rebuild_temperament_menu() {
    if (!menu_) return;
    menu_->clear();
    // Entries carry the names as the tables spell them: the binding action looks them up so.
    add_temperament_cascades(
        menu_, [](const std::string& name) { return menu_text(name); },
        [this](const std::string& name, bool) { choose(name); });
    menu_->addSeparator();
    auto add_mode = [this](const ModeEntry& entry) {
        QAction* action = menu_->addAction(menu_text(_(entry.key)));
        action->setObjectName(QString::fromLatin1(entry.key));
        const std::string value = entry.value;
        // value is copied into the lambda, so the action does not depend on the ModeEntry table at
        // trigger time.
        QObject::connect(action, &QAction::triggered, menu_, [this, value] { choose(value); });
    };
    for (const auto& entry : ADAPTIVE_MODES)
        add_mode(entry);
    menu_->addSeparator();
    for (const auto& entry : FIXED_MODES)
        add_mode(entry);
    menu_->addSeparator();
    QAction* panic = menu_->addAction(menu_text(_("panic_choice")));
    panic->setObjectName(QStringLiteral("panic_choice"));
    QObject::connect(panic, &QAction::triggered, menu_, [this] {
        // choose clears panic_chosen_, so the flag must be set after it, or the panic choice would
        // be lost.
        choose(_("panic_choice"));
        panic_chosen_ = true;
    });
    // The separator is kept so refresh_user_tunings can hide it along with an empty submenu.
    user_separator_ = menu_->addSeparator();
    user_menu_ = menu_->addMenu(menu_text(_("user_tunings")));
    user_menu_->setObjectName(QStringLiteral("user_tunings"));
    refresh_user_tunings();
}

void BindDialog::refresh_user_tunings() {
    if (!user_menu_) return;
    // Clears and refills on every call, so removed files vanish from the menu too.
    user_menu_->clear();
    const auto tunings = list_user_tunings(tunings_folder());
    for (const auto& tuning : tunings) {
        QAction* action = user_menu_->addAction(menu_text(tuning.name));
        action->setObjectName(qs(tuning.name));
        const std::string name = tuning.name;
        QObject::connect(action, &QAction::triggered, user_menu_, [this, name] { choose(name); });
    }
    // The Scala scales of the folder, each with the mapping of the same name when there is one.
    const auto scales = list_user_scales(tunings_folder());
    if (!tunings.empty() && !scales.empty()) user_menu_->addSeparator();
    for (const auto& scale : scales) {
        const std::string label =
            scale.kbm_name.empty() ? scale.scl_name : scale.scl_name + " + " + scale.kbm_name;
        QAction* action = user_menu_->addAction(menu_text(label));
        action->setObjectName(qs(scale.scl_name));
        const std::string name = scale.scl_name;
        QObject::connect(action, &QAction::triggered, user_menu_, [this, name] { choose(name); });
    }
    // Offered only when there is something to offer.
    const bool any = !tunings.empty() || !scales.empty();
    user_menu_->menuAction()->setVisible(any);
    if (user_separator_) user_separator_->setVisible(any);
}

void BindDialog::choose(const std::string& value) {
    selection_ = value;
    // Any other choice cancels a pending panic choice.
    panic_chosen_ = false;
    show_selection();
}

void BindDialog::show_selection() {
    if (selection_lbl_)
        selection_lbl_->setText(selection_ ? qs(*selection_) : text_of("no_selection"));
}

void BindDialog::set_status(const QString& text, bool highlight) {
    if (!status_lbl_) return;
    status_lbl_->setText(text);
    status_lbl_->setStyleSheet(
        QStringLiteral("color: %1;")
            .arg(QLatin1String(highlight ? theme::ACTIVE : theme::FG_DARKBG)));
    // Only highlighted texts start the fade; a plain status keeps the normal colour from the line
    // above.
    if (highlight && highlight_timer_) highlight_timer_->start(HIGHLIGHT_MS);
}

void BindDialog::poll_learn_status() {
    const QString status = qs(api_.get_midi_learn_status());
    // Returning on an unchanged text stops each poll from restarting the highlight for the same
    // status.
    if (status.isEmpty() || !status_lbl_ || status == status_lbl_->text()) return;
    // A capture that bound keys, not one that failed: the text the engine made from the
    // "bound" key, up to its list of keys.
    const bool bound =
        status.startsWith(qs(fill_placeholders(_("midi_learn_bound"), {{"name", ""}})));
    set_status(status, bound);
}

void BindDialog::run_sync_later() {
    if (!sync_ || !window_) return;
    // The copied sync keeps the callback from this moment; with the window as context, a closed
    // window cancels the pending call.
    QTimer::singleShot(SYNC_DELAY_MS, window_.data(), [sync = sync_] { sync(); });
}

void BindDialog::listen_and_bind() {
    if (!is_open()) return;
    // Without a choice nothing is connected or armed.
    if (!selection_) {
        set_status(text_of("select_temperament_first"));
        return;
    }
    auto selected = [](QListWidget* list) {
        std::vector<std::string> names;
        for (int i = 0; i < list->count(); ++i)
            if (list->item(i)->isSelected() && list->item(i)->flags() != Qt::NoItemFlags)
                names.push_back(list->item(i)->text().toStdString());
        return names;
    };
    const auto ins = selected(inputs_);
    const auto outs = selected(outputs_);
    // Inputs are connected before outputs, and the first failure stops the binding; ports
    // connected before it are not disconnected.
    for (const auto& name : ins)
        if (auto [ok, text] = api_.connect_in(name); !ok) {
            set_status(qs(fill_placeholders(_("bind_error_connecting_input"),
                                            {{"name", name}, {"error", text}})));
            return;
        }
    for (const auto& name : outs)
        if (auto [ok, text] = api_.connect_out(name); !ok) {
            set_status(qs(fill_placeholders(_("bind_error_connecting_output"),
                                            {{"name", name}, {"error", text}})));
            return;
        }

    const auto arm = [this](nlohmann::ordered_json action) {
        // The engine receives the action as built; the log shows it as JSON.
        log_info("BindDialog", "Lyttar etter MIDI for " + action.dump());
        api_.start_midi_learn(std::move(action));
        set_status(text_of("waiting_for_input"));
        run_sync_later();
    };
    nlohmann::ordered_json action = nlohmann::ordered_json::object();
    if (panic_chosen_) {
        // A panic leaves the tuning, the tonic and the ports as they are.
        action["panic"] = true;
        arm(std::move(action));
        return;
    }
    // A scale is matched before user tunings, so a scale and a tuning of the same name bind the
    // scale.
    for (const auto& scale : list_user_scales(tunings_folder())) {
        if (scale.scl_name != *selection_) continue;
        // A scale names every pitch itself: no tonic goes with it.
        action["scala"] = scale.scl_name;
        if (!scale.kbm_name.empty()) action["kbm"] = scale.kbm_name;
        if (!ins.empty()) action["midi_inputs"] = ins;
        if (!outs.empty()) action["midi_outputs"] = outs;
        arm(std::move(action));
        return;
    }
    std::optional<std::filesystem::path> user_tuning;
    for (const auto& tuning : list_user_tunings(tunings_folder()))
        if (tuning.name == *selection_) user_tuning = tuning.path;
    if (user_tuning)
        action["temper_local"] = user_tuning->filename().string();
    else
        action["temper"] = *selection_;
    // For "12-TET" with tonic "-" and no ports selected, the action is
    // {"temper":"12-TET","tonic":"-"}; ordered_json keeps that key order.
    action["tonic"] = tonic_box_->currentText().toStdString();
    if (!ins.empty()) action["midi_inputs"] = ins;
    if (!outs.empty()) action["midi_outputs"] = outs;
    arm(std::move(action));
}

void BindDialog::delete_all_bindings() {
    if (!is_open()) return;
    // With no confirm callback the deletion is refused rather than done unasked.
    if (!confirm || !confirm(text_of("delete_all_title"), text_of("delete_all_confirm"))) return;
    try {
        api_.delete_all_bindings();
        set_status(text_of("all_bindings_deleted"));
        run_sync_later();
    } catch (const std::exception& e) {
        set_status(text_of("error_deleting") + QStringLiteral(": ") + qs(e.what()));
    }
}

void BindDialog::save_preset() {
    if (!is_open() || !choose_file) return;
    std::error_code ec;
    std::filesystem::create_directories(presets_folder(), ec); // a failure shows on saving
    const auto path = choose_file(FileMode::save, text_of("save_bindings_title"), presets_folder(),
                                  QStringLiteral("bindings_oppsett.json"));
    if (!path) return;
    try {
        api_.save_bindings_to(*path);
        // Saving does not run sync_, since the engine's bindings are unchanged.
        set_status(text_of("preset_saved") + QStringLiteral(": ") + qs(path->filename().string()));
    } catch (const std::exception& e) {
        set_status(text_of("error_saving") + QStringLiteral(": ") + qs(e.what()));
    }
}

void BindDialog::load_preset() {
    if (!is_open() || !choose_file) return;
    const auto path =
        choose_file(FileMode::open, text_of("load_bindings_title"), presets_folder(), QString());
    if (!path) return;
    try {
        api_.load_bindings_from(*path);
        set_status(text_of("preset_loaded") + QStringLiteral(": ") + qs(path->filename().string()));
        // Runs at once rather than through run_sync_later, after the engine has the loaded
        // bindings.
        if (sync_) sync_();
    } catch (const std::exception& e) {
        set_status(text_of("error_loading") + QStringLiteral(": ") + qs(e.what()));
    }
}

} // namespace orlune
