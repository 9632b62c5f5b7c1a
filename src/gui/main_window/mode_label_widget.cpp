/*
 * Shortens the mode text with a trailing "…" to fit the label's current width, and does this again
 * on every text change and resize. set_full_text stores the whole text and calls recompute, which
 * searches for the longest prefix that still fits together with the ellipsis. truncated_ records
 * the outcome. While the pointer is over a shortened label, a separate top-level tip window shows
 * the whole text. The tip is held through a QPointer, so hide_tip can close it on leave, on
 * re-entry and on destruction.
 */
#include "gui/main_window/mode_label_widget.hpp"

#include <QEnterEvent>
#include <QFontMetrics>

#include "gui/theme/theme.hpp"

namespace orlune {

ModeLabelWidget::ModeLabelWidget(QWidget* parent) : QLabel(parent) {
    setObjectName("mode_lbl");
    setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // The label takes whatever width is left; the text must never push the window wider.
    setMinimumWidth(0);
    // Ignored means the text's size hint never sets the width, so the layout alone decides how
    // wide the label is.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

void ModeLabelWidget::set_full_text(const QString& text) {
    full_text_ = text;
    recompute();
    // The row shares its width by the texts' lengths.
    updateGeometry();
}

// The status row weighs this against the status line when it shares out the row.
int ModeLabelWidget::full_text_width() const {
    const QMargins m = contentsMargins();
    // recompute() keeps 4 px free at the end.
    return QFontMetrics(font()).horizontalAdvance(full_text_) + 4 + m.left() + m.right();
}

void ModeLabelWidget::recompute() {
    if (full_text_.isEmpty()) return;
    const int available = width() - 4;
    // Before layout the width is meaningless, so the shown text and truncated_ are left as they
    // were.
    if (available <= 20) return; // not laid out yet
    const QFontMetrics fm(font());
    auto fits = [&](const QString& s) { return fm.horizontalAdvance(s) <= available; };
    if (fits(full_text_)) {
        setText(full_text_);
        truncated_ = false;
        return;
    }
    const QString ellipsis = QStringLiteral("…");
    // Prefix lengths below low fit and lengths from high up do not, so the loop ends at the first
    // length that does not fit. If the first 7 characters fit, low ends at 8 and the label shows
    // left(7) plus "…".
    qsizetype low = 0, high = full_text_.size();
    while (low < high) {
        const qsizetype middle = (low + high) / 2;
        if (fits(full_text_.left(middle) + ellipsis))
            low = middle + 1;
        else
            high = middle;
    }
    // When not even the bare ellipsis fits, low is 0 and the label shows only "…".
    setText(full_text_.left(std::max<qsizetype>(0, low - 1)) + ellipsis);
    truncated_ = true;
}

void ModeLabelWidget::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    recompute();
}

void ModeLabelWidget::enterEvent(QEnterEvent* event) {
    QLabel::enterEvent(event);
    // Closing any earlier tip first keeps two tips from piling up when the pointer enters again.
    hide_tip();
    if (!truncated_) return;
    // With no parent the tip is its own window. WA_DeleteOnClose frees it when it closes, which
    // also nulls tip_.
    auto* tip = new QLabel(full_text_, nullptr, Qt::ToolTip | Qt::FramelessWindowHint);
    tip->setAttribute(Qt::WA_DeleteOnClose);
    tip->setObjectName("mode_tooltip");
    tip->setFont(font());
    tip->setStyleSheet(QStringLiteral("QLabel { background-color: %1; color: %2;"
                                      " border: 1px solid %2; padding: 2px 4px; }")
                           .arg(theme::BG, theme::FG_DARKBG));
    tip->adjustSize();
    // Places the tip 2 px below the label's bottom-left corner, in screen coordinates.
    tip->move(mapToGlobal(QPoint(0, height() + 2)));
    tip->show();
    tip_ = tip;
}

void ModeLabelWidget::leaveEvent(QEvent* event) {
    QLabel::leaveEvent(event);
    hide_tip();
}

void ModeLabelWidget::hide_tip() {
    if (tip_) tip_->close();
    tip_ = nullptr;
}

} // namespace orlune
