// The mode label: one line that shortens itself with "…" to the width it is given, and shows
// the whole text in a borderless tip while the pointer is over a shortened label.
#pragma once

#include <QLabel>
#include <QPointer>

namespace orlune {

class ModeLabelWidget : public QLabel {
    Q_OBJECT
public:
    explicit ModeLabelWidget(QWidget* parent = nullptr);
    ~ModeLabelWidget() override { hide_tip(); }

    void set_full_text(const QString& text);
    const QString& full_text() const { return full_text_; }
    // The width the whole text needs, margins included.
    int full_text_width() const;
    bool truncated() const { return truncated_; }
    // The tip window while it is shown (null otherwise).
    QLabel* tooltip_window() const { return tip_.data(); }
    // Fits the full text into the current width.
    void recompute();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void hide_tip();

    QString full_text_;
    bool truncated_ = false;
    QPointer<QLabel> tip_;
};

} // namespace orlune
