/*
 * Shows the tuner's pitch trace on a canvas beside a fixed-width piano roll; both are thin widgets
 * that forward painting, resizing and mouse input to TraceGraph. Frequencies arrive through
 * append, and redraw_trace, a resize or a range change turns them into points, colour runs and
 * stroked polylines through a TraceMapping built fresh from the host's callbacks, so painting only
 * draws these cached results. The grid is drawn into an image that is reused until compute_grid, a
 * grab, a release or a size change calls for a new one. Dragging a grid line reports a retune to
 * the host, pressing a roll key plays a reference note, and analyze_and_set_range hands an
 * intonation suggestion's offsets and range to the host.
 */
#include "gui/tuner/trace_graph.hpp"

#include <QFont>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QPolygonF>
#include <QResizeEvent>

#include <algorithm>
#include <exception>
#include <string>

#include "audio/intonation_suggestion.hpp"
#include "core/log.hpp"
#include "gui/theme/theme_colors.hpp"
#include "gui/widgets/key_colors.hpp"
#include "tuning/tuning_tables.hpp"

namespace orlune {

namespace {

constexpr const char* LOG_COMPONENT = "TunerWindow";
// Canvas colours local to the graph; WHITE_KEY_OUTLINE here is the roll's own and lives apart from
// theme::WHITE_KEY_OUTLINE.
constexpr const char* CANVAS_BG = "#1a1a1a";
constexpr const char* CANVAS_BORDER = "#444";
constexpr const char* C_LINE = "#666";
constexpr const char* LINE = "#333";
constexpr const char* WHITE_KEY_OUTLINE = "#999";

// Thinning keeps the stroked polyline within this distance of the smoothed curve.
constexpr double THIN_TOLERANCE = 0.25;

// Returns a std::string so a log text can be joined to a string literal with +.
std::string what_of(const std::exception& e) {
    return e.what();
}

} // namespace

// The graph surface: paints through the graph, hands size and mouse to it.
class TraceCanvas : public QWidget {
public:
    TraceCanvas(TraceGraph& graph, QWidget* parent) : QWidget(parent), graph_(graph) {
        // The canvas paints every pixel itself, which paint_grid's full fill keeps true, so Qt
        // skips clearing it first.
        setAttribute(Qt::WA_OpaquePaintEvent);
    }
    QSize sizeHint() const override { return {800, 450}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        graph_.paint_graph(painter);
    }
    // canvas_resized ignores sizes of 10 px or less.
    void resizeEvent(QResizeEvent* event) override { graph_.canvas_resized(event->size()); }
    void mousePressEvent(QMouseEvent* event) override {
        // Only the left button grabs a line; moves are forwarded for any button and grid_move
        // ignores them unless a line is held.
        if (event->button() == Qt::LeftButton) graph_.grid_press(event->position());
    }
    void mouseMoveEvent(QMouseEvent* event) override { graph_.grid_move(event->position()); }
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton) graph_.grid_release();
    }

private:
    TraceGraph& graph_;
};

class PianoRollCanvas : public QWidget {
public:
    PianoRollCanvas(TraceGraph& graph, QWidget* parent) : QWidget(parent), graph_(graph) {
        setAttribute(Qt::WA_OpaquePaintEvent);
        // roll_press divides by this same width to get the pointer's x fraction.
        setFixedWidth(TraceGraph::PIANO_ROLL_WIDTH);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        graph_.paint_piano_roll(painter);
    }
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton) graph_.roll_press(event->position());
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton) graph_.roll_release();
    }

private:
    TraceGraph& graph_;
};

TraceGraph::TraceGraph(TraceGraphHost host, QWidget* parent)
    : QWidget(parent), host_(std::move(host)) {
    // The canvas takes all spare width (stretch 1) and the roll keeps its fixed width.
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // Both canvases must exist before the compute calls below, which ask them to update.
    canvas_ = new TraceCanvas(*this, this);
    piano_ = new PianoRollCanvas(*this, this);
    layout->addWidget(canvas_, 1);
    layout->addWidget(piano_);
    buffer_.reserve(TRACE_CAPACITY);
    // Grid before roll: compute_grid refreshes scale_, which every mapping the roll reads is built
    // with. With the empty buffer the trace starts as a flat line at the centre note's reference.
    compute_grid();
    compute_piano_roll();
    compute_trace();
}

TraceGraph::~TraceGraph() = default;

TraceMapping TraceGraph::mapping() const {
    // A new mapping per call, so its reference cache lasts one computation and a retuning shows on
    // the next; without ref_freq every reference is 0 and everything sits at mid-height.
    return TraceMapping(host_.ref_freq, low_, high_, static_cast<double>(height_), scale_);
}

TraceStyle TraceGraph::style() const {
    TraceStyle style;
    // Each host callback is optional; a missing one keeps the TraceStyle default (440 Hz, 10
    // cents, coloured trace).
    if (host_.a4) style.a4 = host_.a4();
    if (host_.hit_threshold) style.hit_threshold = host_.hit_threshold();
    if (host_.white_graph) style.white_graph = host_.white_graph();
    return style;
}

std::optional<int> TraceGraph::tonic_class() const {
    // No tonic when the host has no callback or names none.
    if (!host_.current_tonic) return std::nullopt;
    const auto tonic = host_.current_tonic();
    if (!tonic) return std::nullopt;
    return pitch_class_from_name(*tonic);
}

void TraceGraph::canvas_resized(QSize size) {
    // Tiny sizes keep the previous dimensions; the trace is only recomputed once it has been
    // shown.
    if (size.width() <= 10 || size.height() <= 10) return;
    width_ = size.width();
    height_ = size.height();
    compute_grid();
    compute_piano_roll();
    if (trace_shown_) compute_trace();
}

void TraceGraph::set_range(int low, int high) {
    low_ = low;
    // high is kept at least one note above low, so the span is never empty: set_range(60, 55)
    // shows 60..61.
    high_ = std::max(high, low + 1);
    compute_grid();
    compute_piano_roll();
    if (trace_shown_) compute_trace();
}

void TraceGraph::append(double hz) {
    // Drops just enough of the oldest samples to hold TRACE_CAPACITY after the push: a full buffer
    // of 600 loses one. Nothing is redrawn until redraw_trace.
    if (buffer_.size() >= TRACE_CAPACITY)
        buffer_.erase(buffer_.begin(), buffer_.begin() + (buffer_.size() - TRACE_CAPACITY + 1));
    buffer_.push_back(hz);
}

void TraceGraph::redraw_trace() {
    // From here on resizes and range changes rebuild the trace too, until clear.
    trace_shown_ = true;
    compute_trace();
}

void TraceGraph::compute_trace() {
    try {
        // Points, runs and polylines are rebuilt in that order; run_lines_[i] is the stroke of
        // runs_[i], and paint_graph pairs them by index.
        points_ = trace_points(buffer_, mapping(), static_cast<double>(width_), style());
        std::vector<TraceColour> colours(points_.size());
        std::transform(points_.begin(), points_.end(), colours.begin(),
                       [](const TracePoint& p) { return p.colour; });
        runs_ = split_runs(colours);
        run_lines_.clear();
        run_lines_.reserve(runs_.size());
        for (const TraceRun& run : runs_) {
            QPolygonF line;
            for (const PlotPoint& p : smoothed_polyline(points_, run, THIN_TOLERANCE))
                line.append(QPointF(p.x, p.y));
            run_lines_.push_back(std::move(line));
        }
    } catch (const std::exception& e) {
        // A failure is logged and the canvas still repaints with what is stored.
        log_warning(LOG_COMPONENT, "Drawing the trace failed: " + what_of(e));
    }
    canvas_->update();
}

void TraceGraph::clear() {
    // Empties the samples and everything derived from them, and stops resizes and range changes
    // from rebuilding the trace.
    buffer_.clear();
    trace_shown_ = false;
    points_.clear();
    runs_.clear();
    run_lines_.clear();
    canvas_->update();
}

void TraceGraph::compute_grid() {
    try {
        // The scale roll is read first because mapping() passes scale_ to the mapping built next
        // and to every later one.
        scale_ = host_.scale_roll ? host_.scale_roll() : nullptr;
        grid_ = grid_lines(mapping());
        // The cached grid image is stale now; paint_graph redraws it on the next paint.
        grid_dirty_ = true;
    } catch (const std::exception& e) {
        log_warning(LOG_COMPONENT, "Drawing the grid failed: " + what_of(e));
    }
    canvas_->update();
}

void TraceGraph::compute_piano_roll() {
    try {
        keys_ = piano_keys(mapping());
        if (highlight_note_) {
            const TraceStyle s = style();
            // The highlight follows the trace's colour rule, so a changed threshold or white-graph
            // setting recolours it here.
            highlight_colour_ = trace_colour(highlight_cents_, s.hit_threshold, s.white_graph);
        }
    } catch (const std::exception& e) {
        log_warning(LOG_COMPONENT, "Drawing the piano roll failed: " + what_of(e));
    }
    piano_->update();
}

void TraceGraph::redraw_piano_roll(std::optional<int> note, double cents) {
    // An empty note clears the highlight.
    highlight_note_ = note;
    highlight_cents_ = cents;
    compute_piano_roll();
}

void TraceGraph::refresh_grid(std::optional<int> last_note, double last_cents) {
    // Grid before roll, so the roll reads the refreshed scale.
    compute_grid();
    redraw_piano_roll(last_note, last_cents);
}

void TraceGraph::paint_grid(QPainter& painter, QSize size) const {
    // The whole surface: before the first real resize it may differ from the computation size.
    painter.fillRect(QRect(QPoint(0, 0), size), QColor(CANVAS_BG));
    const double right = static_cast<double>(width_);
    for (const GridLine& line : grid_) {
        // The dragged line is amber and one pixel wider than its normal pen: 3 instead of 2 for a
        // strong line, 2 instead of 1 otherwise.
        const bool dragged = drag_note_ == line.note;
        const bool strong = line.period_start;
        QPen pen(QColor(dragged ? theme::ACTIVE : (strong ? C_LINE : LINE)));
        pen.setWidth(dragged ? (strong ? 3 : 2) : (strong ? 2 : 1));
        painter.setPen(pen);
        painter.drawLine(QPointF(0, line.y), QPointF(right, line.y));
    }
    painter.setPen(QColor(CANVAS_BORDER));
    painter.setBrush(Qt::NoBrush);
    // The half-pixel offsets put the one-pixel border on whole pixels.
    painter.drawRect(QRectF(0.5, 0.5, width_ - 1.0, height_ - 1.0));
}

void TraceGraph::paint_graph(QPainter& painter) const {
    // The grid changes far less often than the trace: it is drawn once into an image and
    // copied under every trace frame.
    const QSize size(painter.device()->width(), painter.device()->height());
    // Rebuilt only when marked dirty or when the surface size changed; a new size also allocates a
    // new image.
    if (grid_dirty_ || grid_image_.size() != size) {
        if (grid_image_.size() != size) grid_image_ = QImage(size, QImage::Format_RGB32);
        QPainter grid_painter(&grid_image_);
        paint_grid(grid_painter, size);
        grid_dirty_ = false;
    }
    painter.drawImage(0, 0, grid_image_);
    // The trace goes over the copied grid, antialiased, inside save and restore so the painter's
    // state is left as it came.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    for (std::size_t i = 0; i < run_lines_.size(); ++i) {
        // Each run is stroked 2 px wide in its colour; round caps cover the shared end points
        // where runs meet.
        QPen pen(QColor(trace_colour_text(runs_[i].colour)), 2.0);
        pen.setJoinStyle(Qt::BevelJoin);
        pen.setCapStyle(Qt::RoundCap);
        painter.setPen(pen);
        painter.drawPolyline(run_lines_[i]);
    }
    painter.restore();
}

void TraceGraph::paint_piano_roll(QPainter& painter) const {
    const double w = PIANO_ROLL_WIDTH;
    // The whole surface is filled first, since the roll is also marked as painting every pixel.
    painter.fillRect(QRect(0, 0, painter.device()->width(), painter.device()->height()),
                     QColor(CANVAS_BG));
    QFont font = painter.font();
    font.setPointSize(9);
    font.setBold(true);
    painter.setFont(font);
    const QColor highlight(trace_colour_text(highlight_colour_));
    // keys_ lists white keys before black ones, so black bands are painted over the whites.
    for (const PianoKey& key : keys_) {
        const bool lit = highlight_note_ == key.note;
        if (key.in_scale) {
            paint_scale_band(painter, key, lit ? std::optional<QColor>(highlight) : std::nullopt);
            continue;
        }
        // The highlighted key takes the deviation colour; the others are plain black or white.
        const QColor fill = lit ? highlight : (key.black ? QColor(Qt::black) : QColor(Qt::white));
        painter.setPen(QColor(key.black ? "#000" : WHITE_KEY_OUTLINE));
        painter.setBrush(fill);
        painter.drawRect(QRectF(0, key.top, w - 1.0, key.bottom - key.top));
        if (!key.black && pitch_class_of(key.note) == 0) {
            painter.setPen(Qt::black);
            const double mid = (key.top + key.bottom) / 2.0;
            // Note 60 gives 60 / 12 - 1 = 4, so C4.
            const QString name = QString::fromLatin1("C%1").arg(key.note / 12 - 1);
            painter.drawText(QRectF(0, mid - 10, w - 6.0, 20), Qt::AlignRight | Qt::AlignVCenter,
                             name);
        }
    }
    // A scale's labels over all its bands: degree 0's may be taller than its band.
    for (const PianoKey& key : keys_)
        if (key.in_scale) paint_scale_label(painter, key);
}

void TraceGraph::paint_scale_band(QPainter& painter, const PianoKey& key,
                                  std::optional<QColor> lit) const {
    QColor fill = key.black ? QColor(Qt::black) : QColor(Qt::white);
    // Precedence: plain colour, then the tint from temperament_color, then the highlight on top.
    if (key.tint) fill = QColor(QString::fromStdString(temperament_color(*key.tint, key.black)));
    if (lit) fill = *lit;
    painter.setPen(QColor(key.black ? "#000" : WHITE_KEY_OUTLINE));
    painter.setBrush(fill);
    painter.drawRect(QRectF(0, key.top, PIANO_ROLL_WIDTH - 1.0, key.bottom - key.top));
}

void TraceGraph::paint_scale_label(QPainter& painter, const PianoKey& key) const {
    const double w = PIANO_ROLL_WIDTH;
    if (key.label.empty()) return;
    // Degree 0 (a C) always; the other numbers where the band is tall enough to hold them.
    QFont font = painter.font();
    font.setPointSize(key.period_start ? 9 : 8);
    font.setBold(key.period_start);
    painter.setFont(font);
    const double band = key.bottom - key.top;
    // Labels other than period starts need a band at least the font's ascent plus one pixel tall.
    if (!key.period_start && band < QFontMetrics(font).ascent() + 1) return;
    // Text on a black band uses the parchment colour, on a white one black.
    painter.setPen(key.black ? QColor(theme::FG_DARKBG) : QColor(Qt::black));
    const double mid = (key.top + key.bottom) / 2.0;
    painter.drawText(QRectF(0, mid - 10, w - 6.0, 20), Qt::AlignRight | Qt::AlignVCenter,
                     QString::fromStdString(key.label));
}

void TraceGraph::grid_press(QPointF pos) {
    // The scale mode's lines are keys of the loaded scale: no slider moves them.
    if (scale_) return;
    try {
        const TraceMapping map = mapping();
        // Only a line within GRAB_DISTANCE pixels is grabbed.
        const auto note = grid_line_near(map, pos.y(), GRAB_DISTANCE);
        if (!note) return;
        drag_note_ = note;
        // The start height and the reference at the grab are kept, so every move measures from the
        // same origin and steps do not accumulate.
        drag_start_y_ = pos.y();
        drag_start_ref_ = map.ref(*note);
        canvas_->setCursor(Qt::PointingHandCursor);
        // Marked dirty so the grabbed line repaints in the active colour.
        grid_dirty_ = true;
        canvas_->update();
    } catch (const std::exception& e) {
        // A failed grab leaves no line held.
        drag_note_.reset();
        log_warning(LOG_COMPONENT, "Grabbing the grid line failed: " + what_of(e));
    }
}

void TraceGraph::grid_move(QPointF pos) {
    if (!drag_note_) return;
    try {
        // 440 Hz when the host gives no A4.
        const double a4 = host_.a4 ? host_.a4() : 440.0;
        // dy is start minus current, so dragging up is positive and raises the pitch.
        const DragRetune retune = drag_retune(*drag_note_, drag_start_ref_, drag_start_y_ - pos.y(),
                                              low_, high_, height_, a4, tonic_class());
        if (host_.update_interval_slider) host_.update_interval_slider(retune.step, retune.target);
        // After the host has moved its slider, the grid is recomputed so the line follows the new
        // reference; the piano roll is not recomputed here.
        compute_grid();
        if (host_.refresh_keyboard_colors) host_.refresh_keyboard_colors();
    } catch (const std::exception& e) {
        log_warning(LOG_COMPONENT, "Dragging the grid line failed: " + what_of(e));
    }
}

void TraceGraph::grid_release() {
    if (!drag_note_) return;
    // Letting go of the note and marking the grid dirty returns the line to its normal pen.
    drag_note_.reset();
    canvas_->unsetCursor();
    grid_dirty_ = true;
    canvas_->update();
}

void TraceGraph::roll_press(QPointF pos) {
    try {
        // x is passed as a fraction of the roll's width, which decides whether black keys are
        // passed over.
        const auto note = piano_key_at(mapping(), pos.y(), pos.x() / PIANO_ROLL_WIDTH);
        if (!note) return;
        // A key still sounding is stopped first, so the roll plays one reference note at a time.
        if (playing_note_) roll_release();
        playing_note_ = note;
        if (host_.play_reference_note) host_.play_reference_note(*note, REFERENCE_NOTE_MS);
    } catch (const std::exception& e) {
        log_warning(LOG_COMPONENT, "Playing the piano-roll key failed: " + what_of(e));
    }
}

void TraceGraph::roll_release() {
    if (!playing_note_) return;
    const int note = *playing_note_;
    // The note is forgotten before it is stopped, so a throwing stop still leaves none recorded.
    playing_note_.reset();
    try {
        if (host_.stop_reference_note) host_.stop_reference_note(note);
    } catch (const std::exception& e) {
        log_warning(LOG_COMPONENT, "Stopping the piano-roll key failed: " + what_of(e));
    }
}

void TraceGraph::analyze_and_set_range() {
    try {
        // The analysis reads the whole sample buffer and the current tonic class.
        const IntonationOutcome outcome = suggest_intonation(buffer_, tonic_class());
        if (!outcome.suggestion) {
            const char* text = intonation_failure_text(outcome.failure);
            // Missing data is only reported as information, every other failure as an error, and
            // nothing is changed.
            if (outcome.failure == IntonationFailure::no_data)
                log_info(LOG_COMPONENT, text);
            else
                log_error(LOG_COMPONENT, text);
            return;
        }
        const IntonationSuggestion& s = *outcome.suggestion;
        if (host_.apply_learned_offsets) {
            // The offsets go to the host together with the suggested A4, and a summary of the
            // suggested notes is logged.
            host_.apply_learned_offsets(s.offsets, s.a4);
            log_info(LOG_COMPONENT, "✓ Foreslår intonasjon for " +
                                        std::to_string(s.offsets.size()) +
                                        " tonar: " + s.class_names());
        } else {
            log_warning(LOG_COMPONENT, "GUI har ikkje apply_learned_offsets metode");
        }
        // The suggested range goes to the host when it takes one; otherwise the graph sets it
        // itself.
        if (host_.apply_suggested_range)
            host_.apply_suggested_range(s.low_note, s.high_note);
        else
            set_range(s.low_note, s.high_note);
    } catch (const std::exception& e) {
        log_error(LOG_COMPONENT, "Kunne ikkje analysere intonasjon: " + what_of(e));
    }
}

} // namespace orlune
