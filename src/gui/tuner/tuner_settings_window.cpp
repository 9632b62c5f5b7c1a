/*
 * Builds the tuner's settings tool window: an audio-input chooser, an input-channel spin box, a
 * status line, five sliders and refresh and close buttons. Every control writes straight into the
 * TunerWindow's settings and, where a service is running, into that TunerService. Device and
 * channel changes clamp the channel to what the device offers and restart the service. Sliders
 * hold scaled integers snapped to whole steps. rows_ keeps each slider's key, caption and value
 * label, so captions can be retranslated and sliders looked up by key.
 */
#include "gui/tuner/tuner_settings_window.hpp"

#include <algorithm>
#include <cmath>

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>
#include <QVBoxLayout>

#include "core/i18n.hpp"
#include "core/log.hpp"
#include "gui/theme/theme.hpp"
#include "gui/tuner/tuner_window.hpp"

namespace orlune {

namespace {

// The translated text for the key with a colon appended.
QString caption_text(const char* key) {
    return QString::fromStdString(_(key)) + QStringLiteral(":");
}

// The device's entry in the audio system's list; throws when it no longer exists.
AudioDeviceInfo device_details(AudioInput& input, int index) {
    // The device list is read afresh on each call, so a device removed since the chooser was
    // filled ends in the throw below.
    for (const auto& info : input.list_devices())
        if (info.index == index) return info;
    throw std::runtime_error(
        fill_placeholders(_("tuner_device_missing"), {{"device", std::to_string(index)}}));
}

} // namespace

TunerSettingsWindow::TunerSettingsWindow(TunerWindow& tuner, QWidget* parent)
    : QWidget(parent, Qt::Tool), tuner_(tuner) {
    setObjectName("tuner_settings");
    // Closing the window deletes it, so it holds no state beyond its lifetime; everything lives in
    // the tuner's settings.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QString::fromStdString(_("tuner_settings_title")));
    resize(550, 450);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(theme::BG));
    setPalette(pal);
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(20, 20, 20, 20);
    build_device_row(root);
    build_channel_row(root);
    build_status_line(root);
    build_slider_rows(root);
    root->addStretch(1);
    build_buttons(root);
}

void TunerSettingsWindow::build_device_row(QVBoxLayout* root) {
    auto* device_row = new QHBoxLayout;
    device_caption_ = new QLabel(caption_text("audio_input"), this);
    device_box_ = new QComboBox(this);
    device_box_->setObjectName("device_box");
    device_box_->setEditable(false);
    device_box_->setMinimumContentsLength(35);
    device_box_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    // The list is filled before the signal is connected and under a signal blocker, so building
    // the window never runs choose_device.
    fill_devices();
    connect(device_box_, &QComboBox::currentTextChanged, this,
            [this](const QString& label) { choose_device(label.toStdString()); });
    device_row->addWidget(device_caption_);
    device_row->addWidget(device_box_, 1);
    root->addLayout(device_row);
}

void TunerSettingsWindow::build_channel_row(QVBoxLayout* root) {
    auto* channel_row = new QHBoxLayout;
    channel_caption_ = new QLabel(caption_text("channel"), this);
    channel_box_ = new QSpinBox(this);
    channel_box_->setObjectName("channel_box");
    // The spin box allows 1..32; the device's real channel count is only applied in
    // channel_changed and choose_device.
    channel_box_->setRange(1, 32);
    channel_box_->setValue(tuner_.settings().channel);
    channel_box_->setFixedWidth(char_width(channel_box_->font(), 4) + 40);
    channel_box_->setStyleSheet(
        QStringLiteral("QSpinBox { background-color: %1; color: black; }").arg(theme::ACCENT));
    // Both a value change and the end of an edit call channel_changed, so finishing an edit stores
    // and restarts again with the same value.
    connect(channel_box_, &QSpinBox::valueChanged, this,
            [this](int value) { channel_changed(value); });
    connect(channel_box_, &QSpinBox::editingFinished, this,
            [this] { channel_changed(channel_box_->value()); });
    channel_row->addWidget(channel_caption_);
    channel_row->addWidget(channel_box_);
    channel_row->addStretch(1);
    root->addLayout(channel_row);
}

void TunerSettingsWindow::build_status_line(QVBoxLayout* root) {
    status_ = new QLabel(this);
    status_->setObjectName("tuner_status");
    QFont status_font = status_->font();
    status_font.setPointSize(9);
    status_->setFont(status_font);
    status_->setStyleSheet(QStringLiteral("color: %1;").arg(theme::ACCENT));
    root->addWidget(status_);
    refresh_status();
}

// Each slider writes its setting at once; the running service follows where it has one.
void TunerSettingsWindow::build_slider_rows(QVBoxLayout* root) {
    // s supplies only the initial values. Each handler fetches settings() again when it runs.
    TunerSettings& s = tuner_.settings();
    add_slider_row(root, "lock_time", 0, 1500, 50, 1, s.lock_time_ms,
                   [this](double v) { tuner_.settings().lock_time_ms = v; });
    // Scale 100 turns 0.05..0.8 into slider integers 5..80 with step 5, so 0.35 sits at 35.
    add_slider_row(root, "pointer_response", 0.05, 0.8, 0.05, 100, s.pointer_response,
                   [this](double v) { tuner_.settings().pointer_response = v; });
    // Sensitivity also goes to a running service as its level threshold. Speed sets its
    // responsiveness; the other sliders only write the settings.
    add_slider_row(root, "sensitivity", -80, -10, 1, 1, s.sensitivity_db, [this](double v) {
        tuner_.settings().sensitivity_db = v;
        if (TunerService* service = tuner_.service()) service->level_db_threshold = v;
    });
    add_slider_row(root, "speed", 0, 100, 1, 1, s.speed, [this](double v) {
        tuner_.settings().speed = v;
        if (TunerService* service = tuner_.service()) service->set_responsiveness(v);
    });
    add_slider_row(root, "hit_threshold", 2, 30, 1, 1, s.hit_threshold,
                   [this](double v) { tuner_.settings().hit_threshold = v; });
}

void TunerSettingsWindow::build_buttons(QVBoxLayout* root) {
    auto* buttons = new QHBoxLayout;
    refresh_btn_ = make_icon_button("oppdater", QStringLiteral("Oppdater"), this);
    refresh_btn_->setObjectName("refresh_devices");
    connect(refresh_btn_, &QAbstractButton::clicked, this, [this] { refresh_devices(); });
    close_btn_ = make_icon_button("lukk", QStringLiteral("Lukk"), this);
    close_btn_->setObjectName("close_settings");
    // Closing also frees the window because of WA_DeleteOnClose.
    connect(close_btn_, &QAbstractButton::clicked, this, [this] { close(); });
    buttons->addWidget(refresh_btn_);
    buttons->addStretch(1);
    buttons->addWidget(close_btn_);
    root->addLayout(buttons);
}

void TunerSettingsWindow::add_slider_row(QVBoxLayout* layout, const std::string& key, double min,
                                         double max, double step, double scale, double initial,
                                         std::function<void(double)> on_change) {
    auto* row = new QHBoxLayout;
    auto* caption = new QLabel(QString::fromStdString(_(key)), this);
    // The caption width is fixed at fourteen 'n' widths, so the slider columns line up across
    // rows.
    caption->setFixedWidth(caption->fontMetrics().horizontalAdvance(QString(14, 'n')));
    auto* slider = new QSlider(Qt::Horizontal, this);
    slider->setObjectName(QString::fromStdString(key));
    slider->setFixedWidth(180);
    // The theme draws no groove of its own on a dark background.
    slider->setStyleSheet(
        QStringLiteral("QSlider::groove:horizontal { height: 4px; background: #555;"
                       " border-radius: 2px; }"
                       "QSlider::handle:horizontal { background: %1; width: 12px;"
                       " margin: -6px 0; border-radius: 6px; }")
            .arg(theme::ACCENT));
    // The step is rounded because 0.05·100 need not come out as exactly 5 in floating point.
    const int istep = static_cast<int>(std::lround(step * scale));
    slider->setRange(static_cast<int>(std::lround(min * scale)),
                     static_cast<int>(std::lround(max * scale)));
    slider->setSingleStep(istep);
    slider->setPageStep(istep);
    auto* value = new QLabel(this);
    auto show = [value, scale, step](double v) {
        // Two decimals when the step is below 1, as for pointer_response; otherwise a rounded
        // integer.
        value->setText(step < 1 ? QString::number(v, 'f', 2) : QString::number(std::lround(v)));
    };
    {
        // The initial position is set under a blocker, so building the row does not call
        // on_change.
        const QSignalBlocker block(slider);
        slider->setValue(static_cast<int>(std::lround(initial * scale)));
    }
    show(initial);
    connect(slider, &QSlider::valueChanged, this,
            [slider, min, istep, scale, show, on_change](int raw) {
                // Values move in whole steps from the minimum, as the slider's resolution.
                const int base = static_cast<int>(std::lround(min * scale));
                // Rounds to the nearest step counted from the minimum. With base 5 and step 5, raw
                // 37 gives 5 + (34 / 5)·5 = 35. Lock time 130 with step 50 gives 150.
                const int snapped = base + (raw - base + istep / 2) / istep * istep;
                if (snapped != raw) {
                    // setValue emits valueChanged again with the snapped value, and that second
                    // call stores it. Returning here keeps the unsnapped value from ever being
                    // written.
                    slider->setValue(snapped);
                    return;
                }
                // Back to the setting's units: raw 35 with scale 100 is 0.35.
                const double v = raw / scale;
                show(v);
                on_change(v);
            });
    row->addWidget(caption);
    row->addWidget(slider);
    row->addWidget(value);
    row->addStretch(1);
    layout->addLayout(row);
    rows_.push_back({key, caption, slider, value});
}

void TunerSettingsWindow::fill_devices() {
    // Blocked so that clearing and refilling the box does not call choose_device for each item.
    const QSignalBlocker block(device_box_);
    device_box_->clear();
    for (const auto& label : tuner_.device_labels())
        device_box_->addItem(QString::fromStdString(label));
    const std::string& current = tuner_.settings().device_label;
    device_box_->setCurrentText(
        QString::fromStdString(current.empty() ? _(TunerWindow::NO_DEVICES) : current));
}

void TunerSettingsWindow::choose_device(const std::string& label) {
    TunerSettings& settings = tuner_.settings();
    // The label is stored even when it holds no device index, so the choice is kept although the
    // service is not touched.
    settings.device_label = label;
    const std::optional<int> index = parse_device_index_from_label(label);
    if (!index) {
        log_debug("Orlune", "No device index in '" + label + "'");
        return;
    }
    try {
        AudioInput* input = tuner_.audio_input();
        if (!input) throw std::runtime_error(_("tuner_no_audio_input"));
        const AudioDeviceInfo info = device_details(*input, *index);
        // A device that reports no input channels is treated as having one.
        const int channels = std::max(1, info.max_input_channels);
        TunerService* service = tuner_.service();
        // A stored channel beyond the device's count falls back to 1 in the settings, the spin box
        // and the service. The spin box is blocked so that channel_changed does not run a second
        // restart.
        if (settings.channel > channels) {
            settings.channel = 1;
            const QSignalBlocker block(channel_box_);
            channel_box_->setValue(1);
            if (service) service->channel = 1;
        }
        if (service) {
            service->device = *index;
            // The device's own default rate when it reports one, else AUDIO_DEFAULT_SR.
            service->sr =
                info.default_sample_rate > 0 ? info.default_sample_rate : AUDIO_DEFAULT_SR;
        }
        // Starts the service too when it is not listening because an earlier start failed.
        tuner_.restart_service();
        tuner_.refresh_temperament_label();
        refresh_status();
    } catch (const std::exception& e) {
        // Failures are logged and shown. The new label stays in the settings.
        log_error("Orlune", std::string("Failed to change device: ") + e.what());
        tuner_.show_error(QString::fromStdString(e.what()));
    }
}

void TunerSettingsWindow::channel_changed(int value) {
    TunerSettings& settings = tuner_.settings();
    // The raw value is stored, while the service gets the clamped one. Example: 8 on a two-channel
    // device stores 8 and gives the service 2.
    settings.channel = value;
    try {
        int channel = std::max(1, value);
        TunerService* service = tuner_.service();
        AudioInput* input = tuner_.audio_input();
        if (input) {
            std::optional<int> device;
            // The device whose channel count limits the value is the service's own when it has
            // one, else the system's default input.
            if (service && service->device != TunerService::NO_DEVICE)
                device = service->device.load();
            else
                device = input->default_input_device();
            if (device)
                if (auto max = input->max_input_channels(*device))
                    channel = std::clamp(channel, 1, std::max(1, *max));
        }
        // With no service, only the settings and the status line change.
        if (service) {
            service->channel = channel;
            tuner_.restart_service();
        }
        refresh_status();
    } catch (const std::exception& e) {
        tuner_.show_error(QString::fromStdString(e.what()));
    }
}

void TunerSettingsWindow::refresh_devices() {
    // The tuner re-reads its devices first, then the box is refilled. The channel box is re-read
    // from the settings under a blocker, so it shows any change without restarting the service.
    tuner_.refresh_devices();
    fill_devices();
    {
        const QSignalBlocker block(channel_box_);
        channel_box_->setValue(tuner_.settings().channel);
    }
    refresh_status();
}

void TunerSettingsWindow::refresh_status() {
    status_->setText(tuner_.status_text());
}

// Only the title and captions are re-read; the value labels and button texts are left as they are.
void TunerSettingsWindow::update_language() {
    setWindowTitle(QString::fromStdString(_("tuner_settings_title")));
    device_caption_->setText(caption_text("audio_input"));
    channel_caption_->setText(caption_text("channel"));
    for (auto& row : rows_)
        row.caption->setText(QString::fromStdString(_(row.key)));
}

// The slider for a key given to add_slider_row, or null for any other key.
QSlider* TunerSettingsWindow::slider(const std::string& key) const {
    for (const auto& row : rows_)
        if (row.key == key) return row.slider;
    return nullptr;
}

// The caption label for a slider key, or null when no row has that key.
QLabel* TunerSettingsWindow::caption(const std::string& key) const {
    for (const auto& row : rows_)
        if (row.key == key) return row.caption;
    return nullptr;
}

} // namespace orlune
