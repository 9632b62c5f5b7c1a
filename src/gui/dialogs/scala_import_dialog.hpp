// The File menu's Scala import: one dialog for the scale (.scl) and, optionally, its keyboard
// mapping (.kbm), each typed or chosen through the window's file chooser. It only collects the
// two paths; the window loads them when the dialog is accepted. UI thread only.
#pragma once

#include <filesystem>
#include <optional>

#include <QDialog>
#include <QLineEdit>
#include <QPushButton>

#include "gui/dialogs/file_dialogs.hpp"

namespace orlune {

class ScalaImportDialog : public QDialog {
public:
    // `folder`: where the choosers start (the tunings folder).
    ScalaImportDialog(QWidget* parent, FileChooser chooser, std::filesystem::path folder);

    QLineEdit* scale_edit() const { return scl_; }
    QLineEdit* mapping_edit() const { return kbm_; }
    QPushButton* import_button() const { return import_; }
    QPushButton* choose_scale_button() const { return choose_scl_; }
    QPushButton* choose_mapping_button() const { return choose_kbm_; }

    std::filesystem::path scale_path() const;
    // None when the mapping field is empty.
    std::optional<std::filesystem::path> mapping_path() const;

private:
    void choose(QLineEdit* edit, const char* filter_key);

    FileChooser chooser_;
    std::filesystem::path folder_;
    QLineEdit* scl_ = nullptr;
    QLineEdit* kbm_ = nullptr;
    QPushButton* choose_scl_ = nullptr;
    QPushButton* choose_kbm_ = nullptr;
    QPushButton* import_ = nullptr;
};

} // namespace orlune
