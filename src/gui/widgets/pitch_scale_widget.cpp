/*
 * Draws the tuner's scrolling pitch scale and keeps it in step with the tuner::PitchScale model it
 * owns. move_to hands each new position to the model and queues a repaint only when the model
 * reports a change; resizeEvent tells the model about the new width. paintEvent asks the model for
 * the offset and the visible note range, then draws each note's name, its reference frequency from
 * the supplied callback and its cent ticks, faded towards the edges, under a pointer fixed at
 * mid-width. Failures of the frequency callback go to a repeated-failure log, which is cleared
 * after a paint in which every note succeeded.
 */
#include "gui/widgets/pitch_scale_widget.hpp"

#include <cmath>

#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>

#include "gui/main_window/panel_ports.hpp"
#include "gui/theme/theme.hpp"
#include "gui/theme/theme_colors.hpp"

namespace orlune {

namespace {

QColor faded(const char* color, double k) {
    return QColor(QString::fromStdString(tuner::fade_color(color, k)));
}

} // namespace

PitchScaleWidget::PitchScaleWidget(std::function<double(int)> ref_freq, QWidget* parent)
    : QWidget(parent), ref_freq_(std::move(ref_freq)) {
    setObjectName("pitch_scale");
    setFixedHeight(HEIGHT);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // paintEvent fills the whole rectangle itself, so Qt can skip erasing the background first.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void PitchScaleWidget::move_to(double position, double alpha) {
    // The model is told the frame is drawn at the current width before the repaint is queued.
    if (scale_.update(position, alpha, width())) {
        scale_.mark_drawn(width());
        update();
    }
}

void PitchScaleWidget::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // A widget squeezed to 10 px or less neither updates the model nor repaints.
    if (event->size().width() > 10) {
        scale_.mark_drawn(width());
        update();
    }
}

void PitchScaleWidget::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const int w = width(), h = height();
    p.fillRect(rect(), QColor("#1a1a1a"));
    p.setPen(QPen(QColor("#444"), 1));
    // The half-pixel offset puts the 1 px border on pixel centres, so antialiasing does not smear
    // it over two pixels.
    p.drawRect(QRectF(0.5, 0.5, w - 1, h - 1));

    const double mid = h / 2.0;
    p.setPen(QPen(QColor("#666"), 2));
    p.drawLine(QPointF(0, mid), QPointF(w, mid));

    const double offset = scale_.offset(w);
    const auto [first, last] = tuner::PitchScale::visible_notes(offset, w);
    QFont name_font = font();
    name_font.setBold(true);
    name_font.setPointSize(16);
    const QFont hz_font = fixed_font(9), tick_font = fixed_font(8);
    // With 120 px per semitone, HALF is 60 px; the five ticks below fall at -60, -30, 0, +30 and
    // +60 px, that is every 25 cents.
    constexpr double HALF = tuner::PitchScale::PX_PER_SEMITONE / 2.0; // 50 cents
    bool failed = false;
    for (int note = first; note <= last; ++note) {
        const double x = tuner::PitchScale::note_x(note, offset);
        const double k = tuner::PitchScale::fade_factor(x, w);
        p.setFont(name_font);
        p.setPen(faded(theme::ACCENT, k));
        const QString name = QString::fromStdString(note_name_with_octave(note));
        p.drawText(QRectF(x - 60, 0, 120, 24), Qt::AlignCenter, name);
        // When the callback throws, hz stays 0.0 and the label is drawn from it, so one bad note
        // does not stop the paint.
        double hz = 0.0;
        try {
            hz = ref_freq_(note);
        } catch (...) {
            ref_freq_failures_.failed("Orlune", "Could not read the reference frequency of note " +
                                                    std::to_string(note));
            // Marks this paint as failed, so succeeded() is not reported after the loop.
            failed = true;
        }
        p.setFont(hz_font);
        p.setPen(faded(theme::FG_DARKBG, k));
        p.drawText(QRectF(x - 60, 20, 120, 16), Qt::AlignCenter,
                   QString::fromStdString(tuner::format_one_decimal(hz)) + " Hz");
        for (int tick = -2; tick <= 2; ++tick) {
            const double tx = x + tick * HALF / 2.0;
            if (tick == 0) {
                p.setPen(QPen(faded(theme::ACCENT, k), 2));
                p.drawLine(QPointF(tx, mid - 15), QPointF(tx, mid + 15));
            } else {
                p.setPen(QPen(faded("#555", 0.7 * k), 1));
                p.drawLine(QPointF(tx, mid - 8), QPointF(tx, mid + 8));
            }
        }
        p.setFont(tick_font);
        p.setPen(faded("#666", 0.8 * k));
        const char* labels[] = {"-50", "0", "+50"};
        for (int i = 0; i < 3; ++i) {
            // Labels sit at -HALF, 0 and +HALF, the -50, 0 and +50 cent points, near the bottom
            // edge.
            const double tx = x + (i - 1) * HALF;
            p.drawText(QRectF(tx - 20, h - 15 - 7, 40, 14), Qt::AlignCenter, labels[i]);
        }
    }
    if (!failed) ref_freq_failures_.succeeded();

    // The pointer never moves; the notes slide under it as the offset changes.
    const double cx = w / 2.0;
    QPainterPath pointer;
    pointer.moveTo(cx, mid + 4);
    pointer.lineTo(cx - 8, mid + 20);
    pointer.lineTo(cx + 8, mid + 20);
    pointer.closeSubpath();
    p.setPen(QPen(Qt::white, 2));
    p.setBrush(QColor(theme::ACTIVE));
    p.drawPath(pointer);
}

} // namespace orlune
