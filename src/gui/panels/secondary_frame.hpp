// The top-level window of a secondary window (ports panel, relay panel, automat settings):
// kept above the main window, on the theme's dark background, built on show and gone on close.
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

namespace orlune {

QWidget* make_secondary_frame(QWidget* root, const char* object_name, const QString& title,
                              int width, int height);

// Clears the pointer at once (the panel counts as closed) and deletes the window later: the
// close button that asked for it may still be running.
void close_secondary_frame(QPointer<QWidget>& frame);

} // namespace orlune
