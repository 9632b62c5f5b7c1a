/*
 * Builds and drives the twelve-cell interval panel: each cell holds a deviation label, a vertical
 * slider counted in tenths of a cent, and an entry holding the step's absolute target. A user edit
 * updates the other widgets of its cell, recolours the cells and calls realtime_apply, which
 * parses all twelve entries, sends them to the engine, then retunes the sounding notes and
 * refreshes the tuner and keyboard. Code that moves sliders raises EditGuard so the valueChanged
 * handler ignores those moves. An automatic-mode timer overwrites sliders and labels with engine
 * offsets, leaving the entries alone.
 */
#include "gui/widgets/slider_panel.hpp"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QSlider>
#include <QStyleOptionFrame>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "engine/engine_api.hpp"
#include "gui/theme/theme.hpp"
#include "gui/theme/theme_colors.hpp"
#include "gui/widgets/key_colors.hpp"
#include "gui/widgets/keyboard_view.hpp"
#include "tuning/tuning_tables.hpp"

namespace orlune {

// The "+" flag always prints a sign, so zero reads "+0.0".
QString signed_cents_text(double cents) {
    return QString::asprintf("%+.1f", cents);
}

QString cents_text(double cents) {
    return QString::asprintf("%.1f", cents);
}

namespace {

// The widest texts a cell shows: a target of up to four digits, a deviation with its sign,
// both with one decimal.
constexpr const char* ENTRY_SAMPLES[] = {"0000.0", "-000.0", "8888.8", "-888.8"};
// The value samples carry a plus sign because signed_cents_text always writes one.
constexpr const char* VALUE_SAMPLES[] = {"+000.0", "-000.0", "+888.8", "-888.8"};

// Measuring both 0s and 8s covers fonts whose digits differ in width; the widest sample wins.
template <std::size_t N> int widest(const QFontMetrics& fm, const char* const (&texts)[N]) {
    int w = 0;
    for (const char* t : texts)
        w = std::max(w, fm.horizontalAdvance(QLatin1String(t)));
    return w;
}

// The width at which a line edit shows text_px of text without scrolling it: the style's frame
// and padding around its contents (the theme's, for this widget), the 2 px QLineEdit keeps on
// either side of the text, and the cursor.
int line_edit_width(QLineEdit* edit, int text_px) {
    // Polishing first puts the style sheet's frame and padding in effect before they are measured.
    edit->ensurePolished();
    QStyleOptionFrame option;
    option.initFrom(edit);
    // Only the difference between this rectangle and its contents rectangle is used, so the 1000
    // px width is arbitrary.
    option.rect = QRect(0, 0, 1000, std::max(edit->height(), 20));
    option.lineWidth = edit->hasFrame()
                           ? edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, edit)
                           : 0;
    option.midLineWidth = 0;
    option.state |= QStyle::State_Sunken;
    const QRect contents =
        edit->style()->subElementRect(QStyle::SE_LineEditContents, &option, edit);
    const QMargins text = edit->textMargins();
    // Example: 4 px of frame and padding, zero text margins, QLineEdit's 2 + 2 px and a 1 px
    // cursor turn 42 px of text into 51 px.
    return option.rect.width() - contents.width() + text.left() + text.right() + 2 * 2 + 1 +
           text_px;
}

// Around a cell's widest child: the layout's 2 px and the 2 px border on either side.
constexpr int CELL_CHROME = 8;

} // namespace

SliderPanel::SliderPanel(EngineApi& api, SharedWindowState& state,
                         const std::array<double, 12>& baseline, const Clock& clock,
                         QWidget* parent)
    : QWidget(parent), api_(api), state_(state), clock_(clock) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(24, 0, 24, 4);
    outer->setSpacing(0);
    auto* cells_row = new QHBoxLayout;
    auto* labels_row = new QHBoxLayout;
    outer->addLayout(cells_row);
    outer->addLayout(labels_row);
    // Step by step: the order the cells are made in is the keyboard's focus order.
    for (int i = 0; i < 12; ++i) {
        // Entries start at the baseline targets while every slider stays at 0 until the first
        // synchronisation.
        build_cell(i, baseline[idx(i)]);
        // A stretch before each cell and after the last spreads the cells evenly; the labels row
        // repeats the pattern with equal widths, so each label stays under its cell.
        cells_row->addStretch(1);
        cells_row->addWidget(cells_[idx(i)].frame);
        build_step_label(i);
        labels_row->addStretch(1);
        labels_row->addWidget(step_labels_[idx(i)]);
    }
    cells_row->addStretch(1);
    labels_row->addStretch(1);

    poll_timer_.setSingleShot(false);
    // Every timeout resets the interval to POLL_INTERVAL_MS, so only the first run waits
    // POLL_FIRST_MS.
    connect(&poll_timer_, &QTimer::timeout, this, [this] {
        poll_timer_.setInterval(POLL_INTERVAL_MS);
        poll_auto_mode();
    });

    // These need every cell built; fit_cells runs last so sizes are measured with the fonts
    // already set.
    update_step_labels();
    update_eq_colors();
    fit_cells();
}

// The deviation above the slider, the slider, and the entry with the step's target below it.
void SliderPanel::build_cell(int i, double target) {
    const QFont small = fixed_font(8);
    Cell& c = cells_[idx(i)];
    c.frame = new QFrame(this);
    c.frame->setObjectName(QStringLiteral("sliderCell"));
    auto* v = new QVBoxLayout(c.frame);
    // Inside the 2 px border; fit_cells() sizes the cell around its texts.
    v->setContentsMargins(2, 3, 2, 3);
    v->setSpacing(0);

    c.value = new QLabel(signed_cents_text(0.0), c.frame);
    c.value->setFont(small);
    c.value->setAlignment(Qt::AlignCenter);

    c.slider = new QSlider(Qt::Vertical, c.frame);
    // With a range of 100 cents and 10 units per cent the slider runs from -1000 to 1000; a single
    // step is 0.1 cent and a page step 1 cent.
    c.slider->setRange(static_cast<int>(-EQ_SLIDER_RANGE * SLIDER_SCALE),
                       static_cast<int>(EQ_SLIDER_RANGE * SLIDER_SCALE));
    c.slider->setSingleStep(1);
    c.slider->setPageStep(SLIDER_SCALE);
    c.slider->setFixedHeight(110);
    c.slider->setValue(0);
    // Mouse presses on the slider reach eventFilter first, so reset clicks are caught before
    // QSlider moves its handle.
    c.slider->installEventFilter(this);

    c.entry = new QLineEdit(cents_text(target), c.frame);
    c.entry->setFont(small);
    c.entry->setAlignment(Qt::AlignCenter);
    c.entry->setTextMargins(0, 0, 0, 0);
    c.entry->setCursorPosition(0);
    c.entry->setStyleSheet(QStringLiteral("QLineEdit { color: %1; background: %2; border: 0; }")
                               .arg(theme::FG_LIGHTBG, theme::ACCENT));

    v->addWidget(c.value, 0, Qt::AlignHCenter);
    v->addWidget(c.slider, 0, Qt::AlignHCenter);
    v->addSpacing(2);
    v->addWidget(c.entry, 0, Qt::AlignHCenter);

    // valueChanged also fires for moves made by code; user_changed tells them apart by the guard.
    connect(c.slider, &QSlider::valueChanged, this, [this, i] { user_changed(i); });
    connect(c.entry, &QLineEdit::returnPressed, this, [this, i] { entry_returned(i); });
}

void SliderPanel::build_step_label(int i) {
    auto* sl = new QLabel(this);
    sl->setFont(fixed_font(9));
    sl->setAlignment(Qt::AlignCenter);
    sl->setStyleSheet(QStringLiteral("color: %1;").arg(theme::FG_DARKBG));
    step_labels_[idx(i)] = sl;
}

void SliderPanel::fit_cells() {
    // Cells of the nominal width where the texts fit it; wider where the font needs more, so a
    // target like "1100.0" is never cut.
    int width = compact_ ? 32 : 40;
    for (Cell& c : cells_) {
        const int entry = line_edit_width(c.entry, widest(c.entry->fontMetrics(), ENTRY_SAMPLES));
        const int value = widest(c.value->fontMetrics(), VALUE_SAMPLES) + 2;
        c.entry->setFixedWidth(entry);
        c.value->setFixedWidth(value);
        width = std::max(width, std::max(entry, value) + CELL_CHROME);
    }
    // All twelve cells and step labels share one width, so the columns line up.
    for (Cell& c : cells_)
        c.frame->setFixedSize(width, compact_ ? 150 : 180);
    for (QLabel* label : step_labels_)
        label->setFixedWidth(width);
}

// ---- single values ---------------------------------------------------------------------

void SliderPanel::set_slider_value(int step, double deviation) {
    // Example: 13.74 cents becomes 137 units; 250 cents is first limited to 100 and becomes 1000.
    const double d = std::clamp(deviation, -EQ_SLIDER_RANGE, EQ_SLIDER_RANGE);
    slider(step)->setValue(static_cast<int>(std::lround(d * SLIDER_SCALE)));
}

double SliderPanel::slider_value(int step) const {
    // Inverse of set_slider_value: 137 units read back as 13.7 cents.
    return slider(step)->value() / static_cast<double>(SLIDER_SCALE);
}

void SliderPanel::set_value_label(int step, double deviation) {
    value_label(step)->setText(signed_cents_text(deviation));
}

void SliderPanel::show_target(int step, double target) {
    // Limiting the label with the slider keeps the two in agreement: a target far from its step
    // shows 100.0 with the matching sign, not its full deviation.
    const double deviation =
        std::clamp(step_offset_cents(target, step), -EQ_SLIDER_RANGE, EQ_SLIDER_RANGE);
    set_slider_value(step, deviation);
    set_value_label(step, deviation);
}

void SliderPanel::set_entry(int step, double target) {
    entry(step)->setText(cents_text(target));
    // Show the start of the number when it is wider than the entry.
    entry(step)->setCursorPosition(0);
}

// ---- user edits --------------------------------------------------------------------------

void SliderPanel::user_changed(int step) {
    // Code that raises the guard sets labels and entries itself; running on would overwrite the
    // entry from the rounded slider and apply again.
    if (guard_) return;
    const double v = slider_value(step);
    set_value_label(step, v);
    // The entry gets the step's equal-tempered position plus the deviation: step 4 at +13.7 gives
    // 413.7.
    set_entry(step, 100.0 * step + v);
    update_eq_colors();
    // Unforced, so a drag sends at most one apply per APPLY_INTERVAL_S.
    realtime_apply();
    update_slider_signs();
}

// Return in an entry applies the typed target at once and moves its slider to it.
void SliderPanel::entry_returned(int step) {
    bool ok = false;
    const double target = entry(step)->text().trimmed().toDouble(&ok);
    // Text that does not parse, or a non-finite number, leaves the panel and engine as they were,
    // the typed text included.
    if (!ok || !std::isfinite(target)) return;
    {
        // The guard covers only the slider move, so user_changed does not rewrite the typed entry;
        // the apply is forced so it is sent even within 30 ms of the last one.
        EditGuard guard(*this);
        show_target(step, target);
    }
    update_eq_colors();
    realtime_apply(/*force=*/true);
    update_slider_signs();
}

bool SliderPanel::eventFilter(QObject* watched, QEvent* event) {
    // Only mouse presses are examined; every other event goes on to the base filter.
    if (event->type() != QEvent::MouseButtonPress) return QWidget::eventFilter(watched, event);
    auto* me = static_cast<QMouseEvent*>(event);
    bool reset = me->button() == Qt::MiddleButton || me->button() == Qt::RightButton;
#ifdef Q_OS_MACOS
    // Command-click (Qt reports the Command key as Control on macOS).
    reset =
        reset || (me->button() == Qt::LeftButton && me->modifiers().testFlag(Qt::ControlModifier));
#endif
    if (!reset) return QWidget::eventFilter(watched, event);
    for (int i = 0; i < 12; ++i) {
        if (watched != slider(i)) continue;
        if (me->modifiers().testFlag(Qt::ShiftModifier))
            reset_all_sliders();
        else
            reset_slider(i);
        // Returning true consumes the press, so QSlider does not also jump its handle to the
        // click.
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void SliderPanel::reset_slider(int step) {
    // The guard spans the whole reset; its apply is unforced and keeps to the 30 ms limit.
    EditGuard guard(*this);
    set_slider_value(step, 0.0);
    set_value_label(step, 0.0);
    set_entry(step, 100.0 * step);
    update_eq_colors();
    realtime_apply();
    update_slider_signs();
}

void SliderPanel::reset_sliders_to_zero() {
    {
        EditGuard guard(*this);
        for (int i = 0; i < 12; ++i) {
            set_slider_value(i, 0.0);
            set_value_label(i, 0.0);
            paint_cell(i, theme::BG, theme::BG);
        }
    }
    update_eq_colors();
    update_slider_signs();
}

void SliderPanel::reset_all_sliders() {
    {
        EditGuard guard(*this);
        for (int i = 0; i < 12; ++i) {
            set_slider_value(i, 0.0);
            set_value_label(i, 0.0);
            paint_cell(i, theme::BG, theme::BG);
        }
        // Unlike reset_sliders_to_zero, the entries return to equal temperament too: 0.0, 100.0
        // ... 1100.0.
        for (int i = 0; i < 12; ++i)
            set_entry(i, 100.0 * i);
    }
    update_eq_colors();
    update_slider_signs();
    // Colours and signs are settled before the apply; unforced, as in reset_slider.
    realtime_apply();
}

// ---- applying ----------------------------------------------------------------------------

std::optional<std::array<double, 12>> SliderPanel::parse_entries() const {
    std::array<double, 12> values{};
    for (int i = 0; i < 12; ++i) {
        bool ok = false;
        values[idx(i)] = entry(i)->text().trimmed().toDouble(&ok);
        // One entry that does not parse makes the whole result empty, so no partial set reaches
        // the engine.
        if (!ok) return std::nullopt;
    }
    return values;
}

void SliderPanel::mark_applied() {
    last_apply_time_ = clock_.now();
}

bool SliderPanel::realtime_apply(bool force) {
    // Example: after an apply at 1.000 s a call at 1.025 s returns false and one at 1.031 s goes
    // ahead.
    if (!force && clock_.now() - last_apply_time_ <= APPLY_INTERVAL_S) return false;
    try {
        const auto values = parse_entries();
        // Nothing is sent and no time is marked, so the next change tries again at once.
        if (!values) return false;
        // The targets reach the engine before the sounding notes are retuned and the displays
        // refreshed.
        api_.apply_custom_intervals_realtime(*values);
        api_.retune_active_notes(state_.window);
        api_.update_reference_pitches();
        if (api_.refresh_tuner_grid) api_.refresh_tuner_grid();
        if (keyboard_) keyboard_->update_temperament_colors();
        // Marked only after every call succeeded; a throw leaves the time, so the next change is
        // not held back.
        mark_applied();
        return true;
    } catch (...) {
        // The panel keeps its display; the next change tries again.
        log_caught("GUI", "Could not apply the slider values");
        return false;
    }
}

// ---- synchronisation with the engine ---------------------------------------------------

void SliderPanel::sync_eq_from_targets() {
    std::array<double, 12> targets{};
    try {
        // Read before any widget changes, so a failed read leaves the panel untouched.
        targets = api_.get_current_targets();
    } catch (...) {
        log_caught("GUI", "Could not read the targets for the sliders");
        return;
    }
    {
        EditGuard guard(*this);
        for (int i = 0; i < 12; ++i) {
            show_target(i, targets[idx(i)]);
            // The entry gets the exact target rather than its step plus the limited deviation, so
            // a target more than 100 cents from its step survives in the entry.
            set_entry(i, targets[idx(i)]);
        }
    }
    update_eq_colors();
    update_slider_signs();
}

void SliderPanel::start_auto_mode_visual() {
    // A repeated call does nothing, so the first-run delay is not restarted.
    if (poll_running_) return;
    poll_running_ = true;
    poll_timer_.setInterval(POLL_FIRST_MS);
    poll_timer_.start();
}

void SliderPanel::poll_auto_mode() {
    // With glide on, the poll shows nothing and the sliders keep what they have.
    if (state_.glide_enabled) return;
    try {
        const auto offsets = api_.get_auto_mode_offsets();
        if (!offsets) return;
        {
            EditGuard guard(*this);
            for (int i = 0; i < 12; ++i) {
                double d = (*offsets)[idx(i)];
                // A non-finite offset shows as 0.
                if (!std::isfinite(d)) d = 0.0;
                d = std::clamp(d, -EQ_SLIDER_RANGE, EQ_SLIDER_RANGE);
                set_slider_value(i, d);
                // Entries are not touched and nothing is applied: the sliders only display
                // deviations.
                set_value_label(i, d);
            }
        }
        update_eq_colors();
        update_slider_signs();
        // A clean run clears the failure log; a failing run reports through it instead of at every
        // tick.
        poll_failures_.succeeded();
    } catch (...) {
        // The poll goes on with the next run.
        poll_failures_.failed("GUI", "Could not show the automatic offsets");
    }
}

// ---- colours and labels -------------------------------------------------------------------

void SliderPanel::paint_cell(int step, const std::string& color, const std::string& border) {
    Cell& c = cells_[idx(step)];
    // Unchanged colours skip resetting three style sheets; clearing a cell's colour, as
    // set_compact does, forces the next call to repaint.
    if (c.color == color && c.border == border) return;
    c.color = color;
    c.border = border;
    const QString bg = QString::fromStdString(color);
    c.frame->setStyleSheet(QStringLiteral("QFrame#sliderCell { background: %1; border: 2px solid "
                                          "%2; }")
                               .arg(bg, QString::fromStdString(border)));
    c.slider->setStyleSheet(
        QStringLiteral("QSlider { background: %1; }"
                       "QSlider::groove:vertical { background: %2; width: %4px; }"
                       "QSlider::handle:vertical { background: %3; height: 10px; margin: 0 -3px; }")
            .arg(bg, theme::ACCENT, theme::ACTIVE)
            .arg(compact_ ? 9 : 12));
    c.value->setStyleSheet(
        QStringLiteral("QLabel { color: %1; background: %2; }").arg(theme::FG_DARKBG, bg));
}

void SliderPanel::set_compact(bool compact) {
    if (compact == compact_) return;
    compact_ = compact;
    const QFont small = fixed_font(compact ? 6 : 8);
    // The outer margins shrink from 24 to 6 px on both sides in compact mode.
    layout()->setContentsMargins(compact ? 6 : 24, 0, compact ? 6 : 24, 4);
    for (int i = 0; i < 12; ++i) {
        Cell& c = cells_[idx(i)];
        c.slider->setFixedHeight(compact ? 100 : 110);
        c.value->setFont(small);
        c.entry->setFont(small);
        // The groove width lives in the cell's style sheet: paint it again.
        c.color.clear();
    }
    // Cells are refitted after the font change so widths are measured with the new fonts;
    // update_eq_colors then repaints every cell, their colours having been cleared.
    fit_cells();
    update_eq_colors();
}

void SliderPanel::update_eq_colors() {
    for (int i = 0; i < 12; ++i) {
        std::string color = slider_color(slider_value(i));
        const bool lit = highlight_.count(i) > 0;
        // A highlighted step is tinted towards the active colour and framed; an unlit cell uses
        // its own colour as border, which hides the border.
        if (lit) color = mix_towards_active(color);
        paint_cell(i, color, lit ? theme::HIGHLIGHT_BORDER : color);
    }
    update_slider_signs();
}

void SliderPanel::set_reference_note_pcs(const std::set<int>& steps) {
    // The set is replaced as a whole, not merged.
    highlight_ = steps;
    update_eq_colors();
}

void SliderPanel::update_slider_signs() {
    for (int i = 0; i < 12; ++i) {
        QLabel* l = step_label(i);
        QString text = l->text();
        // The first two characters are the step's name and the third is the sign: " 3" with a
        // slider at -4.2 becomes " 3-", and within 0.05 of zero a space.
        QString head = text.size() < 3 ? text : text.left(2);
        const double v = slider_value(i);
        head += v > 0.05 ? QLatin1Char('+') : (v < -0.05 ? QLatin1Char('-') : QLatin1Char(' '));
        l->setText(head);
    }
}

void SliderPanel::update_step_labels() {
    std::optional<int> tonic;
    try {
        tonic = tonic_pitch_class(state_, api_);
        if (!tonic) {
            // A tonic name that is not one of the twelve leaves the labels as they are.
            std::optional<std::string> name =
                state_.current_tonic
                    ? state_.current_tonic()
                    : (api_.get_current_tonic ? api_.get_current_tonic() : std::nullopt);
            // An empty or "-" name, or none at all, means no tonic: the labels fall through to the
            // numbers.
            if (name && !name->empty() && *name != "-") return;
        }
    } catch (...) {
        log_caught("GUI", "Could not read the tonic for the step labels");
        return;
    }
    for (int i = 0; i < 12; ++i) {
        QString text;
        if (tonic) {
            // Each step is named from the tonic plus i, wrapped by pitch_class_of, padded to two
            // characters plus a space for the sign.
            const auto name = note_names[static_cast<std::size_t>(pitch_class_of(*tonic + i))];
            text = QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size()))
                       .leftJustified(2, QLatin1Char(' ')) +
                   QLatin1Char(' ');
        } else
            text = QString::asprintf("%2d ", i + 1);
        step_label(i)->setText(text);
    }
    // setText above replaced every sign with a space, so the signs are written again.
    update_slider_signs();
}

} // namespace orlune
