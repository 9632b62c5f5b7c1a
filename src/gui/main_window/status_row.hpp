// The row at the top of the main window: the status line on the left, the mode label on the
// right. Both texts stay readable side by side: each keeps its own room, and a text longer
// than its room ends in "…" instead of running under its neighbour. UI thread only.
#pragma once

#include <QLabel>
#include <QLayout>
#include <QPointer>

namespace orlune {

class ModeLabelWidget;

// The status line. Its text is set with QLabel::setText from several places; it is drawn
// shortened with "…" when its room is narrower than the text (the tooltip holds it whole).
class StatusLineLabel : public QLabel {
    Q_OBJECT
public:
    explicit StatusLineLabel(QWidget* parent = nullptr);
    // The width the whole text needs, margins included.
    int full_width() const;
    // Whether the text is drawn shortened.
    bool elided() const;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// Lays the two out in one row with a gap between them. The status line gets the width its
// text needs, at least its minimum width; when the two do not fit together, it gives up room
// down to half the row (or to what the mode text leaves, if that is more).
class StatusRowLayout : public QLayout {
    Q_OBJECT
public:
    static constexpr int GAP = 16;

    StatusRowLayout(QWidget* parent, StatusLineLabel* status, ModeLabelWidget* mode);
    ~StatusRowLayout() override;

    void addItem(QLayoutItem* item) override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    int count() const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect& rect) override;

    // The status line's width for a row of `width` pixels (inside the margins).
    int status_width(int width) const;

private:
    QLayoutItem* status_item_ = nullptr;
    QLayoutItem* mode_item_ = nullptr;
    QPointer<StatusLineLabel> status_;
    QPointer<ModeLabelWidget> mode_;
};

} // namespace orlune
