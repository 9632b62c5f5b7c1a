/*
 * Builds the plain-text report of an audio-file analysis from a TemperamentProfile and shows it in
 * a self-deleting window. The report is produced line by line by analysis_report_lines, joined by
 * analysis_report_text, and set once into a read-only text view when the window is built. Copy and
 * Save read the text back from that view, not from the profile. Save goes through the injected
 * FileChooser, and a successful copy or save is announced on the status label passed in.
 */
#include "gui/dialogs/analysis_report.hpp"

#include <cstdio>
#include <fstream>

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "core/i18n.hpp"
#include "core/log.hpp"
#include "gui/theme/theme.hpp"
#include "tuning/temperament_library.hpp"
#include "tuning/tuning_tables.hpp"

namespace orlune {

namespace {

// Output longer than 127 bytes is cut off by snprintf, so patterns here are kept to short numbers.
template <class... Args> std::string format(const char* pattern, Args... args) {
    char buf[128];
    std::snprintf(buf, sizeof buf, pattern, args...);
    return buf;
}

// Code points, so that a label with letters like "å" pads like the others.
std::size_t text_width(const std::string& s) {
    // Counts every byte except UTF-8 continuation bytes (10xxxxxx): "å" is two bytes, and only the
    // first is counted.
    std::size_t n = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

std::string right_align(const std::string& s, std::size_t width) {
    const std::size_t w = text_width(s);
    // Pads on the left only, so numbers line up on their last digit; a text as wide or wider than
    // the field is returned unchanged.
    return w >= width ? s : std::string(width - w, ' ') + s;
}

std::string join(const std::vector<std::string>& parts, const std::string& separator) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i)
        out += (i ? separator : "") + parts[i];
    return out;
}

double offset_of(const TemperamentProfile& p, std::string_view name) {
    auto it = p.offsets_by_class.find(name);
    // A note class missing from the profile's map reports 0.0 cents rather than failing, so every
    // table row still prints.
    return it == p.offsets_by_class.end() ? 0.0 : it->second;
}

int count_of(const TemperamentProfile& p, std::string_view name) {
    auto it = p.counts_by_class.find(name);
    // A missing class counts as 0, which analysis_report_log_lines uses to leave that class out.
    return it == p.counts_by_class.end() ? 0 : it->second;
}

} // namespace

std::string center_text(const std::string& text, std::size_t width) {
    const std::size_t w = text_width(text);
    if (w >= width) return text;
    const std::size_t margin = width - w;
    // The odd blank goes left only when margin and width are both odd: "ab" in 9 gives margin 7,
    // left 3+1=4, right 3; "abc" in 10 gives margin 7, left 3, right 4.
    const std::size_t left = margin / 2 + (margin & width & 1);
    return std::string(left, ' ') + text + std::string(margin - left, ' ');
}

std::string report_tonic(const TemperamentProfile& profile,
                         const std::optional<std::string>& current_tonic) {
    // An empty tonic and "-" (the bind dialog's "no tonic" entry) both count as no tonic.
    if (current_tonic && !current_tonic->empty() && *current_tonic != "-") return *current_tonic;
    return profile.most_used_tone;
}

std::vector<std::string> analysis_report_lines(const TemperamentProfile& profile,
                                               const std::string& file_name,
                                               const std::string& tonic) {
    std::vector<std::string> lines;
    lines.push_back(_("file_label") + " " + file_name);
    lines.push_back(_("estimated_a4_label") + " " + format("%.2f", profile.a4_hz_est) + " Hz   (" +
                    _("global_deviation_label") + " " +
                    format("%+.1f", profile.global_offset_cents) + " ¢ " + _("from_440hz") + ")");
    // Coverage is a fraction; 0.873 prints as "87%".
    lines.push_back(_("coverage_label") + " " + format("%.0f", profile.coverage * 100.0) + "%  (" +
                    _("used_frames") + " " + std::to_string(profile.frames_used) + " " +
                    _("of_about") + std::to_string(profile.frames_total) + ")");
    lines.push_back(_("most_used_note") + " " + profile.most_used_tone);
    lines.push_back(_("active_tonic_in_app") + " " + tonic);
    lines.push_back("");
    lines.push_back(_("explanation_header"));
    for (const char* key :
         {"explanation_global_deviation", "explanation_per_class", "explanation_custom_targets"})
        lines.push_back("  • " + _(key));
    lines.push_back("");
    lines.push_back(_("per_class_deviations"));
    // The dash rule is a fixed 43 characters wide, independent of the language's column captions.
    lines.push_back(std::string(43, '-'));
    lines.push_back(right_align(_("note_column"), 4) + " | " +
                    center_text(_("deviation_column"), 10) + " | " + _("count_column"));
    // One row per name in note_names, in that order, whether or not the profile has the class;
    // missing classes show +0.0 and 0.
    for (std::string_view name : note_names) {
        lines.push_back(right_align(std::string(name), 4) + " | " +
                        right_align(format("%+.1f", offset_of(profile, name)), 6) + " ¢ | " +
                        right_align(std::to_string(count_of(profile, name)), 4));
    }
    lines.push_back("");
    lines.push_back(fill_placeholders(_("custom_targets_label"), {{"tonic", tonic}}));
    std::vector<std::string> targets;
    try {
        // The targets are relative to the tonic shown in the report, so a different tonic gives a
        // different list for the same profile.
        for (double t : build_custom_targets_from_offsets(profile.offsets_by_class, tonic))
            targets.push_back(format("%+.1f", t));
    } catch (const std::exception& e) {
        // A profile without all twelve classes: the list stays empty rather than invented.
        log_warning("FileOperations", std::string("No custom targets for the report: ") + e.what());
    }
    // With no targets the line still appears, as "[  ]".
    lines.push_back("[ " + join(targets, ", ") + " ]");
    return lines;
}

std::string analysis_report_text(const TemperamentProfile& profile, const std::string& file_name,
                                 const std::string& tonic) {
    return join(analysis_report_lines(profile, file_name, tonic), "\n");
}

std::array<std::string, 2> analysis_report_log_lines(const TemperamentProfile& profile,
                                                     const std::string& file_name) {
    // Coverage here keeps one decimal where the report shows none, and the offset two where the
    // report shows one.
    std::string summary = "Analyser lydfil: " + file_name +
                          ", A4=" + format("%.2f", profile.a4_hz_est) +
                          "Hz, global offset=" + format("%+.2f", profile.global_offset_cents) +
                          "¢, dekning=" + format("%.1f", profile.coverage * 100.0) + "%";
    std::vector<std::string> counted;
    // Only classes with at least one counted frame are listed; with none the second line is just
    // "Offsets: ".
    for (std::string_view name : note_names)
        if (count_of(profile, name) > 0)
            counted.push_back(std::string(name) + ":" + format("%+.1f", offset_of(profile, name)) +
                              "¢");
    return {summary, "Offsets: " + join(counted, ", ")};
}

std::string proposed_report_name(const std::filesystem::path& audio_file) {
    // stem() drops only the last extension: "take.tar.gz" becomes "take.tar_rapport.txt".
    return audio_file.stem().string() + "_rapport.txt";
}

AnalysisReportWindow::AnalysisReportWindow(const TemperamentProfile& profile,
                                           const std::filesystem::path& audio,
                                           const std::string& tonic, FileChooser chooser,
                                           QLabel* status, QWidget* parent)
    : QWidget(parent, Qt::Window), audio_(audio), chooser_(std::move(chooser)), status_(status) {
    setObjectName("analysis_report");
    // The window frees itself when closed, so callers must not keep or delete the pointer
    // afterwards.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QString::fromStdString(_("analysis_report_title")));
    resize(WIDTH, HEIGHT);
    setAutoFillBackground(true);
    setStyleSheet(
        QStringLiteral("QWidget#analysis_report { background-color: %1; }").arg(theme::BG));

    auto* layout = new QVBoxLayout(this);
    text_ = new QPlainTextEdit(this);
    text_->setObjectName("report_text");
    text_->setFont(fixed_font(10));
    text_->setReadOnly(true);
    text_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    text_->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    // The text is generated once here; later changes to language or profile do not update an open
    // report.
    text_->setPlainText(
        QString::fromStdString(analysis_report_text(profile, audio.filename().string(), tonic)));
    layout->addWidget(text_, 1);

    auto* buttons = new QHBoxLayout;
    copy_btn_ = new QPushButton(QString::fromStdString(_("copy_button")), this);
    copy_btn_->setObjectName("report_copy");
    save_btn_ = new QPushButton(QString::fromStdString(_("save_button") + " …"), this);
    save_btn_->setObjectName("report_save");
    close_btn_ = make_icon_button("lukk", QStringLiteral("Lukk"), this);
    close_btn_->setObjectName("report_close");
    buttons->addWidget(copy_btn_);
    buttons->addWidget(save_btn_);
    buttons->addStretch(1);
    buttons->addWidget(close_btn_);
    layout->addLayout(buttons);

    connect(copy_btn_, &QPushButton::clicked, this, [this] { copy_to_clipboard(); });
    connect(save_btn_, &QPushButton::clicked, this, [this] { save_to_file(); });
    connect(close_btn_, &QPushButton::clicked, this, &QWidget::close);
}

QString AnalysisReportWindow::text() const {
    return text_->toPlainText();
}

void AnalysisReportWindow::copy_to_clipboard() {
    QApplication::clipboard()->setText(text());
    // status_ is a QPointer, so a status label destroyed meanwhile reaches show_status_for as
    // null.
    show_status_for(status_.data(), QString::fromStdString(_("status_report_copied")), STATUS_MS,
                    QString::fromStdString(_("sustain_off")));
}

bool AnalysisReportWindow::save_to_file() {
    FileRequest request;
    request.kind = FileRequest::Kind::save;
    request.title = QString::fromStdString(_("save_report_title"));
    request.filters = {QString::fromStdString(_("text_files")) + " (*.txt)",
                       QString::fromStdString(_("all_files")) + " (*.*)"};
    request.folder = audio_.parent_path();
    request.default_suffix = QStringLiteral("txt");
    request.proposed_name = QString::fromStdString(proposed_report_name(audio_));
    // A chooser left empty behaves like a cancelled dialog: nothing is written and false is
    // returned.
    const auto path = chooser_ ? chooser_(request) : std::nullopt;
    if (!path) return false;
    try {
        // Binary mode writes the "\n" separators unchanged on every platform, and trunc replaces
        // an existing file's contents.
        std::ofstream out(*path, std::ios::binary | std::ios::trunc);
        const QByteArray utf8 = text().toUtf8();
        out.write(utf8.constData(), utf8.size());
        out.close();
        // Checked after close so that failures to open, write or flush all land here; the thrown
        // message is caught just below and shown in the error box.
        if (!out)
            throw std::runtime_error(
                fill_placeholders(_("report_write_failed"), {{"path", path->string()}}));
    } catch (const std::exception& e) {
        show_error_box(this, QString::fromStdString(_("save_button")),
                       QString::fromStdString(e.what()));
        return false;
    }
    // The status message appears only after a write that left the stream in a good state.
    show_status_for(status_.data(), QString::fromStdString(_("status_report_saved")), STATUS_MS,
                    QString::fromStdString(_("sustain_off")));
    return true;
}

} // namespace orlune
