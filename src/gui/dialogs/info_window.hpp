// The frame the read-only information windows share: a top-level window of the main window in
// the dark theme, a vertically scrolling content area, a close control, and the open / close /
// rebuild-on-language-change life cycle. Each window kind builds its own content.
#pragma once

#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QSize>
#include <QString>
#include <QWidget>

#include <string_view>

#include "gui/main_window/main_window.hpp"

namespace orlune {

// The text of a translation key as a QString.
QString text_of(std::string_view key);

// Scrolls a scroll area by exactly one step per wheel notch, whatever the system's "lines per
// notch" setting says (X11 reports the wheel as buttons 4 and 5; Qt hands both in as wheel
// events, so one rule covers every system).
class WheelStepper : public QObject {
public:
    static constexpr int STEP_PX = 20;
    explicit WheelStepper(QScrollArea* area);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QScrollArea* area_;
    int remainder_ = 0; // eighths of a degree not yet worth a notch (high-resolution wheels)
};

class InfoWindow : public SecondaryWindow {
public:
    InfoWindow(QWidget* owner, std::string_view title_key, QSize size);
    ~InfoWindow() override;

    // Closes an open window, opens a closed one.
    void toggle() override;
    // Brings an open window to the front; builds a closed one.
    virtual void show();
    void show_or_raise() override { show(); }
    // An open window is closed and built anew in the current language; a closed one stays so.
    void update_language() override;

    // A window closed by its close control or the window manager counts as closed at once.
    bool is_open() const { return window_ && window_->isVisible(); }
    // The open window, or null.
    QWidget* window() const { return is_open() ? window_.data() : nullptr; }

    // A scroll area (vertical bar at the right, none across) holding `content`.
    static QScrollArea* make_scroll_area(QWidget* window, QWidget* content);
    // The icon "lukk" (hover "lukk_hover"), or a text button "Lukk" without it; closes the window.
    static QPushButton* make_close_button(QWidget* parent, QWidget* window);

protected:
    // Fills a freshly made, empty window.
    virtual void build(QWidget* window) = 0;
    // Whether show() also gives the window the keyboard focus.
    virtual bool takes_focus() const { return false; }

private:
    void discard();

    QPointer<QWidget> owner_;
    std::string_view title_key_;
    QSize size_;
    QPointer<QWidget> window_;
};

} // namespace orlune
