/*
 * Shows Tavren relay state: the active field, then three rows of twelve pitch-class lamps, one row
 * per variant, and a notice laid over them while Tavren mode is off. The state lives in the panel
 * and outlives the window, which build() creates on show and which goes on hide or when the window
 * manager closes it; the widget pointers are cleared then. Each update_* setter stores its input
 * and calls repaint(), which does nothing while no window exists, so show() repaints once after
 * building. lamp() and lamp_color() read back what repaint() painted.
 */
#include "gui/panels/tavren_relay_panel.hpp"
#include "gui/theme/qt_text.hpp"

#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "core/i18n.hpp"
#include "gui/panels/secondary_frame.hpp"
#include "gui/theme/theme.hpp"
#include "tuning/tuning_tables.hpp"

namespace orlune {

namespace {

constexpr int WIDTH = 600, HEIGHT = 260;

// The style hint picks a sans-serif face if no family has this name.
QFont sans(int size, bool bold, bool italic = false) {
    QFont f(QStringLiteral("Sans Serif"), size);
    f.setStyleHint(QFont::SansSerif);
    f.setBold(bold);
    f.setItalic(italic);
    return f;
}

// The border uses the fill colour, so each lamp looks raised in its own colour.
QString lamp_style(const QString& color) {
    return QStringLiteral("QLabel { background-color: %1; color: white;"
                          " border: 2px outset %1; }")
        .arg(color);
}

// Keeps the notice over the top 85 % of the container whatever the window's size.
class NoticePlacer final : public QObject {
public:
    // Parented to the host, so the placer is deleted along with it.
    NoticePlacer(QWidget* host, QWidget* notice) : QObject(host), host_(host), notice_(notice) {
        host->installEventFilter(this);
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Returning false lets the resize reach the host too; a host 200 px high gives a notice
        // 170 px high.
        if (watched == host_ && event->type() == QEvent::Resize)
            notice_->setGeometry(0, 0, host_->width(), host_->height() * 85 / 100);
        return false;
    }

private:
    QWidget* host_;
    QWidget* notice_;
};

} // namespace

TavrenRelayPanel::TavrenRelayPanel(QWidget* root) : root_(root) {}

// An open window is deleted at once here, and its child widgets with it.
TavrenRelayPanel::~TavrenRelayPanel() {
    if (window_) delete window_.data();
}

void TavrenRelayPanel::show() {
    // repaint() runs before show() so the lamps carry state stored while the window was closed.
    if (!window_) build();
    repaint();
    window_->show();
    window_->raise();
}

void TavrenRelayPanel::hide() {
    if (!window_) return;
    // The window goes; the state stays here.
    close_secondary_frame(window_);
    lamps_ = {};
    caption_ = field_label_ = notice_ = nullptr;
    close_ = nullptr;
}

void TavrenRelayPanel::toggle() {
    if (is_open())
        hide();
    else
        show();
}

void TavrenRelayPanel::build() {
    auto* w = make_secondary_frame(root_, "tavren_relay_panel", tr_text("tavren_panel_title"),
                                   WIDTH, HEIGHT);

    // The notice is a child of the inner container and placed over it, so it covers the rows and
    // field line but not the frame.
    auto* outer = new QVBoxLayout(w);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* container = new QWidget(w);
    outer->addWidget(container);
    auto* col = new QVBoxLayout(container);
    col->setContentsMargins(10, 15, 10, 15);
    col->setSpacing(5);
    build_field_row(container, col);
    col->addSpacing(20);
    build_relay_rows(container, col);
    col->addStretch(1);
    build_close_row(w, container, col);
    // Built last so it is created above the rows it covers.
    build_notice(container);

    window_ = w;
    // Closed by the window manager: forget the widgets, keep the state.
    QObject::connect(w, &QObject::destroyed, &lifetime_, [this] {
        // Happens when hide() is followed by show() before the old window's deferred deletion.
        if (window_) return; // a newer window is open
        lamps_ = {};
        caption_ = field_label_ = notice_ = nullptr;
        close_ = nullptr;
    });
}

void TavrenRelayPanel::build_field_row(QWidget* container, QVBoxLayout* col) {
    auto* field_row = new QHBoxLayout;
    caption_ = new QLabel(tr_text("active_field") + ":", container);
    caption_->setFont(sans(12, true));
    caption_->setStyleSheet(QStringLiteral("color: %1;").arg(theme::FG_DARKBG));
    field_label_ = new QLabel(container);
    field_label_->setObjectName("field_label");
    field_label_->setFont(sans(12, true));
    field_label_->setStyleSheet(QStringLiteral("QLabel { color: black; background-color: %1;"
                                               " border: 2px outset %1; padding: 5px 10px; }")
                                    .arg(theme::ACCENT));
    field_row->addWidget(caption_);
    field_row->addWidget(field_label_);
    field_row->addStretch(1);
    col->addLayout(field_row);
}

// One row of twelve lamps per variant, the high variant on top.
void TavrenRelayPanel::build_relay_rows(QWidget* container, QVBoxLayout* col) {
    const QFont row_font = sans(10, true);
    const QFont lamp_font = sans(11, true);
    const QFontMetrics lamp_metrics(lamp_font);
    // Four digit widths plus 8 by two line heights plus 4; with 8 px digits and 15 px lines a lamp
    // is 40 by 34.
    const QSize lamp_size(lamp_metrics.horizontalAdvance(QLatin1Char('0')) * 4 + 8,
                          lamp_metrics.lineSpacing() * 2 + 4);
    // The variant number indexes both lamps_ and allowed_; listing 2, 1, 0 puts the high variant
    // on top.
    const std::pair<int, const char*> rows[] = {{2, "V2-Shift"}, {1, "V1-Z"}, {0, "V0-Sm"}};
    for (const auto& [variant, name] : rows) {
        auto* row = new QHBoxLayout;
        row->setSpacing(2);
        auto* label = new QLabel(QString::fromLatin1(name), container);
        label->setFont(row_font);
        label->setStyleSheet(QStringLiteral("color: %1;").arg(theme::FG_DARKBG));
        // A fixed width of eight digits keeps the lamp columns aligned across rows.
        label->setFixedWidth(QFontMetrics(row_font).horizontalAdvance(QLatin1Char('0')) * 8);
        row->addWidget(label);
        for (int pc = 0; pc < 12; ++pc) {
            auto* lamp = new QLabel(
                QString::fromLatin1(note_names[static_cast<std::size_t>(pc)].data()), container);
            // Names such as lamp_2_0 identify the first lamp of the top row.
            lamp->setObjectName(QStringLiteral("lamp_%1_%2").arg(variant).arg(pc));
            lamp->setFont(lamp_font);
            lamp->setAlignment(Qt::AlignCenter);
            lamp->setFixedSize(lamp_size);
            lamp->setStyleSheet(lamp_style(LAMP_OFF));
            lamps_[static_cast<std::size_t>(variant)][static_cast<std::size_t>(pc)] = lamp;
            row->addWidget(lamp);
        }
        row->addStretch(1);
        col->addLayout(row);
    }
}

void TavrenRelayPanel::build_close_row(QWidget* w, QWidget* container, QVBoxLayout* col) {
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    close_ = make_icon_button("lukk", tr_text("close_button"), container);
    auto* close = close_;
    close->setObjectName("close_button");
    close->setCursor(Qt::PointingHandCursor);
    // hide() defers the deletion, so the window can be closed from inside its own button's click.
    QObject::connect(close, &QPushButton::clicked, w, [this] { hide(); });
    buttons->addWidget(close);
    col->addLayout(buttons);
}

// Covers the rows while Tavren mode is off.
void TavrenRelayPanel::build_notice(QWidget* container) {
    notice_ = new QLabel(tr_text("tavren_panel_inactive"), container);
    notice_->setObjectName("inactive_notice");
    notice_->setFont(sans(12, false, true));
    notice_->setAlignment(Qt::AlignCenter);
    notice_->setWordWrap(true);
    notice_->setMargin(0);
    notice_->setStyleSheet(QStringLiteral("QLabel { background-color: %1; color: %2;"
                                          " padding: 40px %3px; }")
                               .arg(theme::BG, NOTICE_TEXT)
                               .arg((WIDTH - 400) / 2));
    new NoticePlacer(container, notice_);
    notice_->raise();
}

// Only fields 1 to 12 have a name, the key "rf" plus the number, e.g. "rf3"; an unset or
// out-of-range field reads as no field.
QString TavrenRelayPanel::field_text() const {
    if (active_field_ && *active_field_ >= 1 && *active_field_ <= 12)
        return QString::fromStdString(_("rf" + std::to_string(*active_field_)));
    return tr_text("no_field_active");
}

void TavrenRelayPanel::repaint() {
    if (!window_) return;
    // The colour is also stored as a property, which lamp_color() reads back.
    auto paint = [this](int variant, int pc, const char* color) {
        // A lamp that cannot be painted keeps its old colour; the others still change.
        if (QLabel* l = lamp(variant, pc)) {
            l->setStyleSheet(lamp_style(QString::fromLatin1(color)));
            l->setProperty("lamp_color", QString::fromLatin1(color));
        }
    };
    if (!tavren_active_) {
        notice_->show();
        notice_->raise();
        // The notice covers the top 85 % of the container, so the close button is raised above it
        // in case they overlap.
        close_->raise(); // the window can always be closed
        for (int v = 0; v < 3; ++v)
            for (int pc = 0; pc < 12; ++pc)
                paint(v, pc, LAMP_OFF);
        field_label_->setText(tr_text("no_field_active"));
        return;
    }
    notice_->hide();
    field_label_->setText(field_text());
    // Sounding beats allowed: if pitch class 4 sounds in variant 1 and is allowed in 0 and 1, lamp
    // (1,4) is playing, (0,4) active and (2,4) off.
    for (int pc = 0; pc < 12; ++pc) {
        const auto sounding = sounding_variants_[static_cast<std::size_t>(pc)];
        for (int v = 0; v < 3; ++v) {
            const char* color = LAMP_OFF;
            if (sounding == v)
                color = theme::PLAYING;
            else if (allowed_[static_cast<std::size_t>(v)].count(pc))
                color = theme::ACTIVE;
            paint(v, pc, color);
        }
    }
}

void TavrenRelayPanel::set_tavren_mode_active(bool active) {
    tavren_active_ = active;
    repaint();
}

void TavrenRelayPanel::update_active_field(int field) {
    active_field_ = field;
    repaint();
}

void TavrenRelayPanel::update_relay_notes(const RelayStatus& status) {
    // Index order 0, 1, 2 matches the rows V0-Sm, V1-Z and V2-Shift.
    allowed_ = {status.sm_notes, status.z_notes, status.sh_notes};
    sounding_ = status.active_notes;
    sounding_variants_ = status.active_notes_with_variants;
    repaint();
}

void TavrenRelayPanel::update_language() {
    if (!window_) return;
    window_->setWindowTitle(tr_text("tavren_panel_title"));
    caption_->setText(tr_text("active_field") + ":");
    notice_->setText(tr_text("tavren_panel_inactive"));
    // While the mode is off the field line keeps the no-field text, as repaint() shows it.
    field_label_->setText(tavren_active_ ? field_text() : tr_text("no_field_active"));
}

QLabel* TavrenRelayPanel::lamp(int variant, int pitch_class) const {
    // Returns null while no window exists, so callers never touch lamps of a closed window.
    if (!window_ || variant < 0 || variant > 2 || pitch_class < 0 || pitch_class > 11)
        return nullptr;
    return lamps_[static_cast<std::size_t>(variant)][static_cast<std::size_t>(pitch_class)];
}

QString TavrenRelayPanel::lamp_color(int variant, int pitch_class) const {
    const QLabel* l = lamp(variant, pitch_class);
    // An empty string means no window or an out-of-range lamp.
    return l ? l->property("lamp_color").toString() : QString();
}

} // namespace orlune
