// The report of an audio-file analysis: its text (built by pure functions, so every line can
// be checked) and the window that shows it with Copy, Save and Close. UI thread only.
#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QWidget>

#include "audio/temper_analyzer.hpp"
#include "gui/dialogs/file_dialogs.hpp"

namespace orlune {

// The tonic the report shows: the current tonic, or the profile's most used tone without one.
std::string report_tonic(const TemperamentProfile& profile,
                         const std::optional<std::string>& current_tonic);

// The report's lines in the current language. tonic: as report_tonic gives it; the custom
// targets are built from the profile's per-class offsets above it.
std::vector<std::string> analysis_report_lines(const TemperamentProfile& profile,
                                               const std::string& file_name,
                                               const std::string& tonic);
// The lines joined by "\n".
std::string analysis_report_text(const TemperamentProfile& profile, const std::string& file_name,
                                 const std::string& tonic);

// The two debug lines logged when the report opens (summary, then the counted offsets).
std::array<std::string, 2> analysis_report_log_lines(const TemperamentProfile& profile,
                                                     const std::string& file_name);

// The report file name proposed for an audio file: "take1.wav" -> "take1_rapport.txt".
std::string proposed_report_name(const std::filesystem::path& audio_file);

// The text centred in a field of that many characters (a longer text comes back as it is).
// When the blanks do not split evenly, the odd one goes right, unless width and padding are
// both odd; saved reports are laid out this way, so keep the rule.
std::string center_text(const std::string& text, std::size_t width);

class AnalysisReportWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr int WIDTH = 640;
    static constexpr int HEIGHT = 540;
    static constexpr int STATUS_MS = 1500;

    // status: the main window's status line (may be null). The window deletes itself on close.
    AnalysisReportWindow(const TemperamentProfile& profile, const std::filesystem::path& audio,
                         const std::string& tonic, FileChooser chooser, QLabel* status,
                         QWidget* parent = nullptr);

    QString text() const;
    QPlainTextEdit* text_view() const { return text_; }
    QPushButton* copy_button() const { return copy_btn_; }
    QPushButton* save_button() const { return save_btn_; }
    QPushButton* close_button() const { return close_btn_; }

    // The buttons' operations.
    void copy_to_clipboard();
    // Asks for a file and writes the text as UTF-8; false when cancelled or failed (the failure
    // shows an error box titled with the Save button's text).
    bool save_to_file();

private:
    std::filesystem::path audio_;
    FileChooser chooser_;
    QPointer<QLabel> status_;
    QPlainTextEdit* text_ = nullptr;
    QPushButton* copy_btn_ = nullptr;
    QPushButton* save_btn_ = nullptr;
    QPushButton* close_btn_ = nullptr;
};

} // namespace orlune
