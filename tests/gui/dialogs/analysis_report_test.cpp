// The analysis report: its text line by line for a prepared profile, the two log lines, and
// the window's Copy, Save and Close.
#include <QApplication>
#include <QClipboard>
#include <QMessageBox>
#include <QTemporaryDir>

#include <fstream>

#include "actions/file_ops_fixture.hpp"
#include "gui/dialogs/analysis_report.hpp"
#include "gui/theme/theme.hpp"

namespace orlune::test {
namespace {

// Offsets and counts are stored by class name in note_names order. C#, D# and F# get count 0, so
// the log line drops them, while the table and the targets still use their offsets.
TemperamentProfile prepared_profile() {
    TemperamentProfile p;
    p.a4_hz_est = 441.5;
    p.global_offset_cents = 5.89;
    const double offsets[12] = {-2.0, 3.5, 1.2, 0.0, -4.3, 2.0, 0.0, 1.0, -7.8, 0.5, 2.2, -1.9};
    const int counts[12] = {10, 0, 5, 0, 7, 3, 0, 44, 2, 120, 1, 9};
    for (int pc = 0; pc < 12; ++pc) {
        const std::string name(note_names[static_cast<std::size_t>(pc)]);
        p.offsets_by_class[name] = offsets[pc];
        p.counts_by_class[name] = counts[pc];
    }
    p.coverage = 0.873;
    p.frames_used = 873;
    p.frames_total = 1000;
    p.most_used_tone = "A";
    return p;
}

// No tonic is passed, so report_tonic falls back to the most used tone, A. A then heads both the
// tonic line and the targets.
TEST(AnalysisReportText, LinesForAPreparedProfile) {
    set_language("nn");
    const auto lines = analysis_report_lines(prepared_profile(), "take1.wav",
                                             report_tonic(prepared_profile(), std::nullopt));
    const std::vector<std::string> expected = {
        "FIL: take1.wav",
        "A4 (estimert): 441.50 Hz   (globalt avvik: +5.9 ¢ frå 440 Hz)",
        "Dekning: 87%  (brukte frames: 873 av ~1000)",
        "Mest brukte tone: A",
        "Aktiv grunntone i appen: A",
        "",
        "Forklaring:",
        "  • 'Globalt avvik' er samla forskyving (cent) mot 12TET A4=440 → omrekna til A4 ovanfor.",
        "  • 'Offsets pr. klasse' er stabile avvik pr. noteklasse etter global korreksjon.",
        "  • 'Custom-targets' er halvtonemål (cent) relativt til vald grunntone.",
        "",
        "Per-klasse avvik (etter global korreksjon):",
        "-------------------------------------------",
        "  Nm |   Avvik    | Ant.",
        "   C |   -2.0 ¢ |   10",
        "  C# |   +3.5 ¢ |    0",
        "   D |   +1.2 ¢ |    5",
        "  D# |   +0.0 ¢ |    0",
        "   E |   -4.3 ¢ |    7",
        "   F |   +2.0 ¢ |    3",
        "  F# |   +0.0 ¢ |    0",
        "   G |   +1.0 ¢ |   44",
        "  G# |   -7.8 ¢ |    2",
        "   A |   +0.5 ¢ |  120",
        "  A# |   +2.2 ¢ |    1",
        "   B |   -1.9 ¢ |    9",
        "",
        "Custom-targets (grunntone A):",
        // Above A: 100 i + offset(A + i) - offset(A).
        "[ +0.0, +101.7, +197.6, +297.5, +403.0, +500.7, +599.5, +695.2, +801.5, +899.5, "
        "+1000.5, +1091.7 ]",
    };
    // Sizes are compared first so the loop cannot index past either vector.
    ASSERT_EQ(lines.size(), expected.size());
    for (std::size_t i = 0; i < lines.size(); ++i)
        EXPECT_EQ(lines[i], expected[i]) << "line " << i;

    // A current tonic wins over the most used tone; English labels, same layout.
    set_language("en");
    // With C as tonic, the second target is 100 + 3.5 − (−2.0) = 105.5.
    const auto en = analysis_report_lines(prepared_profile(), "take1.wav",
                                          report_tonic(prepared_profile(), std::string("C")));
    EXPECT_EQ(en[1], "A4 (estimated): 441.50 Hz   (global deviation: +5.9 ¢ from 440 Hz)");
    EXPECT_EQ(en[4], "Active tonic in app: C");
    EXPECT_EQ(en[13], "Note | Deviation  | Count");
    EXPECT_EQ(en[27], "Custom-targets (tonic C):");
    EXPECT_EQ(en[28].substr(0, 16), "[ +0.0, +105.5, ");
    // Nynorsk is set back; the next test reads the Nynorsk texts without setting a language.
    set_language("nn");
}

TEST(AnalysisReportText, LogLinesNameOnlyCountedClasses) {
    // Here coverage 0.873 shows as 87.3% and the offset keeps two decimals, where the report shows
    // 87% and +5.9. Only classes with a count above zero are listed.
    const auto lines = analysis_report_log_lines(prepared_profile(), "take1.wav");
    EXPECT_EQ(lines[0],
              "Analyser lydfil: take1.wav, A4=441.50Hz, global offset=+5.89¢, dekning=87.3%");
    EXPECT_EQ(lines[1], "Offsets: C:-2.0¢, D:+1.2¢, E:-4.3¢, F:+2.0¢, G:+1.0¢, G#:-7.8¢, "
                        "A:+0.5¢, A#:+2.2¢, B:-1.9¢");
}

TEST(AnalysisReportText, CentringAndProposedName) {
    // When the padding is odd, the spare space goes right for an even width and left for an odd
    // width. A text wider than the width comes back unchanged.
    EXPECT_EQ(center_text("Avvik", 10), "  Avvik   ");
    EXPECT_EQ(center_text("Deviation", 10), "Deviation ");
    EXPECT_EQ(center_text("abc", 10), "   abc    ");
    EXPECT_EQ(center_text("abcd", 9), "   abcd  ");
    EXPECT_EQ(center_text("for lang tekst", 4), "for lang tekst");
    // Only the last extension is replaced, and the folder part is dropped.
    EXPECT_EQ(proposed_report_name("/x/take1.wav"), "take1_rapport.txt");
    EXPECT_EQ(proposed_report_name("opptak.2024.flac"), "opptak.2024_rapport.txt");
}

class ReportWindowTest : public FileOpsTest {
protected:
    AnalysisReportWindow& open() {
        // The recording path lies in the fixture's temporary folder, where the save test also
        // writes.
        auto* report = ops().show_analysis_report(prepared_profile(), dir / "take1.wav");
        EXPECT_NE(report, nullptr);
        return *report;
    }
};

TEST_F(ReportWindowTest, ShowsTheTextWithTheCurrentTonic) {
    // The report takes the window's current tonic, D, rather than the profile's most used tone.
    window->set_tonic_from_menu("D");
    drain();
    auto& report = open();
    EXPECT_EQ(report.windowTitle(), "Analyse-rapport");
    EXPECT_EQ(report.size(), QSize(640, 540));
    EXPECT_TRUE(report.text_view()->isReadOnly());
    EXPECT_EQ(report.text().toStdString(),
              analysis_report_text(prepared_profile(), "take1.wav", "D"));
    EXPECT_EQ(report.copy_button()->text(), "Kopier");
    EXPECT_EQ(report.save_button()->text(), "Lagre …");
}

TEST_F(ReportWindowTest, CopyPutsTheTextOnTheClipboard) {
    auto& report = open();
    report.copy_button()->click();
    EXPECT_EQ(QApplication::clipboard()->text(), report.text());
    EXPECT_EQ(status(), "Rapport kopiert");
    // The copy message is temporary: within five seconds the status line returns to its sustain
    // text.
    EXPECT_TRUE(QTest::qWaitFor([&] { return status() == "Sustain: AV"; }, 5000));
}

TEST_F(ReportWindowTest, SaveProposesTheRecordingsNameAndWritesUtf8) {
    auto& report = open();
    answer = dir / "rapport.txt";
    report.save_button()->click();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].kind, FileRequest::Kind::save);
    EXPECT_EQ(requests[0].title, "Lagre analyse-rapport");
    EXPECT_EQ(requests[0].proposed_name, "take1_rapport.txt");
    EXPECT_EQ(requests[0].default_suffix, "txt");
    EXPECT_EQ(requests[0].filters, QStringList({"Tekst (*.txt)", "Alle (*.*)"}));
    std::ifstream in(dir / "rapport.txt", std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), {}};
    EXPECT_EQ(bytes, report.text().toUtf8().toStdString());
    // "frå" holds a non-ASCII letter, so finding its bytes shows the file is UTF-8.
    EXPECT_NE(bytes.find("frå 440 Hz"), std::string::npos); // UTF-8, not Latin-1
    EXPECT_EQ(status(), "Rapport lagra");

    // A folder cannot be written as a file: an error box titled like the button.
    answer = dir.path();
    // The folder itself is the answer, so the write fails. save_to_file returns false and leaves
    // the error box as a child of the report.
    EXPECT_FALSE(report.save_to_file());
    auto* box = report.findChild<QMessageBox*>("file_error_box");
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->windowTitle(), "Lagre");
}

TEST_F(ReportWindowTest, CloseButtonIsTheIconOrTheWordLukk) {
    auto& report = open();
    EXPECT_TRUE(report.close_button()->text().isEmpty()); // the icon
    report.close_button()->click();
    // Closing schedules deletion. Delivering the deferred-delete events destroys the window, after
    // which the operations no longer hold it.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(ops().report_window(), nullptr);

    QTemporaryDir empty;
    const QString root = icon_root();
    // An empty icon folder leaves the button without an icon, so it shows the word instead. The
    // old root is restored afterwards for later tests.
    set_icon_root(empty.path());
    auto& plain = open();
    EXPECT_EQ(plain.close_button()->text(), "Lukk");
    set_icon_root(root);
}

} // namespace
} // namespace orlune::test
