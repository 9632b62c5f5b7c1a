// The main window's preset files, Scala scales and the start of an audio-file analysis: saving
// the twelve custom targets as a tuning preset, loading one (validated as a whole first, so a
// refused file changes nothing), importing and exporting .scl/.kbm, choosing a recording to
// analyse with the animated "Analyserer"
// indication while it runs, and the report window when it is done. UI thread only.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>

#include <QPointer>
#include <QString>
#include <QTimer>

#include "audio/temper_analyzer.hpp"
#include "gui/dialogs/analysis_report.hpp"
#include "gui/dialogs/file_dialogs.hpp"
#include "gui/dialogs/scala_import_dialog.hpp"

namespace orlune {

class MainWindow;

class FileOperations {
public:
    static constexpr int BLINK_MS = 350;
    static constexpr int STATUS_MS = 1500;

    explicit FileOperations(MainWindow& window);
    ~FileOperations();

    // Puts the operations into the window's file_operations map.
    void install();

    void save_custom_intervals();
    void load_custom_intervals();
    // True when the preset was applied; a refused file shows "Feil ved innlasting".
    bool load_custom_intervals_from_path(const std::filesystem::path& path);
    void analyze_audio_file();
    // The Scala import dialog (non-modal; its Import loads the files) and the export: one save
    // dialog for the .scl, the .kbm written beside it under the same name.
    ScalaImportDialog* import_scala();
    // True when loaded; a refused file shows its message (file and line) in an error box and
    // changes nothing.
    bool import_scala_files(const std::filesystem::path& scl,
                            const std::optional<std::filesystem::path>& kbm);
    void export_scala();
    bool export_scala_to(const std::filesystem::path& scl);

    // The analysis indicator: start (ignored while busy), one blink step (only while busy),
    // stop with the final text (none: the status line keeps what it shows).
    void start_analysis_busy() noexcept;
    void blink_step() noexcept;
    void stop_analysis_busy(const std::optional<QString>& final_text) noexcept;
    bool analysis_busy() const { return busy_; }
    int analysis_phase() const { return phase_; }
    bool blink_scheduled() const { return blink_timer_.isActive(); }

    // A failed analysis ("Analyse feila: " and the reason): the indicator stops with a short
    // text, and an error box names the file and says why in the interface language, with the
    // reason as reported below it.
    void show_analysis_failure(const std::string& reason);
    // The analysis completion: the report window, then ("analysis_done", "Analyse OK – ...").
    void on_analysis_complete(const TemperamentProfile& profile, const std::filesystem::path& path);
    AnalysisReportWindow* show_analysis_report(const TemperamentProfile& profile,
                                               const std::filesystem::path& path);
    AnalysisReportWindow* report_window() const { return report_.data(); }

    // The user data folder's "tunings", where the dialogs start.
    std::filesystem::path tunings_folder() const;

    // Answers every file question; the real dialogs unless a test replaces it.
    FileChooser chooser;
    // Called after a preset was saved (the binding dialog re-reads its temperament menu).
    std::function<void()> on_user_tunings_changed;
    // The last error box shown (null once closed).
    QMessageBox* last_error_box() const { return last_error_.data(); }

private:
    void show_error(const QString& title, const QString& text, const QString& informative = {});
    void set_buttons_enabled(bool enabled) noexcept;
    QString analysis_base_text() const;

    MainWindow& w_;
    bool busy_ = false;
    int phase_ = 0;
    QTimer blink_timer_;
    QPointer<QMessageBox> last_error_;
    QPointer<AnalysisReportWindow> report_;
    QPointer<ScalaImportDialog> scala_dialog_;
    std::optional<std::filesystem::path> analysis_file_; // of the analysis last started
};

// "Analyse OK – A4≈442.00 Hz, dekning 87%".
QString analysis_done_text(const TemperamentProfile& profile);

} // namespace orlune
