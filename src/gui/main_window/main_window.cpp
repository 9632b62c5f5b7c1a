#include "gui/main_window/main_window.hpp"

#include <cmath>
#include <cstdio>

#include <QCloseEvent>
#include <QDoubleValidator>
#include <QHBoxLayout>
#include <QMenuBar>
#include <QMessageBox>
#include <QScrollBar>
#include <QThread>
#include <QVBoxLayout>

#include "core/i18n.hpp"
#include "core/log.hpp"
#include "gui/actions/file_operations.hpp"
#include "gui/actions/learned_offsets.hpp"
#include "gui/actions/tonic_manager.hpp"
#include "gui/dialogs/file_dialogs.hpp"
#include "gui/main_window/deferred_throttle.hpp"
#include "gui/main_window/event_handler.hpp"
#include "gui/main_window/failure_log.hpp"
#include "gui/main_window/mode_label.hpp"
#include "gui/main_window/mode_label_widget.hpp"
#include "gui/main_window/sounding_notes.hpp"
#include "gui/main_window/status_row.hpp"
#include "gui/main_window/view_manager.hpp"
#include "gui/main_window/window_panels.hpp"
#include "gui/theme/theme.hpp"
#include "tuning/tuning_tables.hpp"

namespace orlune {

namespace {

// Accepts what may become a number while it is typed: empty, a lone ".", or a text that
// parses as a floating-point number. Everything else is refused at the keystroke.
class A4Validator final : public QValidator {
public:
    using QValidator::QValidator;
    State validate(QString& input, int& /*pos*/) const override {
        if (input.isEmpty() || input == QLatin1String(".")) return Acceptable;
        bool ok = false;
        QLocale::c().toDouble(input, &ok);
        return ok ? Acceptable : Invalid;
    }
};

QWidget* spacer(int height) {
    auto* w = new QWidget;
    w->setFixedHeight(height);
    return w;
}

} // namespace

MainWindow::MainWindow(const EngineApiFactory& make_api, double octaves, WindowOptions options)
    : clock_(options.clock ? *options.clock : steady_clock_instance()),
      options_(std::move(options)) {
    // The root window.
    apply_vandrel_theme(this);
    setWindowTitle(QString::fromStdString(_("main_window_title")));
    resize(ViewManager::FULL_WIDTH, ViewManager::FULL_HEIGHT);
    setMinimumSize(ViewManager::FULL_MIN_WIDTH, ViewManager::FULL_MIN_HEIGHT);

    // The window's state; the engine starts without a tonic, as the window's menus show.
    api_ = make_api(this);
    state_.window_octaves = std::max(1, static_cast<int>(std::floor(octaves)));
    state_.lowest_key = 36;
    state_.highest_key = 36 + 12 * state_.window_octaves;
    state_.window = this;
    glide_flag_.store(api_->glide_enabled());
    state_.glide_enabled = glide_flag_.load();
    glide_time_ms_ = api_->glide_time_ms();
    api_->set_current_tonic(std::nullopt);

    // Content area, status bar and the window's components: the keyboard view and the sliders
    // share the window's state, and the sliders highlight the keyboard's reference notes.
    auto keyboard = std::make_unique<KeyboardPanel>(*api_, state_);
    sliders_ = std::make_unique<IntervalSliderPanel>(*api_, state_, &keyboard->view(), clock_);
    keyboard_ = std::move(keyboard);
    build_content();
    view_manager_ = std::make_unique<ViewManager>(*this);
    handler_ = std::make_unique<EventHandler>(*this, clock_);
    tonic_manager_ = std::make_unique<TonicManager>(*this);
    learned_offsets_ = std::make_unique<LearnedOffsets>(*this);
    // The preset-file operations plug themselves into file_operations.
    file_ops_ = std::make_unique<FileOperations>(*this);
    file_ops_->install();
    list_throttle_ = std::make_unique<DeferredThrottle>(this, clock_, THROTTLE_MS,
                                                        [this] { refresh_notes_list_now(); });

    // The menu bar (kept inside the window on every platform) and the shortcuts, bound once.
    menus_ = new MenuBuilder(this, menu_callbacks(), *api_);
    menuBar()->setNativeMenuBar(false);

    // First layout and step labels.
    keyboard_->layout_keys();
    tonic_manager_->update_step_labels();
    update_midi_status_label();

    pump_timer_.setInterval(PUMP_INTERVAL_MS);
    connect(&pump_timer_, &QTimer::timeout, this, [this] {
        const int handled = tick();
        if (on_pump_tick) on_pump_tick(handled);
    });
    midi_status_timer_.setInterval(MIDI_STATUS_INTERVAL_MS);
    connect(&midi_status_timer_, &QTimer::timeout, this, [this] { update_midi_status_label(); });
    // The delayed start-up timers.
    if (options_.start_timers) start_timers();
}

MainWindow::~MainWindow() {
    pump_timer_.stop();
    midi_status_timer_.stop();
}

void MainWindow::build_content() {
    content_ = new QWidget(this);
    content_layout_ = new QVBoxLayout(content_);
    content_layout_->setContentsMargins(0, 0, 0, 0);
    content_layout_->setSpacing(0);
    setCentralWidget(content_);
    // The window comes up with the focus outside its text fields, and a click beside a field
    // takes the focus from it, so that the single-letter shortcuts act (they never act while a
    // text field has the focus).
    content_->setFocusPolicy(Qt::ClickFocus);
    content_->setFocus();

    top_frame_ = new QWidget;
    top_frame_->setObjectName("top_frame");
    auto* status = new StatusLineLabel;
    status->setText(QString::fromStdString(_("sustain_off")));
    status->setObjectName("sustain_lbl");
    status->setFont(fixed_font(9));
    status->setContentsMargins(8, 0, 4, 0);
    // Thirty characters at least; a longer message takes more room from the mode label.
    status->setMinimumWidth(char_width(status->font(), 30) + 12);
    sustain_lbl_ = status;
    mode_lbl_ = new ModeLabelWidget;
    mode_lbl_->setFont(fixed_font(9));
    mode_lbl_->setContentsMargins(0, 0, 8, 0);
    auto* top = new StatusRowLayout(top_frame_, status, mode_lbl_);
    top->setContentsMargins(0, 4, 0, 4);
    content_layout_->addWidget(top_frame_);

    content_layout_->addWidget(keyboard_->widget());
    content_layout_->addWidget(spacer(8));
    scale_note_ = new QLabel;
    scale_note_->setObjectName("scale_mode_note");
    scale_note_->setFont(fixed_font(9));
    scale_note_->setContentsMargins(16, 0, 16, 4);
    scale_note_->setWordWrap(true);
    scale_note_->hide();
    content_layout_->addWidget(scale_note_);
    content_layout_->addWidget(sliders_->widget());
    content_layout_->addWidget(spacer(8));

    list_frame_ = new QWidget;
    list_frame_->setObjectName("list_frame");
    auto* list_layout = new QVBoxLayout(list_frame_);
    list_layout->setContentsMargins(16, 4, 16, 16);
    notes_list_ = new QListWidget;
    notes_list_->setObjectName("sounding_notes");
    notes_list_->setFont(fixed_font(9));
    notes_list_->setFrameShape(QFrame::NoFrame);
    notes_list_->setMinimumHeight(QFontMetrics(notes_list_->font()).lineSpacing() * 6 + 4);
    list_layout->addWidget(notes_list_);
    content_layout_->addWidget(list_frame_, 1);

    build_bottom_bar();
    content_layout_->addWidget(bottom_bar_);
}

void MainWindow::build_bottom_bar() {
    bottom_bar_ = new QWidget;
    bottom_bar_->setObjectName("bottom_bar");
    auto* bar = new QHBoxLayout(bottom_bar_);
    bar->setContentsMargins(8, 4, 8, 8);
    midi_status_lbl_ = new QLabel;
    midi_status_lbl_->setObjectName("midi_status_lbl");
    midi_status_lbl_->setFont(fixed_font(9));
    midi_status_lbl_->setFixedWidth(char_width(midi_status_lbl_->font(), 50));
    bar->addWidget(midi_status_lbl_);
    bar->addStretch(1);

    bar->addWidget(new QLabel(QStringLiteral("A4 (Hz):")));
    a4_entry_ = new QLineEdit;
    a4_entry_->setObjectName("a4_entry");
    a4_entry_->setAlignment(Qt::AlignRight);
    a4_entry_->setFixedWidth(char_width(a4_entry_->font(), 6) + 12);
    a4_entry_->setStyleSheet(QStringLiteral("QLineEdit { background-color: %1; color: black;"
                                            " border: none; }")
                                 .arg(theme::ACCENT));
    a4_entry_->setValidator(new A4Validator(a4_entry_));
    a4_entry_->setText(QString::number(api_->get_a4(), 'f', 2));
    connect(a4_entry_, &QLineEdit::editingFinished, this, [this] { on_a4_entered(); });
    bar->addWidget(a4_entry_);
    a_pitch_lbl_ = new QLabel;
    a_pitch_lbl_->setObjectName("a_pitch_lbl");
    a_pitch_lbl_->setFont(fixed_font(9));
    a_pitch_lbl_->setContentsMargins(6, 0, 4, 0);
    bar->addWidget(a_pitch_lbl_);
    update_a_pitch_label();

    tuner_btn_ = make_icon_button("tuner", QStringLiteral("Tuner (O)"), bottom_bar_);
    tuner_btn_->setObjectName("tuner_button");
    connect(tuner_btn_, &QPushButton::clicked, this, [this] { toggle_tuner(); });
    bar->addWidget(tuner_btn_);
}

// ---- UiSink ---------------------------------------------------------------------------

void MainWindow::run_on_ui(std::function<void()> task) {
    if (QThread::currentThread() == thread()) {
        task();
        return;
    }
    QMetaObject::invokeMethod(this, std::move(task), Qt::QueuedConnection);
}

void MainWindow::post(UiEvent event) {
    event_q_.push(std::move(event));
}

void MainWindow::refresh_mode_label() {
    set_mode_label(mode_label_text(api_->mode_label_inputs()));
}

void MainWindow::set_mode_label(const std::string& text) {
    {
        std::lock_guard lk(mode_text_mutex_);
        mode_full_text_ = text;
    }
    const bool queued = QMetaObject::invokeMethod(
        this, [this] { apply_mode_label(); }, Qt::QueuedConnection);
    if (!queued && QThread::currentThread() == thread()) apply_mode_label();
}

void MainWindow::apply_mode_label() {
    QString text;
    {
        std::lock_guard lk(mode_text_mutex_);
        text = QString::fromStdString(mode_full_text_);
    }
    if (mode_lbl_->full_text() != text || mode_lbl_->text().isEmpty())
        mode_lbl_->set_full_text(text);
    else
        mode_lbl_->recompute();
    if (mode_lbl_->text().isEmpty()) mode_lbl_->setText(text); // not laid out yet
    update_scale_mode_view(false);
    update_a_pitch_label();
    // Every change of mode, temperament, tonic or preset ends here; an open tuner redraws its
    // grid at the new reference frequencies.
    if (api_->refresh_tuner_grid) api_->refresh_tuner_grid();
}

// In the scale mode the keys follow the scale: the sliders and the tonic have nothing to set.
// The mode label is applied on every note of a consonance mode, so the widgets are touched only
// when the mode changes (or the language does: force).
void MainWindow::update_scale_mode_view(bool force) {
    const bool scale = api_->scale_mode_active();
    if (!force && scale_view_ == scale) return;
    scale_view_ = scale;
    scale_note_->setText(QString::fromStdString(_("scale_mode_sliders")));
    scale_note_->setVisible(scale);
    sliders_->widget()->setEnabled(!scale);
    if (menus_) menus_->set_tonic_menus_enabled(!scale);
}

void MainWindow::set_tavren_mode_active(bool active) {
    run_on_ui([this, active] {
        if (relay_panel_) relay_panel_->set_tavren_mode_active(active);
    });
}

void MainWindow::update_tavren_relay_status(const RelayStatus& status) {
    if (!has_relay_panel()) return;
    const bool has_sets =
        !status.sm_notes.empty() || !status.z_notes.empty() || !status.sh_notes.empty();
    QMetaObject::invokeMethod(
        this,
        [this, status, has_sets] {
            if (!relay_panel_) return;
            if (status.active_field) relay_panel_->update_active_field(*status.active_field);
            if (has_sets) relay_panel_->update_relay_notes(status);
        },
        Qt::QueuedConnection);
}

void MainWindow::update_key(int note, double cents, std::optional<int> variant) {
    run_on_ui([this, note, cents, variant] {
        keyboard_->update_note(note, cents, variant);
        request_notes_list_refresh();
    });
}

void MainWindow::show_a4(double hz) {
    run_on_ui([this, hz] { set_a4_value(hz); });
}

void MainWindow::reset_interval_sliders() {
    run_on_ui([this] { sliders_->reset_to_zero(); });
}

void MainWindow::start_auto_mode_display() {
    run_on_ui([this] { sliders_->start_auto_mode_visual(); });
}

void MainWindow::sync_tonic_display() {
    run_on_ui([this] { tonic_manager_->sync_tonic_display(); });
}

void MainWindow::refresh_tonic_views() {
    run_on_ui([this] {
        tonic_manager_->update_step_labels();
        keyboard_->refresh_idle_colors();
    });
}

void MainWindow::refresh_sounding_notes() {
    run_on_ui([this] { request_notes_list_refresh(); });
}

void MainWindow::show_error(const std::string& title, const std::string& text) {
    run_on_ui([this, title, text] {
        // Not modal: the engine's message must never stop the pump.
        auto* box = new QMessageBox(QMessageBox::Critical, QString::fromStdString(title),
                                    QString::fromStdString(text), QMessageBox::Ok, this);
        box->setAttribute(Qt::WA_DeleteOnClose);
        show_without_blocking(box);
    });
}

void MainWindow::load_tuning_preset(const std::filesystem::path& path) {
    run_on_ui([this, path] { load_custom_intervals_from_path(path); });
}

// The A4 field holds the reference of the equal-tempered grid; a temperament, a tonic, an
// analysis or a scale may put A elsewhere, so the label says where A is. Refreshed on every
// pump tick (a slider drag changes the targets without any message to the window); the widget is
// touched only when its text changes.
void MainWindow::update_a_pitch_label() {
    const SoundingA a = api_->sounding_a();
    std::string text;
    switch (a.kind) {
    case SoundingA::Kind::fixed:
        text = fill_placeholders(_("a_sounds_at"),
                                 {{"hz", QString::number(a.hz, 'f', 2).toStdString()}});
        break;
    case SoundingA::Kind::silent: text = _("a_sounds_silent"); break;
    case SoundingA::Kind::adaptive: text = _("a_sounds_adaptive"); break;
    }
    const QString shown = QString::fromStdString(text);
    if (a_pitch_lbl_->text() != shown) a_pitch_lbl_->setText(shown);
    const QString tip = QString::fromStdString(_("a_sounds_tooltip"));
    if (a_pitch_lbl_->toolTip() != tip) a_pitch_lbl_->setToolTip(tip);
}

void MainWindow::set_a4_value(double hz) noexcept {
    a4_entry_->setText(QString::number(hz, 'f', 2));
}

void MainWindow::set_glide_check_box(bool on) {
    glide_flag_.store(on);
    run_on_ui([this, on] {
        state_.glide_enabled = on;
        if (on_settings_changed) on_settings_changed();
    });
}

void MainWindow::set_settings_flags(double glide_time_ms, bool snap_back, bool lock_bass) {
    glide_time_ms_ = glide_time_ms;
    snap_back_flag_ = snap_back;
    lock_bass_flag_ = lock_bass;
    if (on_settings_changed) on_settings_changed();
}

void MainWindow::on_a4_entered() {
    bool ok = false;
    const double hz = QLocale::c().toDouble(a4_entry_->text(), &ok);
    if (!ok) return;
    try {
        api_->set_a4_and_shift(hz);
        if (api_->refresh_tuner_grid) api_->refresh_tuner_grid();
    } catch (...) {
        log_caught("GUI", "Could not apply the A4 entry");
    }
}

// ---- the pump -----------------------------------------------------------------------------

int MainWindow::tick() {
    int handled = 0;
    while (handled < PUMP_BATCH) {
        auto event = event_q_.try_pop();
        if (!event) break;
        ++handled;
        try {
            handler_->dispatch(*event);
        } catch (...) {
            log_caught("GUI",
                       "Dropped a window message (" + std::string(ui_event_type(*event)) + ")");
        }
    }
    try {
        update_a_pitch_label();
    } catch (...) {
        log_caught("GUI", "Could not show the pitch of A");
    }
    return handled;
}

void MainWindow::start_timers() {
    QTimer::singleShot(PUMP_INTERVAL_MS, this, [this] { pump_timer_.start(); });
    QTimer::singleShot(200, this, [this] { refresh_midi_port_state(); });
    QTimer::singleShot(400, this, [this] { refresh_midi_port_state(); });
    update_midi_status_label();
    midi_status_timer_.start();
}

void MainWindow::show_and_raise() {
    QTimer::singleShot(100, this, [this] {
        raise();
        activateWindow();
        setFocus();
    });
    show();
}

// ---- sounding notes, ports, status --------------------------------------------------------

int MainWindow::note_step(int note) const {
    const int pc = ((note % 12) + 12) % 12;
    std::optional<std::string> tonic;
    if (api_->get_current_tonic) tonic = api_->get_current_tonic();
    if (tonic)
        if (auto t = pitch_class_from_name(*tonic)) return ((pc - *t) % 12 + 12) % 12;
    return pc;
}

void MainWindow::request_notes_list_refresh() {
    list_throttle_->request();
}

void MainWindow::refresh_notes_list_now() {
    const double a4 = api_->get_a4_hz();
    notes_list_->clear();
    int number = 1;
    for (int note : note_order_) {
        auto it = keyboard_->sounding().find(note);
        if (it == keyboard_->sounding().end()) continue;
        notes_list_->addItem(QString::fromStdString(
            format_sounding_line(number++, note, it->second, a4, it->second.cents)));
    }
    notes_list_->scrollToBottom();
}

QString MainWindow::midi_status_text() const {
    QString text = QStringLiteral("MIDI: %1 %2 / %3 %4")
                       .arg(selected_midi_outs_.size())
                       .arg(QString::fromStdString(_("midi_output_short")))
                       .arg(selected_midi_ins_.size())
                       .arg(QString::fromStdString(_("midi_input_short")));
    // A first start has no port: the line says where they are chosen. The own ports are a way
    // in and out of their own, so with them on nothing is missing.
    if (selected_midi_outs_.empty() && selected_midi_ins_.empty() && !own_ports_on())
        text += QStringLiteral(" – ") + QString::fromStdString(_("midi_choose_ports_hint"));
    return text;
}

bool MainWindow::own_ports_on() const {
    try {
        return api_->virtual_ports_enabled();
    } catch (const std::exception& e) {
        log_warning("GUI", std::string("Could not read the own ports setting: ") + e.what());
        return false;
    }
}

void MainWindow::update_midi_status_label() {
    midi_status_lbl_->setText(midi_status_text());
}

void MainWindow::refresh_midi_port_state() {
    // The ports panel re-reads the engine's ports into the window's sets and its lists, and
    // updates the label through the status callback.
    if (SecondaryWindow* ports = secondary_window(SecondaryWindowId::midi_ports)) {
        ports->refresh();
        return;
    }
    try {
        const auto ins = api_->get_active_midi_inputs();
        const auto outs = api_->get_active_midi_outputs();
        selected_midi_ins_ = {ins.begin(), ins.end()};
        selected_midi_outs_ = {outs.begin(), outs.end()};
    } catch (const std::exception& e) {
        log_warning("GUI", std::string("Could not read the open MIDI ports: ") + e.what());
    }
    update_midi_status_label();
}

void MainWindow::port_status(const std::optional<std::string>& message) {
    if (message) post(UiStatus{*message});
    update_midi_status_label();
}

void MainWindow::set_status_text(const QString& text) {
    sustain_lbl_->setText(text);
    // The line is narrow; a longer message is read whole by hovering.
    sustain_lbl_->setToolTip(text);
}

void MainWindow::set_tonic_choice(const std::string& choice) {
    tonic_choice_ = choice;
    if (menus_) menus_->tonic_choice().set_value(QString::fromStdString(choice));
    if (on_tonic_choice_changed) on_tonic_choice_changed(choice);
}

// ---- close ----------------------------------------------------------------------------------

void MainWindow::closeEvent(QCloseEvent* event) {
    if (cleanup) {
        try {
            cleanup();
        } catch (const std::exception& e) {
            log_error("GUI", std::string("Error during cleanup: ") + e.what());
        }
    }
    pump_timer_.stop();
    midi_status_timer_.stop();
    event->accept();
}

} // namespace orlune
