/*
 * Switches the main window between its full and mini layouts by hiding or showing the status, list
 * and bottom bars, resizing the keyboard canvas and the sliders, and swapping the size limits and
 * the stay-on-top flag. Entering saves the window geometry so that leaving can restore it. Each
 * switch runs in one try block, so a std::exception is logged and the steps after the failing one
 * are skipped.
 */
#include "gui/main_window/view_manager.hpp"

#include <QCoreApplication>
#include <QTimer>

#include "core/i18n.hpp"
#include "core/log.hpp"
#include "gui/main_window/main_window.hpp"

namespace orlune {

void ViewManager::toggle_mini_view() {
    // The flag flips before the work and is copied to the window even when the switch failed and
    // was only logged.
    mini_ = !mini_;
    if (mini_)
        enter_mini_view();
    else
        leave_mini_view();
    w_.mini_view_ = mini_;
    // The keyboard is laid out anew at its new size; its idle colours follow once it is.
    QTimer::singleShot(100, &w_, [this] { w_.keyboard_view().refresh_idle_colors(); });
    // Runs the pending non-input events now, so the new layout takes effect before this returns;
    // queued user input waits.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void ViewManager::update_language() {
    w_.setWindowTitle(
        QString::fromStdString(_(mini_ ? "mini_view_window_title" : "normal_view_window_title")));
}

void ViewManager::enter_mini_view() {
    try {
        saved_geometry_ = w_.saveGeometry();
        w_.status_bar()->hide();
        w_.list_frame()->hide();
        w_.bottom_bar()->hide();
        w_.keyboard_view().set_canvas_height(MINI_KEYBOARD_HEIGHT);
        w_.slider_panel().set_compact(true);
        w_.setMinimumSize(MINI_MIN_WIDTH, MINI_MIN_HEIGHT);
        w_.resize(MINI_WIDTH, MINI_HEIGHT);
        const bool visible = w_.isVisible();
        w_.setWindowFlag(Qt::WindowStaysOnTopHint, true);
        update_language();
        if (visible) w_.show(); // changing the window flags hides a shown window
    } catch (const std::exception& e) {
        log_warning("GUI", std::string("Could not activate mini-view: ") + e.what());
    }
}

void ViewManager::leave_mini_view() {
    try {
        w_.keyboard_view().set_canvas_height(FULL_KEYBOARD_HEIGHT);
        w_.slider_panel().set_compact(false);
        const std::pair<QWidget*, const char*> bars[] = {{w_.status_bar(), "top_frame"},
                                                         {w_.bottom_bar(), "bottom_bar"},
                                                         {w_.list_frame(), "list_frame"}};
        for (const auto& [bar, name] : bars) {
            // Each bar is shown in its own try, so one failing bar is logged by name and the
            // others still appear.
            try {
                bar->show();
            } catch (const std::exception& e) {
                log_warning("GUI", std::string("Could not show ") + name + ": " + e.what());
            }
        }
        w_.setMinimumSize(FULL_MIN_WIDTH, FULL_MIN_HEIGHT);
        const bool visible = w_.isVisible();
        w_.setWindowFlag(Qt::WindowStaysOnTopHint, false);
        // saved_geometry_ is written only by enter_mini_view and never cleared, so each leave
        // restores the geometry saved at the latest entry.
        if (saved_geometry_)
            w_.restoreGeometry(*saved_geometry_);
        else
            w_.resize(FULL_WIDTH, FULL_HEIGHT);
        update_language();
        if (visible) w_.show();
    } catch (const std::exception& e) {
        log_warning("GUI", std::string("Could not deactivate mini-view: ") + e.what());
    }
}

} // namespace orlune
