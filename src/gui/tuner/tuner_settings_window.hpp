// The tuner's settings window: the audio input device, the input channel, a status line that
// says what the tuner listens to, and five sliders for its behaviour. It edits the tuner
// window's settings and service; device and channel changes restart the service at once.
// A child of the tuner window, kept above it. UI thread only.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <QWidget>

class QComboBox;
class QLabel;
class QSlider;
class QSpinBox;
class QAbstractButton;
class QVBoxLayout;

namespace orlune {

class TunerWindow;

class TunerSettingsWindow final : public QWidget {
public:
    TunerSettingsWindow(TunerWindow& tuner, QWidget* parent);

    // A device label chosen in the drop-down.
    void choose_device(const std::string& label);
    // The channel as set in the spin box (arrows, Return, leaving the field, typing).
    void channel_changed(int value);
    // The refresh icon: the device list read anew.
    void refresh_devices();
    void refresh_status();
    void update_language();

    QComboBox* device_box() const { return device_box_; }
    QSpinBox* channel_box() const { return channel_box_; }
    QLabel* status_label() const { return status_; }
    QAbstractButton* refresh_button() const { return refresh_btn_; }
    QAbstractButton* close_button() const { return close_btn_; }
    // By caption key: "lock_time", "pointer_response", "sensitivity", "speed", "hit_threshold".
    QSlider* slider(const std::string& key) const;
    QLabel* caption(const std::string& key) const;

private:
    // The window in stages, top to bottom; the constructor calls them in order.
    void build_device_row(QVBoxLayout* root);
    void build_channel_row(QVBoxLayout* root);
    void build_status_line(QVBoxLayout* root);
    void build_slider_rows(QVBoxLayout* root);
    void build_buttons(QVBoxLayout* root);

    struct Row {
        std::string key;
        QLabel* caption;
        QSlider* slider;
        QLabel* value;
    };
    void add_slider_row(QVBoxLayout* layout, const std::string& key, double min, double max,
                        double step, double scale, double initial,
                        std::function<void(double)> on_change);
    void fill_devices();

    TunerWindow& tuner_;
    QLabel* device_caption_ = nullptr;
    QLabel* channel_caption_ = nullptr;
    QComboBox* device_box_ = nullptr;
    QSpinBox* channel_box_ = nullptr;
    QLabel* status_ = nullptr;
    QAbstractButton* refresh_btn_ = nullptr;
    QAbstractButton* close_btn_ = nullptr;
    std::vector<Row> rows_;
};

} // namespace orlune
