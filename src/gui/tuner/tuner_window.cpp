/*
 * Runs the tuner's top-level window: a temperament label, four readouts, a pitch scale, a trace
 * graph (or a placeholder) and a button row. open() reads the audio devices, picks one, builds the
 * frame and starts a TunerService whose reports reach on_update; close() tears all of it down and
 * nulls every widget pointer, while settings_ survives to the next opening. Each report is posted
 * to the UI thread through ui_context_ and is guarded by the shared running_ flag, which close()
 * clears first so that late reports are dropped. Device and channel changes go through
 * refresh_devices() and restart_service(), and the optional settings window is a child of the
 * frame.
 */
#include "gui/tuner/tuner_window.hpp"
#include "gui/tuner/trace_graph.hpp"

#include <algorithm>

#include <QCheckBox>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QVBoxLayout>

#include "audio/portaudio_input.hpp"
#include "core/i18n.hpp"
#include "core/log.hpp"
#include "engine/engine_api.hpp"
#include "gui/main_window/mode_label_widget.hpp"
#include "gui/main_window/panel_ports.hpp"
#include "gui/main_window/window_panels.hpp"
#include "gui/theme/theme.hpp"
#include "gui/tuner/tuner_settings_window.hpp"
#include "gui/widgets/pitch_scale_widget.hpp"
#include "tuning/scale_tuning.hpp"

namespace orlune {

namespace {

// The top-level window; its close button runs the tuner's close operation.
class TunerFrame final : public QWidget {
public:
    // Qt::Window makes the frame a top-level window even though it has a parent.
    TunerFrame(QWidget* parent, std::function<void()> on_close)
        : QWidget(parent, Qt::Window), on_close_(std::move(on_close)) {}

protected:
    // The callback is close(true), which hides the frame and defers its deletion, because the
    // frame is still inside its own event handler here.
    void closeEvent(QCloseEvent* event) override {
        event->accept();
        if (on_close_) on_close_();
    }

private:
    std::function<void()> on_close_;
};

// A range chooser: the note names C0 .. C8, chosen with the arrows only.
class NoteSpinBox final : public QSpinBox {
public:
    // The line edit is read-only, so only the arrows change the value; fit_range_bounds later
    // narrows the range to the active scale's bounds.
    explicit NoteSpinBox(QWidget* parent) : QSpinBox(parent) {
        setRange(tuner::RANGE_NOTE_MIN, tuner::RANGE_NOTE_MAX);
        lineEdit()->setReadOnly(true);
        setFixedWidth(fontMetrics().horizontalAdvance(QStringLiteral("C#8")) * 4 / 3 + 40);
    }

protected:
    QString textFromValue(int value) const override {
        return QString::fromStdString(note_name_with_octave(value));
    }
    // Text that names no note keeps the current value instead of jumping to some other note.
    int valueFromText(const QString& text) const override {
        return tuner::range_note_from_name(text.toStdString()).value_or(value());
    }
    // Unknown names are only Intermediate, so they are never committed as a value.
    QValidator::State validate(QString& text, int&) const override {
        return tuner::range_note_from_name(text.toStdString()) ? QValidator::Acceptable
                                                               : QValidator::Intermediate;
    }
};

// The placeholder of the lower half when no trace graph is built in.
class PlaceholderGraph final : public TraceGraphPort {
public:
    // The widget is created without a parent and is owned by the frame's layout once build() adds
    // it.
    PlaceholderGraph() : widget_(new QWidget) { widget_->setObjectName("trace_placeholder"); }
    QWidget* widget() override { return widget_; }
    // These no-ops let update_gui, apply_range and the buttons call graph_ without checking which
    // kind of graph is in use.
    void set_range(int, int) override {}
    void append(double) override {}
    void redraw_trace() override {}
    void redraw_piano_roll(std::optional<int>, double) override {}
    void refresh_grid(std::optional<int>, double) override {}
    void clear() override {}
    void analyze_and_set_range() override {}

private:
    QWidget* widget_; // owned by the window's layout
};

// A two-state icon: the icon of its state, or a check box with the text when an icon is
// missing.
QAbstractButton* make_toggle(const char* on_icon, const char* off_icon, const QString& text,
                             bool checked, QWidget* parent) {
    // The icon button is used only when both icons load; if either is missing, the fallback is a
    // check box showing the text.
    const QSize size(40, 40);
    auto on = load_button_icon(on_icon, size), off = load_button_icon(off_icon, size);
    QAbstractButton* button = nullptr;
    if (on && off) {
        auto* b = new QPushButton(parent);
        b->setFlat(true);
        b->setFixedSize(size);
        b->setIconSize(size);
        b->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 0px;"
                                        " background: transparent; }"));
        // The icon names are stored on the button so that show_toggle_state can swap the icon
        // later without knowing the button's role.
        b->setProperty("on_icon", QString::fromUtf8(on_icon));
        b->setProperty("off_icon", QString::fromUtf8(off_icon));
        b->setIcon(checked ? *on : *off);
        button = b;
    } else {
        button = new QCheckBox(text, parent);
    }
    button->setCheckable(true);
    button->setChecked(checked);
    return button;
}

// Puts a toggle in the state without a second toggled signal, its icon following.
void show_toggle_state(QAbstractButton* button, bool on) {
    // The blocker matters because set_listening and set_white_graph are called from the toggled
    // signal itself, so setChecked must not emit it again.
    if (!button) return;
    const QSignalBlocker block(button);
    button->setChecked(on);
    const QVariant on_icon = button->property("on_icon"), off_icon = button->property("off_icon");
    // A check-box fallback has no icon properties, so only its checked state is set.
    if (!on_icon.isValid()) return;
    const QString name = on ? on_icon.toString() : off_icon.toString();
    if (auto icon = load_button_icon(name.toStdString(), {40, 40})) button->setIcon(*icon);
}

} // namespace

// ui_context_ lives as long as the TunerWindow rather than the frame, so queued calls aimed at it
// stay valid across closings and reopenings.
TunerWindow::TunerWindow(EngineApi& api, QWidget* parent, TunerWindowOptions options)
    : api_(api), parent_(parent), options_(std::move(options)),
      clock_(options_.clock ? *options_.clock : steady_clock_instance()),
      ui_context_(std::make_unique<QObject>()) {}

// close() here is not deferred, so the frame goes at once; a frame still waiting on deleteLater
// from close(true) is deleted here so that it cannot outlive this object.
TunerWindow::~TunerWindow() {
    close();
    delete closing_frame_.data();
    // The piano roll's notes end with the window (the engine keeps the channels otherwise).
    api_.stop_tuner_reference_notes();
}

void TunerWindow::toggle() {
    if (is_open())
        close();
    else
        open();
}

void TunerWindow::open() {
    if (is_open()) return;
    // A new flag for each opening: reports still queued from an earlier session hold the old flag,
    // which close() set to false, so they are dropped.
    running_ = std::make_shared<std::atomic<bool>>(false);
    audio_ = options_.make_audio_input ? options_.make_audio_input()
                                       : std::make_shared<PortAudioInput>();
    read_devices();
    // The device chosen in an earlier opening stays chosen while it is there: the default input
    // may be the one that failed.
    if (auto kept = find_device_label(device_labels_, settings_.device_label)) {
        settings_.device_label = *kept;
    } else {
        // A device that is not kept also loses its channel number, since that number belonged to
        // the old device.
        settings_.channel = 1;
        settings_.device_label = device_labels_.empty() ? std::string() : device_labels_.front();
        // The default input is matched by the index parsed from each label, and the last label
        // with that index wins.
        if (auto def = audio_ ? audio_->default_input_device() : std::nullopt)
            for (const auto& label : device_labels_)
                if (parse_device_index_from_label(label) == def) settings_.device_label = label;
    }
    // With no devices, the list shows one placeholder entry, and device_label stays empty because
    // front() of the empty list was never taken.
    if (device_labels_.empty()) device_labels_.push_back(_(NO_DEVICES));

    build();
    install_handlers();
    refresh_temperament_label();
    frame_->show();
    if (options_.start_timers)
        QTimer::singleShot(FIRST_DRAW_MS, frame_.data(), [this] { refresh_temperament_grid(); });
    // Without audio the window still opens, with the error in the first readout and no service;
    // restart_service can start one later.
    if (!audio_ || !audio_->available()) {
        show_error(QString::fromStdString(_("tuner_no_audio")));
        return;
    }
    start_service();
}

void TunerWindow::read_devices() {
    devices_.clear();
    // PortAudio reads its device table anew here (while no stream is open); one reading serves
    // the labels and the lookups until the next refresh.
    if (audio_) devices_ = audio_->list_devices();
    // An unavailable audio system counts as having no devices, even if listing returned some.
    if (!audio_ || !audio_->available()) devices_.clear();
    device_labels_ = input_device_labels(devices_);
}

// Returns nothing when the label carries no index, such as the placeholder entry, or when that
// index is not in the last reading.
std::optional<AudioDeviceInfo> TunerWindow::selected_device() const {
    const std::optional<int> index = parse_device_index_from_label(settings_.device_label);
    if (!index) return std::nullopt;
    for (const auto& info : devices_)
        if (info.index == *index) return info;
    return std::nullopt;
}

void TunerWindow::start_service() {
    const std::optional<AudioDeviceInfo> info = selected_device();
    // A missing or non-positive rate falls back to AUDIO_DEFAULT_SR.
    const double sr =
        info && info->default_sample_rate > 0 ? info->default_sample_rate : AUDIO_DEFAULT_SR;
    // The channel is clamped without changing settings_.channel: with max_input_channels 2 and a
    // setting of 5, the service gets channel 2; with no device it gets 1.
    const int channel =
        info ? std::clamp(settings_.channel, 1, std::max(1, info->max_input_channels)) : 1;
    service_ = std::make_unique<TunerService>(
        [&api = api_](int note) { return api.get_ref_freq_for_midi(note); },
        [&api = api_] { return api.get_a4(); },
        info ? std::optional<int>(info->index) : std::nullopt, channel, sr, AUDIO_FRAME_SIZE,
        AUDIO_HOP_SIZE, AUDIO_FMIN_HZ, AUDIO_FMAX_HZ, audio_);
    // The speed setting is taken from the new service rather than pushed into it.
    settings_.speed = service_->get_responsiveness();
    service_->level_db_threshold = settings_.sensitivity_db;
    // listen() has already cleared the running flag on failure; the message goes to the first
    // readout.
    try {
        listen([this] { service_->start([this](const TunerReport& r) { on_update(r); }); });
    } catch (const std::exception& e) {
        show_error(QString::fromStdString(e.what()));
    }
}

void TunerWindow::listen(const std::function<void()>& start) {
    // The flag is set before start so that reports arriving during start pass the check in
    // on_update.
    running_->store(true);
    try {
        start();
    } catch (...) {
        // The flag is cleared on failure so no report is shown, the label is refreshed, and the
        // error is rethrown to the caller.
        running_->store(false);
        refresh_temperament_label();
        throw;
    }
    // An error shown from an earlier attempt is no longer true.
    if (error_shown_) {
        // Only an error text is cleared; a real reading in the first readout is left as it is.
        error_shown_ = false;
        if (values_[0]) values_[0]->setText(QString::fromUtf8(EMPTY));
    }
    update_status();
    if (options_.start_timers && label_timer_ && !label_timer_->isActive())
        label_timer_->start(LABEL_REFRESH_MS);
}

// Order matters here: the running flag goes false first, so queued reports are dropped, and the
// service stops before its audio input is released.
void TunerWindow::close(bool defer) {
    if (!is_open()) return;
    if (running_) running_->store(false);
    if (label_timer_) label_timer_->stop();
    if (service_) {
        try {
            service_->stop();
        } catch (...) {
            // A failing stop is only logged, so the rest of the teardown still runs.
            log_caught("Orlune", "Could not stop the tuner's audio input");
        }
        service_.reset();
    }
    audio_.reset();
    error_shown_ = false;
    // This undoes install_handlers().
    api_.restore_default_handlers();
    graph_.reset();
    QWidget* frame = frame_.data();
    frame_.clear();
    temperament_ = nullptr;
    // These widgets die with the frame, so their pointers are nulled now; show_error and
    // apply_range test them or is_open().
    for (auto*& v : values_)
        v = nullptr;
    scale_ = nullptr;
    range_low_ = range_high_ = nullptr;
    listen_btn_ = white_btn_ = suggest_btn_ = clear_btn_ = close_btn_ = nullptr;
    label_timer_ = nullptr;
    // Deferred when called from the frame's own closeEvent; closing_frame_ lets the destructor
    // delete a frame that is still waiting.
    if (defer) {
        frame->hide();
        closing_frame_ = frame;
        frame->deleteLater();
    } else {
        delete frame;
    }
}

// Each opening points the engine's hooks at this window; close() restores the defaults.
void TunerWindow::install_handlers() {
    api_.play_reference_note = [&api = api_](int note, int ms) {
        return api.play_tuner_reference_note(note, ms);
    };
    api_.stop_reference_note = [&api = api_](int note) { api.stop_tuner_reference_note(note); };
    api_.refresh_tuner_grid = [this] { refresh_temperament_grid(); };
}

// The callbacks read settings_ and the engine when they are called, so setting changes reach the
// graph without rebuilding it.
TraceGraphHost TunerWindow::make_host() {
    TraceGraphHost host;
    host.ref_freq = [&api = api_](int note) { return api.get_ref_freq_for_midi(note); };
    host.scale_roll = [this] { return scale_roll(); };
    host.a4 = [&api = api_] { return api.get_a4(); };
    host.hit_threshold = [this] { return settings_.hit_threshold; };
    host.white_graph = [this] { return settings_.white_graph; };
    host.current_tonic = [&api = api_]() -> std::optional<std::string> {
        return api.get_current_tonic ? api.get_current_tonic() : std::nullopt;
    };
    host.play_reference_note = [&api = api_](int note, int ms) {
        api.play_tuner_reference_note(note, ms);
    };
    host.stop_reference_note = [&api = api_](int note) { api.stop_tuner_reference_note(note); };
    host.update_interval_slider = options_.update_interval_slider;
    host.refresh_keyboard_colors = options_.refresh_keyboard_colors;
    host.apply_learned_offsets = options_.apply_learned_offsets;
    // A suggested range goes through set_range, so it is settled and fitted like a range the user
    // chose.
    host.apply_suggested_range = [this](int low, int high) { set_range(low, high); };
    return host;
}

void TunerWindow::build() {
    // A title-bar close is deferred, because it runs inside the frame's closeEvent.
    auto* frame = new TunerFrame(parent_, [this] { close(true); });
    frame_ = frame;
    frame->setObjectName("tuner_window");
    frame->setWindowTitle(QString::fromStdString(_("tuner_window_title")));
    frame->resize(1200, 800);
    frame->setAutoFillBackground(true);
    QPalette pal = frame->palette();
    pal.setColor(QPalette::Window, QColor(theme::BG));
    frame->setPalette(pal);
    auto* root = new QVBoxLayout(frame);
    root->setContentsMargins(16, 12, 16, 12);

    temperament_ = new QLabel(QString::fromUtf8(EMPTY), frame);
    temperament_->setObjectName("temperament_label");
    temperament_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    root->addWidget(temperament_);

    auto* readouts = new QHBoxLayout;
    const char* captions[] = {"Hz:", "Ref Hz:", "Ref ¢:", "¢ Avvik:"};
    QFont caption_font = frame->font();
    caption_font.setBold(true);
    caption_font.setPointSize(10);
    const QFont value_font = fixed_font(10);
    // values_ holds Hz, reference Hz, reference cents and deviation, in that order; the first is
    // accented and also shows errors.
    for (int i = 0; i < 4; ++i) {
        auto* caption = new QLabel(QString::fromUtf8(captions[i]), frame);
        caption->setFont(caption_font);
        auto* value = new QLabel(QString::fromUtf8(EMPTY), frame);
        value->setFont(value_font);
        // The minimum width of eight 'M's keeps the row from shifting as the numbers change.
        value->setMinimumWidth(QFontMetrics(value_font).horizontalAdvance(QString(8, 'M')));
        value->setStyleSheet(
            QStringLiteral("color: %1;").arg(i == 0 ? theme::ACCENT : theme::FG_DARKBG));
        value->setObjectName(QStringLiteral("readout_%1").arg(i));
        values_[i] = value;
        readouts->addWidget(caption);
        readouts->addWidget(value);
        readouts->addSpacing(16);
    }
    readouts->addStretch(1);
    root->addLayout(readouts);

    scale_ = new PitchScaleWidget(
        [&api = api_](int note) { return api.get_ref_freq_for_midi(note); }, frame);
    root->addWidget(scale_);

    // graph_ is never null while the window is open: a factory that is missing or returns nothing
    // gives the placeholder.
    graph_ = options_.make_trace_graph ? options_.make_trace_graph(make_host()) : nullptr;
    if (!graph_) graph_ = std::make_unique<PlaceholderGraph>();
    root->addWidget(graph_->widget(), 1);

    auto* row = new QHBoxLayout;
    build_buttons(frame, row);
    root->addLayout(row);

    // The timer is parented to the frame and dies with it; it also stops itself once the tuner is
    // no longer running.
    label_timer_ = new QTimer(frame);
    QObject::connect(label_timer_, &QTimer::timeout, frame, [this] {
        if (!running()) {
            label_timer_->stop();
            return;
        }
        refresh_temperament_label();
    });
    // This is called last, so the range spin boxes exist and receive their bounds and values.
    apply_range();
}

void TunerWindow::build_buttons(QWidget* frame, QHBoxLayout* row) {
    listen_btn_ = make_toggle("aktiv_lytting", "inaktiv_lytting", QStringLiteral("Aktiv"),
                              settings_.listening, frame);
    listen_btn_->setObjectName("listening_toggle");
    QObject::connect(listen_btn_, &QAbstractButton::toggled, frame,
                     [this](bool on) { set_listening(on); });
    white_btn_ = make_toggle("kvit_graf", "farge_graf", QStringLiteral("Kvit graf"),
                             settings_.white_graph, frame);
    white_btn_->setObjectName("white_graph_toggle");
    QObject::connect(white_btn_, &QAbstractButton::toggled, frame,
                     [this](bool on) { set_white_graph(on); });
    row->addWidget(listen_btn_);
    row->addWidget(white_btn_);

    range_high_ = new NoteSpinBox(frame);
    range_high_->setObjectName("range_high");
    range_low_ = new NoteSpinBox(frame);
    range_low_->setObjectName("range_low");
    row->addWidget(new QLabel(QStringLiteral("↑"), frame));
    row->addWidget(range_high_);
    row->addWidget(new QLabel(QStringLiteral("↓"), frame));
    row->addWidget(range_low_);
    // Each box pairs its new value with the stored other end; fit_range_bounds writes back both
    // boxes with signals blocked, so this cannot loop.
    QObject::connect(range_low_, &QSpinBox::valueChanged, frame,
                     [this](int low) { set_range(low, settings_.range_high); });
    QObject::connect(range_high_, &QSpinBox::valueChanged, frame,
                     [this](int high) { set_range(settings_.range_low, high); });

    suggest_btn_ =
        make_icon_button("foreslå_intonasjon", QStringLiteral("Foreslå intonasjon"), frame);
    suggest_btn_->setObjectName("suggest_intonation");
    // An analysis failure is only logged; the window stays as it was.
    QObject::connect(suggest_btn_, &QAbstractButton::clicked, frame, [this] {
        try {
            if (graph_) graph_->analyze_and_set_range();
        } catch (const std::exception& e) {
            log_error("Orlune", std::string("Kunne ikkje analysere intonasjon: ") + e.what());
        }
    });
    clear_btn_ = make_icon_button("tom_graf", QStringLiteral("Tøm graf"), frame);
    clear_btn_->setObjectName("clear_graph");
    QObject::connect(clear_btn_, &QAbstractButton::clicked, frame, [this] {
        if (graph_) graph_->clear();
    });
    // The click is delivered through ui_context_ rather than the frame, because close() destroys
    // the frame and the button along with it.
    close_btn_ = make_icon_button("lukk", QStringLiteral("Lukk"), frame);
    close_btn_->setObjectName("close_tuner");
    // Queued: the button must not be destroyed inside its own signal.
    QObject::connect(
        close_btn_, &QAbstractButton::clicked, ui_context_.get(), [this] { close(); },
        Qt::QueuedConnection);
    row->addWidget(suggest_btn_);
    row->addWidget(clear_btn_);
    row->addStretch(1);
    row->addWidget(close_btn_);
}

// The settled pair replaces both ends before the bounds of the active scale are applied.
void TunerWindow::set_range(int low, int high) {
    const auto [lo, hi] = tuner::settle_range(low, high);
    settings_.range_low = lo;
    settings_.range_high = hi;
    apply_range();
}

// Returns nullptr when no scale is active; a new roll is built from the engine on each call.
std::shared_ptr<const ScaleRoll> TunerWindow::scale_roll() const {
    const auto scale = api_.active_scale();
    if (!scale) return nullptr;
    return make_scale_roll(
        scale->reading, api_.scale_mode_keys(),
        [&api = api_](int note) { return api.get_ref_freq_for_midi(note); }, api_.get_a4());
}

// The result keeps low below high within the bounds. With bounds 24..108 and a stored range of
// 110..112, low becomes 107, high becomes 108, and the method returns true.
bool TunerWindow::fit_range_bounds() {
    const auto [min_note, max_note] = range_note_bounds(scale_roll().get());
    const int low = std::clamp(settings_.range_low, min_note, max_note - 1);
    const int high = std::clamp(settings_.range_high, low + 1, max_note);
    const bool moved = low != settings_.range_low || high != settings_.range_high;
    settings_.range_low = low;
    settings_.range_high = high;
    if (range_low_ && range_high_) {
        // The blockers stop the boxes' valueChanged from calling set_range again while they are
        // being rewritten.
        const QSignalBlocker block_low(range_low_), block_high(range_high_);
        range_low_->setRange(min_note, max_note);
        range_high_->setRange(min_note, max_note);
        range_low_->setValue(low);
        range_high_->setValue(high);
    }
    return moved;
}

// A graph that rejects the range leaves the settings fitted anyway; the error is logged as a
// warning.
void TunerWindow::apply_range() {
    if (!is_open()) return;
    fit_range_bounds();
    try {
        graph_->set_range(settings_.range_low, settings_.range_high);
    } catch (const std::exception& e) {
        log_warning("Orlune", std::string("Tuner range: ") + e.what());
    }
}

// This only sets a flag: update_gui still clears the readouts on silence but leaves them untouched
// for sounds while listening is off.
void TunerWindow::set_listening(bool on) {
    settings_.listening = on;
    show_toggle_state(listen_btn_, on);
}

void TunerWindow::set_white_graph(bool on) {
    settings_.white_graph = on;
    show_toggle_state(white_btn_, on);
}

void TunerWindow::on_update(const TunerReport& report) {
    // The flag is copied so that the posted call keeps it alive, and it is checked again on the UI
    // thread in case close() ran in between.
    const std::shared_ptr<std::atomic<bool>> token = running_;
    if (!token || !token->load()) return;
    QMetaObject::invokeMethod(
        ui_context_.get(),
        [this, token, report] {
            if (token->load()) update_gui(report);
        },
        Qt::QueuedConnection);
}

void TunerWindow::update_gui(const TunerReport& report) {
    if (!is_open() || !scale_) return;
    const double now = clock_.now();
    // Throttling is decided once per report, so both redraws below agree on it.
    const bool throttled = throttle_.throttled(now);
    const QString empty = QString::fromUtf8(EMPTY);
    // Silence blanks all four readouts, including any error shown, and moves the pointer back to
    // the centre of the scale.
    if (report.is_silence()) {
        for (QLabel* v : values_)
            v->setText(empty);
        error_shown_ = false;
        scale_->move_to(scale_->scale().centre_note(), settings_.pointer_response);
        return;
    }
    const double a4 = api_.get_a4();
    const std::vector<int> scale_keys = api_.scale_mode_keys();
    const tuner::NoteChoice choice = chooser_.choose(
        report.freq_hz, [this](int note) { return api_.get_ref_freq_for_midi(note); }, a4,
        settings_.hit_threshold, &scale_keys);
    const int m = choice.note;
    // A key of a scale counts by its pitch: the range's notes stand for their equal-tempered
    // pitches, as in the graph.
    const bool in_range = scale_keys.empty() ? m >= settings_.range_low && m <= settings_.range_high
                                             : pitch_in_range(choice.ref_hz, settings_.range_low,
                                                              settings_.range_high, a4);
    // A note out of range, or listening turned off, leaves the readouts at their last values.
    if (!in_range) return;
    if (!settings_.listening) return;

    auto text = [](const std::string& s) { return QString::fromStdString(s); };
    values_[0]->setText(text(tuner::format_one_decimal(report.freq_hz)));
    error_shown_ = false;
    values_[1]->setText(text(tuner::format_one_decimal(choice.ref_hz)));
    values_[2]->setText(text(tuner::format_signed(tuner::cents_from_equal(choice.ref_hz, m, a4))));
    // The pointer sits at the note plus its cents: note 69 at +25 cents goes to 69.25.
    scale_->move_to(m + choice.cents / 100.0, settings_.pointer_response);
    // The lock time is given in seconds, so 1500 ms becomes 1.5; a held lock shows the averaged
    // cents with a check mark, otherwise the instant cents are shown.
    if (lock_.update(report.avg_cents, settings_.hit_threshold, settings_.lock_time_ms / 1000.0,
                     now))
        values_[3]->setText(text(tuner::format_signed(report.avg_cents)) + QStringLiteral(" ✓"));
    else
        values_[3]->setText(text(tuner::format_signed(choice.cents)));

    try {
        if (!throttled) {
            graph_->redraw_piano_roll(m, choice.cents);
            last_highlight_ = m;
            last_detected_ = m;
            last_cents_ = choice.cents;
            throttle_.mark(now);
        }
        // Every report is appended to the trace; only the redraws are skipped while throttled.
        graph_->append(report.freq_hz);
        if (!throttled) {
            graph_->redraw_trace();
            throttle_.mark(now);
            ++heavy_redraws_;
        }
        redraw_failures_.succeeded();
    } catch (...) {
        // The next report draws again.
        redraw_failures_.failed("Orlune", "Could not draw the tuner's report");
    }
}

// Reached through the engine's refresh hook and the first-draw timer.
void TunerWindow::refresh_temperament_grid() {
    if (!is_open()) return;
    try {
        // A scale loaded or left changes which notes the choosers may reach.
        if (fit_range_bounds()) graph_->set_range(settings_.range_low, settings_.range_high);
        graph_->refresh_grid(last_detected_, last_cents_);
    } catch (const std::exception& e) {
        log_warning("Orlune", std::string("Tuner grid: ") + e.what());
    }
    scale_->update();
}

void TunerWindow::set_temperament_label(const QString& text) noexcept {
    // An empty text shows the EMPTY placeholder instead of an empty label.
    if (temperament_) temperament_->setText(text.isEmpty() ? QString::fromUtf8(EMPTY) : text);
}

// A failing mode text callback is logged and leaves the label at the placeholder.
void TunerWindow::refresh_temperament_label() {
    QString text;
    try {
        if (options_.mode_label_text) text = options_.mode_label_text();
    } catch (...) {
        log_caught("Orlune", "Could not read the mode text for the tuner");
    }
    set_temperament_label(text);
}

void TunerWindow::show_error(const QString& text) {
    // With the window closed there is nowhere to show the error, and it is dropped.
    if (!values_[0]) return;
    values_[0]->setText(text);
    error_shown_ = true;
}

// Errors from listen() propagate to the caller; refresh_devices catches them and shows them in the
// first readout.
void TunerWindow::restart_service() {
    if (!is_open()) return;
    if (!service_) {
        // The audio system was not there when the window opened.
        if (audio_ && audio_->available()) start_service();
        return;
    }
    // Also after a failed start: a new device or channel is the user's way out of it.
    listen([this] {
        service_->restart();
        // If restart left the service stopped, for example after an earlier failed start, it is
        // started anew.
        if (!service_->running()) service_->start([this](const TunerReport& r) { on_update(r); });
    });
}

void TunerWindow::refresh_devices() {
    if (!is_open() || !audio_) return;
    // PortAudio reads its devices anew only while no stream is open, so a device plugged in
    // while the tuner listens needs the stream closed for the listing; it is reopened below.
    if (service_) service_->stop();
    read_devices();
    // An emptied list clears the selection and shows the placeholder entry; otherwise the kept
    // device stays selected, or the first one is taken.
    if (device_labels_.empty()) {
        settings_.device_label.clear();
        device_labels_.push_back(_(NO_DEVICES));
    } else if (auto kept = find_device_label(device_labels_, settings_.device_label)) {
        settings_.device_label = *kept;
    } else {
        settings_.device_label = device_labels_.front();
    }
    if (service_) {
        // The service follows the selection; its index may have changed with the new listing.
        const std::optional<AudioDeviceInfo> info = selected_device();
        // With no matching device, the service gets NO_DEVICE and keeps its earlier rate and
        // channel.
        service_->device = info ? info->index : TunerService::NO_DEVICE;
        if (info) {
            service_->sr =
                info->default_sample_rate > 0 ? info->default_sample_rate : AUDIO_DEFAULT_SR;
            // Unlike start_service, a channel beyond the new device's count resets to 1: with 2
            // inputs, channel 4 becomes 1, not 2.
            if (settings_.channel > std::max(1, info->max_input_channels)) settings_.channel = 1;
            service_->channel =
                std::clamp(settings_.channel, 1, std::max(1, info->max_input_channels));
        }
    }
    try {
        restart_service();
    } catch (const std::exception& e) {
        show_error(QString::fromStdString(e.what()));
    }
    // The status is updated even when the restart failed.
    update_status();
}

QString TunerWindow::status_text() const {
    const std::string& label = settings_.device_label;
    // The entry for "no device" is in the language of the last listing, which may be the other.
    const bool none =
        label.empty() || label == text_in("nn", NO_DEVICES) || label == text_in("en", NO_DEVICES);
    // The rate is truncated to a whole number for the text, so 44100.0 shows as 44100.
    const double sr = service_ ? service_->sr.load() : AUDIO_DEFAULT_SR;
    return QString::fromStdString(fill_placeholders(
        _("tuner_listening_on"), {{"name", none ? std::string("default") : label},
                                  {"channel", std::to_string(settings_.channel)},
                                  {"hz", std::to_string(static_cast<long long>(sr))}}));
}

void TunerWindow::update_status() {
    // Only an open settings window has a status line to refresh.
    if (settings_window_) settings_window_->refresh_status();
}

TunerSettingsWindow* TunerWindow::settings_window() const {
    return settings_window_.data();
}

// The second call closes the window again; as a child of the frame, the settings window is also
// deleted when the tuner closes.
void TunerWindow::toggle_audio_settings_window() {
    if (!is_open()) return;
    if (settings_window_) {
        delete settings_window_.data();
        return;
    }
    settings_window_ = new TunerSettingsWindow(*this, frame_.data());
    settings_window_->show();
}

void TunerWindow::update_language() {
    if (!is_open()) return;
    // Only the title and the settings window are refreshed; the readout captions are fixed
    // strings.
    frame_->setWindowTitle(QString::fromStdString(_("tuner_window_title")));
    if (settings_window_) settings_window_->update_language();
}

} // namespace orlune
