/*
 * Sets a status line and the mode label side by side in one row. StatusLineLabel paints its text
 * on one line and cuts it off at the right to fit its width. StatusRowLayout holds exactly the two
 * labels' items. When there is room, each label gets its full width. Otherwise the status line
 * gets a share of the row and the mode label takes the rest, shortening itself.
 */
#include "gui/main_window/status_row.hpp"

#include <QPainter>
#include <QStyle>
#include <QStyleOption>

#include <algorithm>

#include "gui/main_window/mode_label_widget.hpp"

namespace orlune {

namespace {

// The status line is one line high; a message with a line break is read on one.
QString one_line(QString text) {
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return text;
}

} // namespace

StatusLineLabel::StatusLineLabel(QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
}

int StatusLineLabel::full_width() const {
    const QMargins m = contentsMargins();
    return fontMetrics().horizontalAdvance(one_line(text())) + m.left() + m.right() + 1;
}

bool StatusLineLabel::elided() const {
    return full_width() > width();
}

// Draws the styled background first so that style sheets still apply, then the one-line, elided
// text inside the contents rectangle.
void StatusLineLabel::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    QStyleOption option;
    option.initFrom(this);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
    const QRect room = contentsRect();
    const QString shown = fontMetrics().elidedText(one_line(text()), Qt::ElideRight, room.width());
    style()->drawItemText(&painter, room, static_cast<int>(alignment()), palette(), isEnabled(),
                          shown, foregroundRole());
}

StatusRowLayout::StatusRowLayout(QWidget* parent, StatusLineLabel* status, ModeLabelWidget* mode)
    : QLayout(parent), status_(status), mode_(mode) {
    addChildWidget(status);
    addChildWidget(mode);
    // Both items are deleted in the destructor. takeAt nulls a pointer, so an item it hands out is
    // no longer deleted here.
    status_item_ = new QWidgetItem(status);
    mode_item_ = new QWidgetItem(mode);
}

StatusRowLayout::~StatusRowLayout() {
    delete status_item_;
    delete mode_item_;
}

void StatusRowLayout::addItem(QLayoutItem* item) {
    // The row holds its two labels only.
    delete item;
}

QLayoutItem* StatusRowLayout::itemAt(int index) const {
    // The indices skip a taken item: once the status item is taken, index 0 is the mode item.
    if (index == 0) return status_item_ ? status_item_ : mode_item_;
    if (index == 1 && status_item_) return mode_item_;
    return nullptr;
}

QLayoutItem* StatusRowLayout::takeAt(int index) {
    QLayoutItem* item = itemAt(index);
    if (item == status_item_)
        status_item_ = nullptr;
    else if (item == mode_item_)
        mode_item_ = nullptr;
    return item;
}

int StatusRowLayout::count() const {
    return (status_item_ ? 1 : 0) + (mode_item_ ? 1 : 0);
}

QSize StatusRowLayout::minimumSize() const {
    const QMargins m = contentsMargins();
    int height = 0, width = GAP;
    if (status_) {
        width += status_->minimumWidth();
        height = std::max(height, status_->sizeHint().height());
    }
    // The mode label has minimum width 0, so it adds only height to the minimum.
    if (mode_) height = std::max(height, mode_->sizeHint().height());
    return {width + m.left() + m.right(), height + m.top() + m.bottom()};
}

QSize StatusRowLayout::sizeHint() const {
    QSize size = minimumSize();
    if (status_) size.rwidth() += std::max(0, status_->full_width() - status_->minimumWidth());
    if (mode_) size.rwidth() += mode_->full_text_width();
    return size;
}

// Example: width 400, status wants 300 and mode wants 200. The sum does not fit, and share is
// max(200, 200 − GAP) = 200, so the status line gets 200 (if its minimum allows).
int StatusRowLayout::status_width(int width) const {
    if (!status_) return 0;
    const int least = status_->minimumWidth();
    const int wanted = std::max(least, status_->full_width());
    const int mode_wanted = mode_ ? mode_->full_text_width() : 0;
    if (wanted + GAP + mode_wanted <= width) return wanted;
    // Too little room for both: the status line keeps half the row, or what the mode text
    // leaves over when that is more.
    const int share = std::max(width / 2, width - GAP - mode_wanted);
    return std::min(wanted, std::max(least, share));
}

void StatusRowLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    const QRect room = rect.marginsRemoved(contentsMargins());
    const int status = status_width(room.width());
    if (status_item_)
        status_item_->setGeometry(QRect(room.left(), room.top(), status, room.height()));
    // QRect's right edge is inclusive, hence the +1. Without a status item the mode label starts
    // at the left edge.
    const int mode_left = room.left() + (status_item_ ? status + GAP : 0);
    if (mode_item_)
        mode_item_->setGeometry(
            QRect(mode_left, room.top(), std::max(0, room.right() + 1 - mode_left), room.height()));
}

} // namespace orlune
