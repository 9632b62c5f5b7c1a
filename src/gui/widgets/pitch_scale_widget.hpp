// The tuner's pitch scale: notes at 120 px per equal semitone scroll under a fixed pointer,
// each labelled with its reference frequency under the active tuning and fading towards the
// edges. The pointer sits on a note's 0 tick exactly when the sound matches that note's target.
#pragma once

#include <functional>

#include <QWidget>

#include "gui/main_window/failure_log.hpp"
#include "gui/tuner/tuner_logic.hpp"

namespace orlune {

class PitchScaleWidget : public QWidget {
    Q_OBJECT
public:
    static constexpr int HEIGHT = 100;

    // ref_freq: reference frequency of a MIDI note under the active tuning.
    explicit PitchScaleWidget(std::function<double(int)> ref_freq, QWidget* parent = nullptr);

    // Moves the scale toward a fractional MIDI position; repaints only when it moved by a
    // pixel or more.
    void move_to(double position, double alpha);
    const tuner::PitchScale& scale() const { return scale_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    std::function<double(int)> ref_freq_;
    tuner::PitchScale scale_;
    RepeatedFailureLog ref_freq_failures_;
};

} // namespace orlune
