/*
 * Wraps QFileDialog and QMessageBox for the window's file operations. choose_file_with_dialog runs
 * one modal dialog set up from a FileRequest, and dialog_file_chooser binds it to a parent as a
 * FileChooser. show_error_box builds a self-deleting error box and hands it to
 * show_without_blocking, while show_status_for shows a text on a label for a limited time.
 */
#include "gui/dialogs/file_dialogs.hpp"

#include <QFileDialog>
#include <QPointer>
#include <QTimer>

namespace orlune {

std::optional<std::filesystem::path> choose_file_with_dialog(QWidget* parent,
                                                             const FileRequest& request) {
    QFileDialog dialog(parent, request.title, QString::fromStdString(request.folder.string()));
    dialog.setNameFilters(request.filters);
    if (request.kind == FileRequest::Kind::save) {
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        dialog.setDefaultSuffix(request.default_suffix);
        if (!request.proposed_name.isEmpty()) dialog.selectFile(request.proposed_name);
    } else {
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setFileMode(QFileDialog::ExistingFile);
    }
    // A cancelled dialog, or one that hands back no file, yields none; otherwise only the first
    // selected file is used.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return std::filesystem::path(dialog.selectedFiles().first().toStdString());
}

FileChooser dialog_file_chooser(QWidget* parent) {
    // A QPointer holds the parent, so a chooser called after the parent is deleted gets null from
    // data() and opens an unparented dialog instead of using a dangling pointer.
    QPointer<QWidget> owner(parent);
    return [owner](const FileRequest& request) {
        return choose_file_with_dialog(owner.data(), request);
    };
}

QMessageBox* show_error_box(QWidget* parent, const QString& title, const QString& text,
                            const QString& informative) {
    auto* box = new QMessageBox(QMessageBox::Critical, title, text, QMessageBox::Ok, parent);
    box->setObjectName("file_error_box");
    // File names and error texts are shown as they are, never read as markup.
    box->setTextFormat(Qt::PlainText);
    if (!informative.isEmpty()) {
        box->setInformativeText(informative);
        // Room for a reason with a long path, instead of a narrow column of wrapped lines.
        box->setStyleSheet(
            QStringLiteral("QLabel#qt_msgbox_informativelabel { min-width: 420px; }"));
    }
    // With the non-modal show below, the box outlives this call and deletes itself when closed, so
    // the returned pointer is only good until the user closes it.
    box->setAttribute(Qt::WA_DeleteOnClose);
    show_without_blocking(box);
    return box;
}

void show_without_blocking(QMessageBox* box) {
    box->setWindowModality(Qt::NonModal);
    box->show();
}

void show_status_for(QLabel* label, const QString& text, int ms, const QString& after) {
    if (!label) return;
    label->setText(text);
    QPointer<QLabel> target(label);
    // The label is the timer's context, so the callback is dropped if the label dies first. The
    // text check leaves a newer text alone: "Saved" shown for 2000 ms reverts to `after` only if
    // the label still reads "Saved".
    QTimer::singleShot(ms, label, [target, text, after] {
        if (target && target->text() == text) target->setText(after);
    });
}

} // namespace orlune
