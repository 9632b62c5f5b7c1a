/*
 * Lays out a piano keyboard over the shared state's window of keys and keeps each key's rectangle,
 * fill and outline in a table indexed by MIDI note. A KeyboardCanvas child paints that table and
 * forwards its resize and mouse events back to the view. Note on, update and off calls recolour
 * keys and keep the sounding notes in the shared state's records. An active scale that is not
 * twelve-tone turns the key labels into degree numbers and colours sounding keys by the scale's
 * own deviations. In custom mode, left clicks play reference notes through the engine API, either
 * held or latched with shift, and each change emits the reference steps for the slider highlights.
 */
#include "gui/widgets/keyboard_view.hpp"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>

#include <algorithm>
#include <cstdlib>

#include "core/i18n.hpp"
#include "core/log.hpp"
#include "engine/engine_api.hpp"
#include "gui/theme/theme_colors.hpp"
#include "gui/widgets/key_colors.hpp"
#include "tuning/scale_tuning.hpp"

namespace orlune {

namespace {
// Degree numbers: dark on a white key, parchment on a black one.
constexpr const char* WHITE_KEY_TEXT = "#23000e";
constexpr const char* BLACK_KEY_TEXT = "#d8b586";
} // namespace

// The drawing surface; the view keeps the logic and the canvas only forwards its events.
class KeyboardCanvas : public QWidget {
public:
    explicit KeyboardCanvas(KeyboardView* view) : QWidget(view), view_(view) {
        // paint_canvas fills the whole canvas with the background before drawing, so Qt does not
        // need to clear it first.
        setAttribute(Qt::WA_OpaquePaintEvent);
        setFocusPolicy(Qt::NoFocus);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        view_->paint_canvas(p);
    }
    void resizeEvent(QResizeEvent* e) override {
        QWidget::resizeEvent(e);
        view_->canvas_resized(e->size().width());
    }
    void mousePressEvent(QMouseEvent* e) override {
        if (e->button() != Qt::LeftButton) return;
        const QPoint pos = e->position().toPoint();
        view_->mouse_press(pos.x(), pos.y(), e->modifiers().testFlag(Qt::ShiftModifier));
    }
    void mouseReleaseEvent(QMouseEvent* e) override {
        if (e->button() == Qt::LeftButton) view_->mouse_release();
    }
    void mouseDoubleClickEvent(QMouseEvent* e) override {
        if (e->button() == Qt::LeftButton) view_->double_click();
    }

private:
    KeyboardView* view_;
};

KeyboardView::KeyboardView(EngineApi& api, SharedWindowState& state, QWidget* parent)
    : QWidget(parent), api_(api), state_(state) {
    // Sounding keys are measured against the engine's global offset. The qualified
    // orlune::color_from_cents call in sounding_color skips this member and so applies no offset.
    color_from_cents = [this](double cents) {
        return gui_color_from_cents(cents, api_.get_global_offset_cents());
    };
    auto* box = new QHBoxLayout(this);
    box->setContentsMargins(SIDE_PADDING, 0, SIDE_PADDING, 0);
    canvas_ = new KeyboardCanvas(this);
    canvas_->setFixedHeight(CANVAS_HEIGHT);
    canvas_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    box->addWidget(canvas_);
    label_font_ = QFont(QStringLiteral("Sans Serif"), 8);
    label_font_.setStyleHint(QFont::SansSerif);
    bold_label_font_ = label_font_;
    bold_label_font_.setBold(true);
    black_key_font_ = label_font_;
    black_key_font_.setPointSize(7);
    bold_black_key_font_ = black_key_font_;
    bold_black_key_font_.setBold(true);
    toast_font_ = QFont(QStringLiteral("Sans Serif"), 12, QFont::Bold);
    toast_font_.setStyleHint(QFont::SansSerif);
    // The window always spans whole octaves; a lowest key of 36 with 4 octaves ends at 84, for
    // example.
    state_.highest_key = state_.lowest_key + 12 * state_.window_octaves;
}

KeyboardView::~KeyboardView() = default;

QWidget* KeyboardView::get_canvas() const {
    return canvas_;
}

void KeyboardView::set_canvas_height(int px) {
    canvas_->setFixedHeight(px);
    layout_keys(canvas_->width());
}

const KeyboardView::KeyItem* KeyboardView::key_item(int note) const {
    // key_item is null for notes outside the laid-out window, so callers can test it before
    // touching a key.
    if (note < 0 || note > 127 || !keys_[static_cast<std::size_t>(note)]) return nullptr;
    return &*keys_[static_cast<std::size_t>(note)];
}

// Rebuilds every key from scratch. The white keys share the width evenly, and each black key is
// centred on the edge between its white neighbours.
void KeyboardView::layout_keys(std::optional<int> width) {
    for (auto& k : keys_)
        k.reset();
    labels_.clear();
    const int lo = state_.lowest_key;
    const int hi = state_.highest_key;
    int white_count = 0;
    for (int n = lo; n <= hi; ++n)
        if (!is_black(n)) ++white_count;
    white_count = std::max(1, white_count);

    int w_total = width ? *width : canvas_->width();
    // Before the canvas has a real size its width is 0 or 1, so the nominal width per white key is
    // used instead. Example: a width of 700 over 29 white keys gives 24 px per key.
    if (w_total <= 1) w_total = white_count * WHITE_KEY_WIDTH;
    const int w = std::max(6, w_total / white_count);
    const int bw = std::max(4, w * BLACK_KEY_WIDTH / WHITE_KEY_WIDTH);
    int white_h = WHITE_KEY_HEIGHT;
    int black_h = BLACK_KEY_HEIGHT;
    // Key heights scale with the canvas height relative to CANVAS_HEIGHT; a canvas at twice that
    // height doubles both key heights.
    if (canvas_->height() > 1) {
        const double scale = canvas_->height() / static_cast<double>(CANVAS_HEIGHT);
        white_h = static_cast<int>(WHITE_KEY_HEIGHT * scale);
        black_h = static_cast<int>(BLACK_KEY_HEIGHT * scale);
    }

    auto make = [](int x0, int y0, int x1, int y1, bool black, const char* fill,
                   const char* outline) {
        KeyItem k;
        k.x0 = x0;
        k.y0 = y0;
        k.x1 = x1;
        k.y1 = y1;
        k.black = black;
        k.fill = fill;
        k.outline = outline;
        k.fill_color = QColor(fill);
        k.outline_color = QColor(outline);
        return k;
    };

    int x = 0;
    // The white keys are placed first because the black-key pass reads their x0 values.
    for (int n = lo; n <= hi; ++n) {
        if (is_black(n)) continue;
        keys_[static_cast<std::size_t>(n)] =
            make(x, 0, x + w, white_h, false, "white", theme::WHITE_KEY_OUTLINE);
        x += w;
    }
    for (int n = lo; n <= hi; ++n) {
        if (!is_black(n)) continue;
        const KeyItem* left = n - 1 >= lo ? key_item(n - 1) : nullptr;
        const KeyItem* right = n + 1 <= hi ? key_item(n + 1) : nullptr;
        const int lx = left ? left->x0 : 0;
        const int rx = right ? right->x0 : lx + w;
        // Worked example: neighbours at 0 and 24 with w = 24 give cx = 24, which is the shared
        // edge. With no right neighbour, rx = lx + w gives the same edge.
        const int cx = (lx + rx + w) / 2;
        keys_[static_cast<std::size_t>(n)] =
            make(cx - bw / 2, 0, cx + bw / 2, black_h, true, "black", theme::BLACK_KEY_OUTLINE);
    }
    // The reset emptied the fills, so the labels and the colours of sounding keys must be rebuilt
    // or they would be lost after every layout.
    rebuild_labels();
    color_sounding_keys();
    canvas_->update();
}

std::shared_ptr<const ScaleTuning> KeyboardView::degree_scale() const {
    std::shared_ptr<const ScaleTuning> scale = api_.active_scale();
    // A twelve-tone scale counts as no scale here, so the labels and colours follow the
    // temperament path.
    if (scale && scale->reading.twelve_tone) scale.reset();
    return scale;
}

void KeyboardView::rebuild_labels() {
    labels_.clear();
    // The scale pointer is kept so that update_temperament_colors can detect a scale change by
    // comparing pointers.
    labelled_scale_ = degree_scale();
    const ScaleTuning* scale = labelled_scale_.get();
    for (int n = state_.lowest_key; n <= state_.highest_key; ++n) {
        const KeyItem* k = key_item(n);
        if (!k) continue;
        const int cx = (k->x0 + k->x1) / 2;
        if (!scale) {
            // Without a scale, only the white C keys get a label, such as "C4" for note 60.
            if (!k->black && n % 12 == 0)
                labels_.push_back({cx, k->y1 - 8, QString::fromStdString(midi_to_oct_name(n)),
                                   QColor(theme::FG_DARKBG)});
            continue;
        }
        const std::optional<int> degree = scale->reading.keys[static_cast<std::size_t>(n)].degree;
        if (!degree) continue;
        // Every degree whose number fits on its key; degree 0, where each repetition of the
        // scale begins, even where it does not.
        const bool zero = *degree == 0;
        Label label{cx,
                    k->y1 - 8,
                    QString::number(*degree),
                    QColor(k->black ? BLACK_KEY_TEXT : WHITE_KEY_TEXT),
                    k->black,
                    zero};
        // A degree label is dropped when its text is wider than the key minus 2 px.
        if (!zero && QFontMetrics(font_of(label)).horizontalAdvance(label.text) > k->x1 - k->x0 - 2)
            continue;
        labels_.push_back(std::move(label));
    }
}

const QFont& KeyboardView::font_of(const Label& label) const {
    if (label.on_black_key) return label.bold ? bold_black_key_font_ : black_key_font_;
    return label.bold ? bold_label_font_ : label_font_;
}

void KeyboardView::color_sounding_keys() {
    // Reapplies the sounding colours for recorded notes whose keys exist in the current layout.
    for (const auto& [note, record] : state_.note_records)
        if (key_item(note)) set_fill(note, sounding_color(note, record.cents));
}

std::string KeyboardView::sounding_color(int note, double cents) {
    if (note >= 0 && note <= 127) {
        if (const auto scale = degree_scale()) {
            const ScaleKeyReading& key = scale->reading.keys[static_cast<std::size_t>(note)];
            // The reference moves with A4 as the keys do: no offset to take off.
            if (key.degree) return orlune::color_from_cents(key.deviation);
        }
    }
    return color_from_cents(cents);
}

void KeyboardView::canvas_resized(int width) noexcept {
    // The first resize always lays out the keys. After that, widths within 4 px are ignored, so
    // going from 800 to 803 is skipped while 805 lays out again.
    if (!last_resize_width_ || std::abs(width - *last_resize_width_) > 4) {
        last_resize_width_ = width;
        layout_keys(width);
    }
}

void KeyboardView::set_fill(int note, const std::string& fill) {
    if (note < 0 || note > 127) return;
    auto& k = keys_[static_cast<std::size_t>(note)];
    if (!k) return;
    // QColor is parsed again only when the fill text changes, but a repaint is always requested.
    // The extra pixel in the repaint rectangle covers the outline.
    if (k->fill != fill) {
        k->fill = fill;
        k->fill_color = QColor(QString::fromStdString(fill));
    }
    canvas_->update(k->x0, k->y0, k->x1 - k->x0 + 1, k->y1 - k->y0 + 1);
}

std::string KeyboardView::idle_color(int note) {
    if (note >= 0 && note <= 127) {
        if (const auto scale = degree_scale()) {
            const ScaleKeyReading& key = scale->reading.keys[static_cast<std::size_t>(note)];
            // Keys the scale does not sound get the silent colours. Sounding keys without a degree
            // count as 0 cents and stay plain black or white.
            if (!key.sounds) return is_black(note) ? SILENT_BLACK_KEY : SILENT_WHITE_KEY;
            return temperament_color(key.degree ? key.deviation : 0.0, is_black(note));
        }
    }
    return temperament_color(api_.get_temperament_cents_for_midi(note), is_black(note));
}

void KeyboardView::follow(int note) {
    if (note >= state_.lowest_key && note <= state_.highest_key) return;
    const int span = 12 * state_.window_octaves;
    // Moves the window so the note falls near its middle and the window starts on a C. With 4
    // octaves, note 90 gives 60..108; note 125 would give 96, which is clamped to 79..127.
    const int lowest = std::clamp(12 * (note / 12 - state_.window_octaves / 2), 0, 127 - span);
    state_.lowest_key = lowest;
    state_.highest_key = lowest + span;
    layout_keys();
}

void KeyboardView::note_on(int note, double cents, std::optional<int> variant, int velocity,
                           std::optional<int> out_note, double time) {
    follow(note);
    if (key_item(note)) set_fill(note, sounding_color(note, cents));
    // A repeated note_on for the same note overwrites its record; out_note defaults to the note
    // itself.
    state_.note_records[note] =
        NoteRecord{midi_to_oct_name(note), cents, variant, velocity, time, out_note.value_or(note)};
}

void KeyboardView::note_off(int note) {
    if (key_item(note)) set_fill(note, idle_color(note));
    state_.note_records.erase(note);
}

void KeyboardView::update_note(int note, double cents) {
    if (key_item(note)) set_fill(note, sounding_color(note, cents));
    auto it = state_.note_records.find(note);
    // The key is recoloured even when the note has no record; only an existing record gets the new
    // cents.
    if (it != state_.note_records.end()) it->second.cents = cents;
}

void KeyboardView::update_key(int note, double cents, std::optional<int> variant) {
    update_note(note, cents);
    auto it = state_.note_records.find(note);
    // An empty variant leaves the recorded variant unchanged.
    if (variant && it != state_.note_records.end()) it->second.variant = variant;
}

void KeyboardView::clear_notes() {
    const auto records = std::move(state_.note_records);
    // A moved-from map is valid but unspecified, so it is cleared explicitly before the keys are
    // recoloured.
    state_.note_records.clear();
    for (const auto& [note, record] : records)
        if (key_item(note)) set_fill(note, idle_color(note));
}

void KeyboardView::update_temperament_colors() {
    // A scale loaded or left changes how the keys read: their labels, and the colours of the
    // keys that sound through the change.
    if (degree_scale() != labelled_scale_) {
        rebuild_labels();
        color_sounding_keys();
        canvas_->update();
    }
    for (int note = 0; note < 128; ++note) {
        if (!key_item(note)) continue;
        // Keys that are sounding, latched or held by the mouse keep their current fill.
        if (state_.note_records.count(note) || latched_.count(note) || mouse_held_ == note)
            continue;
        set_fill(note, idle_color(note));
    }
}

std::optional<int> KeyboardView::key_at(int x, int y) const {
    // Black keys are tested first because they lie over the top of the white keys; a click there
    // must hit the black key, not the white one beneath it.
    auto hit = [&](bool black) -> std::optional<int> {
        for (int n = state_.lowest_key; n <= state_.highest_key; ++n) {
            const KeyItem* k = key_item(n);
            if (k && k->black == black && x >= k->x0 && x <= k->x1 && y >= k->y0 && y <= k->y1)
                return n;
        }
        return std::nullopt;
    };
    if (auto n = hit(true)) return n;
    return hit(false);
}

void KeyboardView::show_reference(int note, bool on) {
    if (note < 0 || note > 127 || !keys_[static_cast<std::size_t>(note)]) return;
    auto& k = *keys_[static_cast<std::size_t>(note)];
    if (on) {
        k.outline = theme::REFERENCE_OUTLINE;
        k.outline_width = 3;
        set_fill(note, theme::REFERENCE_FILL);
    } else {
        k.outline = k.black ? theme::BLACK_KEY_OUTLINE : theme::WHITE_KEY_OUTLINE;
        k.outline_width = 1;
        set_fill(note, idle_color(note));
    }
    // set_fill handles only the fill, so the outline colour is parsed again here.
    k.outline_color = QColor(QString::fromStdString(k.outline));
    update_slider_highlights();
}

void KeyboardView::update_slider_highlights() {
    try {
        // The steps of the latched notes and of the held note are computed relative to the tonic.
        // Duplicate steps merge in the set, and a failure is logged rather than passed on.
        const std::optional<int> tonic = tonic_pitch_class(state_, api_);
        std::set<int> steps;
        for (int n : latched_)
            steps.insert(step_of(n, tonic));
        if (mouse_held_) steps.insert(step_of(*mouse_held_, tonic));
        emit reference_steps_changed(steps);
    } catch (const std::exception& e) {
        log_warning("GUI", std::string("_update_slider_highlights feila: ") + e.what());
    }
}

void KeyboardView::show_toast() {
    const QString text = QString::fromStdString(_("mouse_click_disabled_auto"));
    const QFontMetrics fm(toast_font_);
    QRect text_box = fm.boundingRect(text);
    text_box.moveCenter(QPoint(canvas_->width() / 2, canvas_->height() / 2));
    // The notice box is the text's bounds centred on the canvas, padded by 10 px on each side.
    toast_ = Toast{text, text_box.adjusted(-10, -10, 10, 10)};
    canvas_->update();
    // Whatever notice is shown when the time is up goes.
    QTimer::singleShot(TOAST_MS, this, [this] {
        toast_.reset();
        canvas_->update();
    });
}

void KeyboardView::mouse_press(int x, int y, bool shift) {
    try {
        // Outside custom mode, a click only shows the notice.
        if (!api_.is_custom_mode()) {
            show_toast();
            return;
        }
        const std::optional<int> hit = key_at(x, y);
        if (!hit) return;
        const int note = *hit;
        if (!api_.play_reference_note || !api_.stop_reference_note) return;
        if (shift) {
            // With shift, a click toggles the latch on that note and leaves any held note alone.
            if (latched_.erase(note)) {
                api_.stop_reference_note(note);
                show_reference(note, false);
            } else if (api_.play_reference_note(note, REFERENCE_NOTE_MS)) {
                // A refused note (no channel free) is not shown as sounding.
                latched_.insert(note);
                show_reference(note, true);
            }
            return;
        }
        // Without shift, any note still held is released first. Clicking a latched note then
        // unlatches it; clicking any other note plays it and holds it until the mouse is released.
        if (mouse_held_) {
            const int held = *mouse_held_;
            mouse_held_.reset();
            api_.stop_reference_note(held);
            show_reference(held, false);
        }
        if (latched_.erase(note)) {
            api_.stop_reference_note(note);
            show_reference(note, false);
        } else if (api_.play_reference_note(note, REFERENCE_NOTE_MS)) {
            mouse_held_ = note;
            show_reference(note, true);
        }
    } catch (const std::exception& e) {
        log_warning("GUI", std::string("Kunne ikkje spele referansetone: ") + e.what());
    }
}

void KeyboardView::mouse_release() {
    if (!mouse_held_ || !api_.stop_reference_note) return;
    const int note = *mouse_held_;
    // The held note is cleared before the stop call, so a stop that throws still leaves nothing
    // marked as held.
    mouse_held_.reset();
    try {
        api_.stop_reference_note(note);
        show_reference(note, false);
    } catch (const std::exception& e) {
        log_warning("GUI", std::string("Kunne ikkje stoppe referansetone: ") + e.what());
    }
}

void KeyboardView::double_click() {
    if (!api_.stop_reference_note) return;
    try {
        const std::set<int> latched = std::move(latched_);
        latched_.clear();
        for (int note : latched) {
            api_.stop_reference_note(note);
            show_reference(note, false);
        }
        if (mouse_held_) {
            const int note = *mouse_held_;
            mouse_held_.reset();
            api_.stop_reference_note(note);
            show_reference(note, false);
        }
        // This emits the now-empty step set even when nothing was latched or held.
        update_slider_highlights();
    } catch (const std::exception& e) {
        log_warning("GUI", std::string("Kunne ikkje stoppe alle referansetonar: ") + e.what());
    }
}

void KeyboardView::paint_canvas(QPainter& p) {
    p.fillRect(canvas_->rect(), QColor(theme::BG));
    auto draw = [&](bool black) {
        for (int n = state_.lowest_key; n <= state_.highest_key; ++n) {
            const KeyItem* k = key_item(n);
            if (!k || k->black != black) continue;
            QPen pen(k->outline_color);
            pen.setWidth(k->outline_width);
            p.setPen(pen);
            p.setBrush(k->fill_color);
            p.drawRect(k->x0, k->y0, k->x1 - k->x0, k->y1 - k->y0);
        }
    };
    auto write = [&](bool on_black) {
        for (const Label& l : labels_) {
            if (l.on_black_key != on_black) continue;
            const QFont& font = font_of(l);
            const QFontMetrics fm(font);
            p.setFont(font);
            p.setPen(l.color);
            const int tw = fm.horizontalAdvance(l.text);
            // The label text is centred horizontally on l.x and vertically on l.y.
            p.drawText(l.x - tw / 2, l.y + (fm.ascent() - fm.descent()) / 2, l.text);
        }
    };
    // Labels on white keys are drawn before the black keys so that a black key covers any label
    // that overlaps it. The notice is drawn last, on top of everything.
    draw(false);
    write(false);
    draw(true);
    write(true);
    if (toast_) {
        p.setPen(QColor(theme::TOAST_OUTLINE));
        p.setBrush(QColor(theme::TOAST_FILL));
        p.drawRect(toast_->box);
        p.setPen(QColor(theme::TOAST_TEXT));
        p.setFont(toast_font_);
        p.drawText(toast_->box, Qt::AlignCenter, toast_->text);
    }
}

} // namespace orlune
