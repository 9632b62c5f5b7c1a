// The lower half of the tuner window: the scrolling pitch trace over a grid of one line per
// note, placed at the reference frequencies of the active tuning so that the spacing itself
// shows the temperament, with the piano roll beside it. Dragging a grid line retunes that
// pitch class; holding a piano-roll key sounds its reference; the suggest-intonation command
// turns the recorded trace into an A4 and twelve offsets. In the scale mode grid and roll show
// the scale's keys by pitch, labelled by degree; its grid lines are keys, not pitch classes,
// and are not dragged. UI thread only.
#pragma once

#include <QColor>
#include <QImage>
#include <QPolygonF>
#include <QWidget>

#include <optional>
#include <vector>

#include "gui/tuner/trace_geometry.hpp"
#include "gui/tuner/trace_graph_port.hpp"

class QPainter;

namespace orlune {

class TraceGraph : public QWidget, public TraceGraphPort {
public:
    static constexpr int PIANO_ROLL_WIDTH = 80;
    // A held piano-roll key sounds at most this long.
    static constexpr int REFERENCE_NOTE_MS = 10'000;
    // A press this close to a grid line grabs it.
    static constexpr double GRAB_DISTANCE = 10.0;
    // The computations' size until the canvas reports a real one.
    static constexpr int INITIAL_WIDTH = 800;
    static constexpr int INITIAL_HEIGHT = 600;
    static constexpr int DEFAULT_LOW = 41;  // F2
    static constexpr int DEFAULT_HIGH = 77; // F5

    explicit TraceGraph(TraceGraphHost host, QWidget* parent = nullptr);
    ~TraceGraph() override;

    QWidget* widget() override { return this; }
    void set_range(int low, int high) override;
    void append(double hz) override;
    void redraw_trace() override;
    void redraw_piano_roll(std::optional<int> note, double cents) override;
    void refresh_grid(std::optional<int> last_note, double last_cents) override;
    void clear() override;
    void analyze_and_set_range() override;

    // The drawing surfaces, for the window's layout checks and for driving them with the mouse.
    QWidget* canvas() const { return canvas_; }
    QWidget* piano_roll() const { return piano_; }

    // What is drawn, as the last redraw computed it.
    int range_low() const { return low_; }
    int range_high() const { return high_; }
    QSize graph_size() const { return {width_, height_}; }
    const std::vector<double>& buffer() const { return buffer_; }
    const std::vector<TracePoint>& points() const { return points_; }
    const std::vector<TraceRun>& runs() const { return runs_; }
    const std::vector<GridLine>& grid() const { return grid_; }
    const std::vector<PianoKey>& keys() const { return keys_; }
    // The scale mode's keys as last read from the host; null in every other mode.
    const ScaleRoll* scale_roll() const { return scale_.get(); }
    std::optional<int> highlighted_note() const { return highlight_note_; }
    std::optional<int> dragged_note() const { return drag_note_; }
    // The vertical mapping of the current range and size under the active tuning.
    TraceMapping mapping() const;

    // Painting the two surfaces; exposed so a benchmark can time a frame into an image.
    void paint_graph(QPainter& painter) const;
    void paint_piano_roll(QPainter& painter) const;

private:
    friend class TraceCanvas;
    friend class PianoRollCanvas;

    void canvas_resized(QSize size);
    void paint_grid(QPainter& painter, QSize size) const;
    void paint_scale_band(QPainter& painter, const PianoKey& key, std::optional<QColor> lit) const;
    void paint_scale_label(QPainter& painter, const PianoKey& key) const;
    void compute_grid();
    void compute_piano_roll();
    void compute_trace();
    TraceStyle style() const;
    std::optional<int> tonic_class() const;

    void grid_press(QPointF pos);
    void grid_move(QPointF pos);
    void grid_release();
    void roll_press(QPointF pos);
    void roll_release();

    TraceGraphHost host_;
    QWidget* canvas_ = nullptr;
    QWidget* piano_ = nullptr;

    int low_ = DEFAULT_LOW;
    int high_ = DEFAULT_HIGH;
    int width_ = INITIAL_WIDTH;
    int height_ = INITIAL_HEIGHT;

    std::vector<double> buffer_;
    bool trace_shown_ = true;
    std::vector<TracePoint> points_;
    std::vector<TraceRun> runs_;
    std::vector<QPolygonF> run_lines_;

    std::shared_ptr<const ScaleRoll> scale_;
    std::vector<GridLine> grid_;
    mutable QImage grid_image_;
    mutable bool grid_dirty_ = true;
    std::vector<PianoKey> keys_;
    std::optional<int> highlight_note_;
    double highlight_cents_ = 0.0;
    TraceColour highlight_colour_ = TraceColour::in_tune;

    std::optional<int> drag_note_;
    double drag_start_y_ = 0.0;
    double drag_start_ref_ = 0.0;
    std::optional<int> playing_note_;
};

} // namespace orlune
