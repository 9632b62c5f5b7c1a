/*
 * Carries out the window's file actions: custom-interval JSON presets, Scala import and export,
 * and audio analysis with a blinking busy status. install() binds the window's file_operations
 * callbacks to these methods. Each action asks the chooser for a path and does nothing when there
 * is no chooser or no path. It then calls the engine through EngineApi and reports with a status
 * message, posting UiTonic after loads. show_error logs one line for each failure and keeps the
 * box in last_error_. The analysis result returns through a callback that checks the window still
 * exists, and report_ holds the latest report window.
 */
#include "gui/actions/file_operations.hpp"
#include "gui/theme/qt_text.hpp"

#include <algorithm>
#include <cstdio>
#include <string_view>

#include <QLineEdit>
#include <QPushButton>

#include "core/constants.hpp"
#include "core/i18n.hpp"
#include "core/json_file.hpp"
#include "core/log.hpp"
#include "core/paths.hpp"
#include "engine/engine_api.hpp"
#include "gui/actions/tonic_manager.hpp"
#include "gui/dialogs/analysis_failure.hpp"
#include "gui/dialogs/analysis_report.hpp"
#include "gui/main_window/main_window.hpp"
#include "tuning/tuning_preset.hpp"
#include "tuning/tuning_tables.hpp"

namespace orlune {

namespace {

// The lookup runs on every call, so the text follows the language current at that moment.
QString text_of(const char* key) {
    return QString::fromStdString(_(key));
}

// Built when asked: the dialog speaks the language chosen by then.
QStringList json_filters() {
    return {text_of("json_files") + QStringLiteral(" (*.json)"),
            text_of("all_files_filter") + QStringLiteral(" (*.*)")};
}

// The buttons the analysis disables while it runs, where the window has them.
const char* const ANALYSIS_BUTTONS[] = {"analyze_btn", "apply_btn", "reset_btn", "temper_btn"};

// Strips spaces only, not tabs. An empty or all-space string gives "", and "  C# " gives "C#".
std::string trim(const std::string& s) {
    const auto first = s.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    return s.substr(first, s.find_last_not_of(' ') - first + 1);
}

// A mode name as a file name to offer: characters a file system may refuse become "_".
std::string safe_file_stem(const std::string& name) {
    // For example, "A/B: 7" becomes "A_B_ 7"; control characters below 0x20 become "_" too.
    std::string stem;
    for (const char c : name)
        stem += std::string_view("/\\:*?\"<>|").find(c) == std::string_view::npos &&
                        static_cast<unsigned char>(c) >= 0x20
                    ? c
                    : '_';
    stem = trim(stem);
    // An empty stem or one starting with a dot gets a prefix: "" becomes "orlune", and ".x"
    // becomes "orlune.x".
    return stem.empty() || stem.front() == '.' ? "orlune" + stem : stem;
}

} // namespace

// Coverage is a fraction shown as a whole percentage. For example, 0.873 prints "87%".
QString analysis_done_text(const TemperamentProfile& profile) {
    return QString::asprintf("Analyse OK – A4≈%.2f Hz, dekning %.0f%%", profile.a4_hz_est,
                             profile.coverage * 100.0);
}

FileOperations::FileOperations(MainWindow& window)
    : chooser(dialog_file_chooser(&window)), w_(window) {
    // The timer fires once. blink_step restarts it, so the blinking continues only while busy_ is
    // set.
    blink_timer_.setSingleShot(true);
    blink_timer_.setInterval(BLINK_MS);
    // The window is the connection's context, so the connection ends with the window.
    QObject::connect(&blink_timer_, &QTimer::timeout, &window, [this] { blink_step(); });
}

FileOperations::~FileOperations() {
    blink_timer_.stop();
    // deleteLater lets the report finish any event it is handling before it goes.
    if (report_) report_->deleteLater();
}

void FileOperations::install() {
    w_.file_operations.save_custom_intervals = [this] { save_custom_intervals(); };
    w_.file_operations.load_custom_intervals = [this] { load_custom_intervals(); };
    w_.file_operations.analyze_audio_file = [this] { analyze_audio_file(); };
    w_.file_operations.import_scala = [this] { import_scala(); };
    w_.file_operations.export_scala = [this] { export_scala(); };
}

std::filesystem::path FileOperations::tunings_folder() const {
    return w_.api().data_dir() / "tunings";
}

void FileOperations::show_error(const QString& title, const QString& text,
                                const QString& informative) {
    QString line = title + QStringLiteral(": ") + text;
    if (!informative.isEmpty()) line += QLatin1Char(' ') + informative;
    // One line in the log.
    line.replace(QStringLiteral("\n\n"), QStringLiteral(" "))
        .replace(QLatin1Char('\n'), QLatin1Char(' '));
    log_warning("FileOperations", line.toStdString());
    last_error_ = show_error_box(&w_, title, text, informative);
}

// ---- presets ------------------------------------------------------------------------------

void FileOperations::save_custom_intervals() {
    const auto values = w_.slider_panel().entry_values();
    // If any slider field is not a number, the user gets an error and nothing is saved.
    if (!values) {
        show_error(text_of("error"), text_of("invalid_number_in_fields"));
        return;
    }
    EngineApi& api = w_.api();
    std::optional<std::string> tonic;
    if (api.get_current_tonic) tonic = api.get_current_tonic();
    std::optional<int> tonic_pc;
    // The tonic name is turned into a pitch class for the step labels. With no tonic, the labels
    // get nullopt.
    if (tonic) tonic_pc = pitch_class_from_name(*tonic);
    OrderedJson labels = OrderedJson::array();
    for (const auto& label : TonicManager::step_labels(tonic_pc))
        labels.push_back(trim(label));
    bool a4_ok = false;
    // The entry is parsed in the C locale, so it needs a dot decimal. Text that does not parse
    // falls back to the engine's A4.
    double a4 = QLocale::c().toDouble(w_.a4_entry()->text(), &a4_ok);
    if (!a4_ok) a4 = api.get_a4();
    std::string mode_name(MODE_CUSTOM);
    if (auto name = api.mode_name(); !name.empty()) mode_name = name;

    OrderedJson record;
    record["type"] = "custom_intervals";
    // The keys are written in insertion order under format version 2.
    record["version"] = 2;
    record["tonic"] = tonic ? OrderedJson(*tonic) : OrderedJson(nullptr);
    record["labels"] = labels;
    record["targets_cents"] = *values;
    record["a4_hz"] = a4;
    record["mode_name"] = mode_name;

    const auto folder = tunings_folder();
    ensure_dir(folder);
    FileRequest request;
    request.kind = FileRequest::Kind::save;
    request.title = text_of("save_custom_intervals_title");
    request.filters = json_filters();
    request.folder = folder;
    request.default_suffix = QStringLiteral("json");
    auto path = chooser ? chooser(request) : std::nullopt;
    if (!path) return;
    // A name without an extension gets ".json": "mine" becomes "mine.json", but "mine.v2" is kept
    // as it is.
    if (!path->has_extension()) *path += ".json";
    try {
        write_ordered_json_file_atomic(*path, record);
    } catch (const std::exception& e) {
        show_error(text_of("error_saving"), qs(e.what()));
        return;
    }
    log_info("FileOperations", "Saved custom intervals to " + path->string());
    show_status_for(w_.status_line(), qs(_("status_saved_custom_intervals")), STATUS_MS, {});
    // A failed refresh is only logged; the file is already saved.
    if (on_user_tunings_changed) {
        try {
            on_user_tunings_changed();
        } catch (const std::exception& e) {
            log_warning("FileOperations",
                        std::string("Could not refresh the tunings: ") + e.what());
        }
    }
}

void FileOperations::load_custom_intervals() {
    FileRequest request;
    request.kind = FileRequest::Kind::open;
    request.title = text_of("load_custom_intervals_title");
    request.filters = json_filters();
    request.folder = tunings_folder();
    const auto path = chooser ? chooser(request) : std::nullopt;
    if (path) load_custom_intervals_from_path(*path);
}

// Returns true when the preset has been applied. The twelve slider entries are set before the
// engine gets the targets. The loaded name falls back to the file's stem. An A4 the engine refuses
// is logged but does not fail the load.
bool FileOperations::load_custom_intervals_from_path(const std::filesystem::path& path) {
    TuningPreset preset;
    try {
        // Validation reads the whole file first: nothing below runs for a refused one.
        preset = read_tuning_preset(path);
    } catch (const std::exception& e) {
        show_error(text_of("error_loading_preset"), qs(e.what()));
        return false;
    }
    try {
        EngineApi& api = w_.api();
        SliderPanelPort& sliders = w_.slider_panel();
        for (int i = 0; i < 12; ++i)
            sliders.set_entry(i, preset.targets_cents[static_cast<std::size_t>(i)]);
        api.apply_custom_intervals(preset.targets_cents);
        api.set_loaded_tuning_name(preset.mode_name.value_or(path.stem().string()));
        if (preset.a4_hz) {
            try {
                api.set_a4_and_shift(*preset.a4_hz);
            } catch (const std::exception& e) {
                log_warning("FileOperations",
                            std::string("A4 of the preset not applied: ") + e.what());
            }
        }
        // Posting UiTonic makes the window refresh its tonic-dependent views for the new targets.
        w_.post(UiTonic{});
        show_status_for(
            w_.status_line(),
            qs(fill_placeholders(_("status_loaded_preset"), {{"name", path.filename().string()}})),
            STATUS_MS, {});
        log_info("FileOperations", "Loaded tuning preset " + path.string());
        return true;
    } catch (const std::exception& e) {
        show_error(text_of("error_loading_preset"), qs(e.what()));
        return false;
    }
}

// ---- Scala scales --------------------------------------------------------------------------

ScalaImportDialog* FileOperations::import_scala() {
    // Only one import dialog is open at a time; a second request brings the open one to the front.
    if (scala_dialog_) {
        scala_dialog_->raise();
        scala_dialog_->activateWindow();
        return scala_dialog_;
    }
    auto* dialog = new ScalaImportDialog(&w_, chooser, tunings_folder());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // The import runs on accept with the dialog's chosen paths. The mapping path may be empty.
    QObject::connect(dialog, &QDialog::accepted, &w_, [this, dialog] {
        import_scala_files(dialog->scale_path(), dialog->mapping_path());
    });
    scala_dialog_ = dialog;
    dialog->show();
    return dialog;
}

// Returns false after showing the engine's error. On success, the tonic views refresh and the
// status names the new mode.
bool FileOperations::import_scala_files(const std::filesystem::path& scl,
                                        const std::optional<std::filesystem::path>& kbm) {
    try {
        w_.api().load_scala_files(scl, kbm);
    } catch (const std::exception& e) {
        show_error(qs(_("scala_dialog_title")),
                   qs(fill_placeholders(_("scala_error"), {{"error", e.what()}})));
        return false;
    }
    w_.post(UiTonic{});
    show_status_for(w_.status_line(),
                    qs(fill_placeholders(_("scala_loaded"), {{"name", w_.api().mode_name()}})),
                    STATUS_MS, {});
    log_info("FileOperations", "Loaded the Scala scale " + scl.string() +
                                   (kbm ? " with " + kbm->string() : std::string()));
    return true;
}

void FileOperations::export_scala() {
    FileRequest request;
    request.kind = FileRequest::Kind::save;
    request.title = qs(_("scala_export_title"));
    request.filters = {qs(_("scala_filter_scl")), qs(_("scala_filter_all"))};
    request.folder = tunings_folder();
    request.default_suffix = QStringLiteral("scl");
    request.proposed_name = qs(safe_file_stem(w_.api().mode_name())) + QStringLiteral(".scl");
    if (const auto path = chooser ? chooser(request) : std::nullopt) export_scala_to(*path);
}

bool FileOperations::export_scala_to(const std::filesystem::path& scl) {
    // The mapping file sits next to the scale with the same stem: "song.scl" gives "song.kbm".
    std::filesystem::path kbm = scl;
    kbm.replace_extension(".kbm");
    try {
        w_.api().export_scala_files(scl, kbm);
    } catch (const std::exception& e) {
        show_error(qs(_("scala_export_title")),
                   qs(fill_placeholders(_("scala_export_error"), {{"error", e.what()}})));
        return false;
    }
    const std::string names = scl.filename().string() + " + " + kbm.filename().string();
    show_status_for(w_.status_line(),
                    qs(fill_placeholders(_("scala_exported"), {{"filename", names}})), STATUS_MS,
                    {});
    log_info("FileOperations", "Exported the tuning as " + scl.string() + " and " + kbm.string());
    return true;
}

// ---- the analysis -------------------------------------------------------------------------

void FileOperations::analyze_audio_file() {
    FileRequest request;
    request.kind = FileRequest::Kind::open;
    request.title = text_of("analyze_audio_file_title");
    request.filters = {QStringLiteral("Audio (*.wav *.mp3 *.flac *.ogg *.m4a)"),
                       text_of("all_files_filter") + QStringLiteral(" (*.*)")};
    request.folder = home_dir();
    const auto path = chooser ? chooser(request) : std::nullopt;
    if (!path) return;
    // Kept so that a later failure message can name the file.
    analysis_file_ = *path;
    // The busy state begins before the engine is asked. A failure ends it through
    // show_analysis_failure.
    start_analysis_busy();
    // The window may be gone when a late analysis comes back.
    QPointer<MainWindow> window(&w_);
    try {
        w_.api().analyze_file(
            *path, [window](const TemperamentProfile& profile, const std::filesystem::path& file) {
                // A result that comes back after the window is gone is dropped.
                if (window) window->file_ops().on_analysis_complete(profile, file);
            });
    } catch (const std::exception& e) {
        // A failure to start the analysis is reported as a finished analysis whose text gives the
        // error.
        w_.post(UiAnalysisDone{std::string("Analyse feila: ") + e.what()});
    }
}

void FileOperations::show_analysis_failure(const std::string& reason) {
    std::optional<std::string> file_name;
    if (analysis_file_) file_name = analysis_file_->filename().string();
    const AnalysisFailureText text = analysis_failure_text(reason, file_name);
    // The status line is narrow: the short title there, the whole reason in the box.
    stop_analysis_busy(qs(text.title));
    // Without a headline, the reason is the box's main text. With one, the reason leads the
    // informative text, followed by a blank line and the detail.
    const QString headline = qs(text.headline.empty() ? text.reason : text.headline);
    QString informative = text.headline.empty() ? QString() : qs(text.reason) + "\n\n";
    informative += qs(text.detail);
    show_error(qs(text.title), headline, informative);
}

void FileOperations::on_analysis_complete(const TemperamentProfile& profile,
                                          const std::filesystem::path& path) {
    try {
        show_analysis_report(profile, path);
    } catch (const std::exception& e) {
        log_error("FileOperations", std::string("Could not show the analysis report: ") + e.what());
    }
    w_.post(UiAnalysisDone{analysis_done_text(profile).toStdString()});
}

AnalysisReportWindow* FileOperations::show_analysis_report(const TemperamentProfile& profile,
                                                           const std::filesystem::path& path) {
    const std::string file_name = path.filename().string();
    for (const auto& line : analysis_report_log_lines(profile, file_name))
        log_debug("FileOperations", line);
    std::optional<std::string> tonic;
    if (w_.api().get_current_tonic) tonic = w_.api().get_current_tonic();
    // Any earlier report is closed, so a new analysis replaces it.
    if (report_) report_->close();
    report_ = new AnalysisReportWindow(profile, path, report_tonic(profile, tonic), chooser,
                                       w_.status_line(), &w_);
    report_->show();
    return report_.data();
}

QString FileOperations::analysis_base_text() const {
    std::string text = _("status_analyzing");
    // Trailing blanks and ellipses: the blink adds its own dots.
    const std::string ellipsis = "…";
    // Repeats until neither ending is left. For example, "Analysing… " loses the space and then
    // the ellipsis, leaving "Analysing".
    for (;;) {
        if (!text.empty() && text.back() == ' ')
            text.pop_back();
        else if (text.size() >= ellipsis.size() &&
                 text.compare(text.size() - ellipsis.size(), ellipsis.size(), ellipsis) == 0)
            text.erase(text.size() - ellipsis.size());
        else
            break;
    }
    return qs(text);
}

void FileOperations::start_analysis_busy() noexcept {
    // A second start while busy is ignored, so the phase and timer are not reset.
    if (busy_) return;
    busy_ = true;
    phase_ = 0;
    w_.status_line()->setText(analysis_base_text());
    // blink_step moves the phase from 0 to 1 at once. The dots then cycle " .", " ..", " ...", "",
    // with one step every BLINK_MS.
    blink_step();
    set_buttons_enabled(false);
}

void FileOperations::blink_step() noexcept {
    if (!busy_) return;
    static const char* const DOTS[] = {"", " .", " ..", " ..."};
    phase_ = (phase_ + 1) % 4;
    w_.status_line()->setText(analysis_base_text() + QLatin1String(DOTS[phase_]));
    blink_timer_.start();
}

void FileOperations::stop_analysis_busy(const std::optional<QString>& final_text) noexcept {
    busy_ = false;
    blink_timer_.stop();
    // Without a final text, the status line keeps its last blink text.
    if (final_text) w_.status_line()->setText(*final_text);
    set_buttons_enabled(true);
}

void FileOperations::set_buttons_enabled(bool enabled) noexcept {
    for (const char* name : ANALYSIS_BUTTONS)
        if (auto* button = w_.findChild<QWidget*>(QLatin1String(name))) button->setEnabled(enabled);
}

} // namespace orlune
