// The window's file dialogs, error boxes and timed status texts, behind small seams: the file
// operations ask a FileChooser, so tests answer with a path instead of a real dialog, and error
// boxes never block, so a test can read the box that was shown. UI thread only.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>

#include <QLabel>
#include <QMessageBox>
#include <QString>
#include <QStringList>
#include <QWidget>

namespace orlune {

struct FileRequest {
    enum class Kind { open, save };
    Kind kind = Kind::open;
    QString title;
    QStringList filters;          // "JSON-filer (*.json)", "Alle filer (*.*)"
    std::filesystem::path folder; // where the dialog starts
    QString default_suffix;       // without the dot; appended to a saved name without one
    QString proposed_name;        // save: the file name offered
};

// The chosen file, or none when the user cancelled.
using FileChooser = std::function<std::optional<std::filesystem::path>(const FileRequest&)>;

// The real dialog, modal on parent.
std::optional<std::filesystem::path> choose_file_with_dialog(QWidget* parent,
                                                             const FileRequest& request);
// A chooser that opens choose_file_with_dialog on parent.
FileChooser dialog_file_chooser(QWidget* parent);

// Shows a message box without holding up anything: the pump runs on, and the window it belongs
// to still takes the user's close request (a modal box would make the window ignore it).
void show_without_blocking(QMessageBox* box);

// An error box on parent that does not wait for its answer; it deletes itself when closed.
// Its object name is "file_error_box". The informative text, when given, stands under the text.
QMessageBox* show_error_box(QWidget* parent, const QString& title, const QString& text,
                            const QString& informative = {});

// Shows text on the label; after ms the label shows `after`, unless something else was shown
// there in the meantime.
void show_status_for(QLabel* label, const QString& text, int ms, const QString& after);

} // namespace orlune
