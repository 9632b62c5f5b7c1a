/*
 * Builds a dialog with two path rows, one for the scale and one for the mapping, each a line edit
 * beside a browse button wired to choose(). choose() hands an open request that starts in folder_
 * to the injected chooser and writes the picked path into that row's field. The Import button, an
 * accept-role button, stays disabled until the scale field holds text other than whitespace. After
 * acceptance the caller reads scale_path() and mapping_path(), which trim the typed text; an empty
 * mapping field gives no mapping.
 */
#include "gui/dialogs/scala_import_dialog.hpp"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "core/i18n.hpp"

namespace orlune {

namespace {

// Looks the key up through the translation function and converts the result to a QString.
QString text(const char* key) {
    return QString::fromStdString(_(key));
}

// Leading and trailing whitespace is dropped, so " a.scl " gives "a.scl"; an empty field gives an
// empty path.
std::filesystem::path path_of(const QLineEdit* edit) {
    return std::filesystem::path(edit->text().trimmed().toStdString());
}

} // namespace

ScalaImportDialog::ScalaImportDialog(QWidget* parent, FileChooser chooser,
                                     std::filesystem::path folder)
    : QDialog(parent), chooser_(std::move(chooser)), folder_(std::move(folder)) {
    setObjectName("scala_import_dialog");
    setWindowTitle(text("scala_dialog_title"));
    setMinimumWidth(520);

    // The edit and button parameters are references to member pointers, so each call fills
    // scl_/choose_scl_ or kbm_/choose_kbm_; object names become name plus "_path" or "_choose",
    // e.g. "scl_path".
    auto row = [this](QLineEdit*& edit, QPushButton*& button, const char* name,
                      const char* filter_key) {
        auto* box = new QHBoxLayout;
        edit = new QLineEdit;
        edit->setObjectName(QString::fromLatin1(name) + "_path");
        button = new QPushButton(text("scala_browse"));
        button->setObjectName(QString::fromLatin1(name) + "_choose");
        box->addWidget(edit, 1);
        box->addWidget(button);
        // The slot keeps this row's field pointer and filter key, so each browse button writes
        // only into its own field.
        QLineEdit* target = edit;
        connect(button, &QPushButton::clicked, this,
                [this, target, filter_key] { choose(target, filter_key); });
        return box;
    };
    auto* form = new QFormLayout;
    form->addRow(text("scala_scale_file"), row(scl_, choose_scl_, "scl", "scala_filter_scl"));
    form->addRow(text("scala_mapping_file"), row(kbm_, choose_kbm_, "kbm", "scala_filter_kbm"));

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel);
    import_ = buttons->addButton(text("scala_import_button"), QDialogButtonBox::AcceptRole);
    import_->setObjectName("scala_import");
    // Starts disabled because the scale field starts empty; the textChanged connection below turns
    // it on.
    import_->setEnabled(false);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // A scale is needed; the mapping is not.
    connect(scl_, &QLineEdit::textChanged, this,
            [this](const QString& t) { import_->setEnabled(!t.trimmed().isEmpty()); });

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);
}

std::filesystem::path ScalaImportDialog::scale_path() const {
    return path_of(scl_);
}

std::optional<std::filesystem::path> ScalaImportDialog::mapping_path() const {
    // A field holding only whitespace counts as empty.
    if (kbm_->text().trimmed().isEmpty()) return std::nullopt;
    return path_of(kbm_);
}

void ScalaImportDialog::choose(QLineEdit* edit, const char* filter_key) {
    // Without a chooser the browse buttons do nothing and paths can only be typed.
    if (!chooser_) return;
    FileRequest request;
    request.kind = FileRequest::Kind::open;
    request.title = text("scala_dialog_title");
    // The type's own filter comes first, then the catch-all filter.
    request.filters = {text(filter_key), text("scala_filter_all")};
    request.folder = folder_;
    // A cancelled choice leaves the field as it was; setText fires textChanged, so picking a scale
    // enables Import.
    if (const auto path = chooser_(request)) edit->setText(QString::fromStdString(path->string()));
}

} // namespace orlune
