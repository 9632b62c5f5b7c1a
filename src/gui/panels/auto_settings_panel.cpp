/*
 * Builds the settings frame on first show and forgets its controls when it closes, so each opening
 * builds fresh widgets. A control change writes the window's shared setting first and then calls
 * the engine, whose failures are only logged. sync_controls goes the other way, copying the
 * window's settings into the controls with their signals blocked, so nothing is sent back. The
 * window reaches sync_controls through on_settings_changed, which the constructor installs and the
 * destructor clears.
 */
#include "gui/panels/auto_settings_panel.hpp"
#include "gui/theme/qt_text.hpp"

#include <algorithm>
#include <cmath>

#include <QHBoxLayout>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "core/i18n.hpp"
#include "core/log.hpp"
#include "gui/panels/secondary_frame.hpp"
#include "gui/theme/theme.hpp"

namespace orlune {

namespace {

QString time_caption() {
    return tr_text("flux_time") + " (" + tr_text("milliseconds") + "):";
}

// Clamps to 100..10000 ms and rounds to the nearest 50 ms step: 1234 ms gives lround(24.68) = 25
// units, shown as 1250 ms.
int units_of(double ms) {
    const double clamped = std::clamp(ms, double(AutoSettingsPanel::GLIDE_TIME_MIN_MS),
                                      double(AutoSettingsPanel::GLIDE_TIME_MAX_MS));
    return static_cast<int>(std::lround(clamped / AutoSettingsPanel::GLIDE_TIME_STEP_MS));
}

// An engine call that fails leaves the shared setting changed and is only logged.
template <class F> void call_engine(const char* what, F&& f) {
    try {
        f();
    } catch (const std::exception& e) {
        log_warning("GUI", std::string(what) + " failed: " + e.what());
    }
}

} // namespace

AutoSettingsPanel::AutoSettingsPanel(MainWindow& window) : window_(window) {
    // Overwrites any handler already on the window; only one panel is called back at a time.
    window_.on_settings_changed = [this] { sync_controls(); };
}

AutoSettingsPanel::~AutoSettingsPanel() {
    // Cleared first, so the window cannot call back into a panel being destroyed.
    window_.on_settings_changed = nullptr;
    // dialog_ is a QPointer, so a frame already gone is not deleted a second time.
    if (dialog_) delete dialog_.data();
}

void AutoSettingsPanel::toggle() {
    if (is_open())
        hide();
    else
        show();
}

void AutoSettingsPanel::show() {
    // Built only when no frame exists; a second show just raises the existing one.
    if (!dialog_) build();
    dialog_->show();
    dialog_->raise();
}

void AutoSettingsPanel::hide() {
    if (!dialog_) return;
    close_secondary_frame(dialog_);
    // The control pointers are nulled at once, whether the frame is deleted now or later.
    forget_controls();
}

void AutoSettingsPanel::forget_controls() {
    glide_ = lock_bass_ = snap_back_ = nullptr;
    time_label_ = time_value_ = nullptr;
    time_ = nullptr;
}

void AutoSettingsPanel::build() {
    auto* w = make_secondary_frame(&window_, "auto_settings_panel", tr_text("auto_settings_title"),
                                   400, 270);

    auto* col = new QVBoxLayout(w);
    col->setContentsMargins(20, 20, 20, 20);
    col->setSpacing(12);

    // The glide switch keeps its name in both languages.
    glide_ = new QCheckBox(QStringLiteral("Flux"), w);
    glide_->setObjectName("flux_check");
    col->addWidget(glide_, 0, Qt::AlignLeft);

    auto* time_row = new QHBoxLayout;
    time_label_ = new QLabel(time_caption(), w);
    time_label_->setStyleSheet(QStringLiteral("color: %1;").arg(theme::FG_DARKBG));
    time_ = new QSlider(Qt::Horizontal, w);
    time_->setObjectName("flux_time_scale");
    // The scale counts in 50 ms units: 100..10000 ms becomes 2..200.
    time_->setRange(GLIDE_TIME_MIN_MS / GLIDE_TIME_STEP_MS, GLIDE_TIME_MAX_MS / GLIDE_TIME_STEP_MS);
    // Steps of one unit make each key press move the time by 50 ms.
    time_->setSingleStep(1);
    time_->setPageStep(1);
    time_->setFixedWidth(200);
    // The theme's groove is the window's own colour; this scale needs to be seen.
    time_->setStyleSheet(
        QStringLiteral("QSlider::groove:horizontal { background: %1; height: 6px; }"
                       " QSlider::handle:horizontal { background: %2; width: 12px;"
                       " margin: -5px 0; }")
            .arg(theme::ACCENT, theme::ACTIVE));
    time_value_ = new QLabel(w);
    time_value_->setObjectName("flux_time_value");
    time_value_->setStyleSheet(QStringLiteral("color: %1;").arg(theme::FG_DARKBG));
    // Room for five digits keeps the row from shifting as the value grows up to 10000.
    time_value_->setMinimumWidth(time_value_->fontMetrics().horizontalAdvance("00000"));
    time_row->addWidget(time_label_);
    time_row->addWidget(time_);
    time_row->addWidget(time_value_);
    time_row->addStretch(1);
    col->addLayout(time_row);

    lock_bass_ = new QCheckBox(tr_text("lock_bass"), w);
    lock_bass_->setObjectName("lock_bass_check");
    col->addWidget(lock_bass_, 0, Qt::AlignLeft);
    snap_back_ = new QCheckBox(tr_text("reset_on_release"), w);
    snap_back_->setObjectName("snap_back_check");
    col->addWidget(snap_back_, 0, Qt::AlignLeft);

    col->addStretch(1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* close = make_icon_button("lukk", QStringLiteral("Lukk"), w);
    close->setObjectName("close_button");
    QObject::connect(close, &QPushButton::clicked, w, [this] { hide(); });
    buttons->addWidget(close);
    col->addLayout(buttons);

    // Set only once every control exists, since sync_controls returns early without a frame.
    dialog_ = w;
    // Closed by the window manager: the controls go with it.
    QObject::connect(w, &QObject::destroyed, &lifetime_, [this] {
        if (!dialog_) forget_controls();
    });
    // Filled before the connections below exist, so the initial values reach neither the window
    // nor the engine.
    sync_controls();

    QObject::connect(glide_, &QCheckBox::toggled, w, [this](bool on) {
        window_.set_glide_check_box(on);
        call_engine("toggle_flux", [&] { window_.api().toggle_glide(on); });
    });
    QObject::connect(time_, &QSlider::valueChanged, w, [this](int units) { on_time_moved(units); });
    QObject::connect(lock_bass_, &QCheckBox::toggled, w, [this](bool on) {
        window_.set_lock_bass_flag(on);
        call_engine("toggle_lock_bass", [&] { window_.api().toggle_lock_bass(on); });
    });
    QObject::connect(snap_back_, &QCheckBox::toggled, w, [this](bool on) {
        window_.set_snap_back_flag(on);
        call_engine("set_snap_back", [&] { window_.api().set_snap_back(on); });
    });
}

void AutoSettingsPanel::on_time_moved(int units) {
    // The label shows the new value at once, before the stepping loop sends anything.
    time_value_->setText(QString::number(units * GLIDE_TIME_STEP_MS));
    // A drag can jump several steps between two events; the engine hears every 50 ms step the
    // scale passes, in order, ending with the value it stopped at.
    const int dir = units > last_units_ ? 1 : -1;
    while (last_units_ != units) {
        last_units_ += dir;
        const double ms = last_units_ * GLIDE_TIME_STEP_MS;
        window_.set_glide_time_ms(ms);
        call_engine("update_flux_time", [&] { window_.api().update_glide_time(ms); });
    }
}

void AutoSettingsPanel::sync_controls() {
    if (!dialog_) return;
    const QSignalBlocker b1(glide_), b2(time_), b3(lock_bass_), b4(snap_back_);
    glide_->setChecked(window_.glide_check_box_on());
    // The remembered position is reset to what is shown without telling the engine, so the next
    // move steps from here.
    last_units_ = units_of(window_.glide_time_ms());
    time_->setValue(last_units_);
    time_value_->setText(QString::number(last_units_ * GLIDE_TIME_STEP_MS));
    lock_bass_->setChecked(window_.lock_bass_flag());
    snap_back_->setChecked(window_.snap_back_flag());
}

void AutoSettingsPanel::update_language() {
    // Nothing to relabel while closed; build reads the current language when the frame is next
    // opened.
    if (!dialog_) return;
    dialog_->setWindowTitle(tr_text("auto_settings_title"));
    time_label_->setText(time_caption());
    lock_bass_->setText(tr_text("lock_bass"));
    snap_back_->setText(tr_text("reset_on_release"));
}

} // namespace orlune
