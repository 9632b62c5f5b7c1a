/*
 * Builds the top-level window every secondary panel uses, a child of the main window on the theme
 * background that deletes itself on close, and closes such a window through the panel's guarded
 * pointer.
 */
#include "gui/panels/secondary_frame.hpp"

#include <QPalette>

#include "gui/theme/theme_colors.hpp"

namespace orlune {

QWidget* make_secondary_frame(QWidget* root, const char* object_name, const QString& title,
                              int width, int height) {
    // A window with the main window as its parent stays above it.
    auto* w = new QWidget(root, Qt::Window);
    w->setObjectName(QString::fromLatin1(object_name));
    // Deletion on close turns the panel's QPointer null when the window manager closes the window.
    w->setAttribute(Qt::WA_DeleteOnClose);
    w->setWindowTitle(title);
    w->resize(width, height);
    // Without auto-fill the palette's Window colour is not painted behind the children.
    w->setAutoFillBackground(true);
    QPalette pal = w->palette();
    pal.setColor(QPalette::Window, QColor(theme::BG));
    w->setPalette(pal);
    return w;
}

void close_secondary_frame(QPointer<QWidget>& frame) {
    QWidget* w = frame.data();
    if (!w) return;
    frame = nullptr;
    w->hide();
    w->deleteLater();
}

} // namespace orlune
