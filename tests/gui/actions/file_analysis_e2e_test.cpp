// The analysis from the window end to end: the engine plays a chromatic octave in
// Werckmeister III at A4 = 442 Hz, FluidSynth renders what it sent, the window's analyse
// operation reads the recording, and the report window shows the temperament. FluidSynth's
// samples are a few cents off equal temperament each, so the same octave is also rendered with
// centred bends and analysed directly; the temperament is the difference of the two.
#include <QDir>

#include <cmath>
#include <map>
#include <sstream>

#include "actions/file_ops_fixture.hpp"
#include "support/temperament_values.hpp"
#include "gui/dialogs/analysis_report.hpp"
#include "integration/fluidsynth_render.hpp"
#include "tuning/tuning_tables.hpp"

namespace orlune::test {
namespace {

// The per-class rows and the global offset of a report text.
struct ReportFigures {
    double global = NAN;
    std::map<std::string, double> offsets;
    std::vector<double> targets;
};

ReportFigures read_report(const std::string& text) {
    ReportFigures f;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (auto at = line.find("globalt avvik: "); at != std::string::npos)
            f.global = std::stod(line.substr(at + 15));
        // A class row: "  C# |   -2.5 ¢ |   94".
        if (const auto bar = line.find(" | "); bar != std::string::npos && bar <= 4) {
            std::string name = line.substr(0, bar);
            name.erase(0, name.find_first_not_of(' '));
            if (pitch_class_from_name(name)) f.offsets[name] = std::stod(line.substr(bar + 3));
        }
        if (line.rfind("[ ", 0) == 0) {
            std::istringstream list(line.substr(2));
            double v = 0;
            char sep = 0;
            while (list >> v) {
                f.targets.push_back(v);
                list >> sep;
            }
        }
    }
    return f;
}

class FileAnalysisEndToEnd : public FileOpsTest {};

TEST_F(FileAnalysisEndToEnd, ReportShowsTheTemperamentOfARendering) {
    for (const char* tool : {FLUIDSYNTH, SOUND_FONT})
        ASSERT_TRUE(std::filesystem::exists(tool)) << tool << " is missing (scripts/deps.sh)";
    window->api().select_temperament("Werckmeister III");
    window->api().set_a4_and_shift(442.0);
    drain();

    // What the engine sends for each key of the octave above middle C.
    constexpr double SLOT = 1.2, HOLD = 1.0, START = 0.1;
    MidiFileWriter tuned, plain;
    for (auto* midi : {&tuned, &plain}) {
        for (const auto& m : mpe_setup())
            midi->at(0, m);
        for (std::uint8_t ch = 0; ch < 16; ++ch)
            midi->at(0, {static_cast<std::uint8_t>(0xC0 | ch), PROGRAM});
    }
    for (int i = 0; i < 12; ++i) {
        backend->clear_all_sent();
        engine->handle_message(MidiMessage::note_on(1, 60 + i, 100), "kbd", 1);
        engine->handle_message(MidiMessage::note_off(1, 60 + i, 0), "kbd", 1);
        const auto sent = backend->sent("synth");
        ASSERT_EQ(sent.size(), 3u) << "key " << 60 + i;
        ASSERT_EQ(sent[0].type(), MidiType::pitchwheel);
        const double at = START + i * SLOT;
        const auto bytes = [](const MidiMessage& m) {
            return Bytes(m.bytes.begin(), m.bytes.begin() + m.size);
        };
        tuned.at(at, bytes(sent[0]));
        plain.at(at, {sent[0].bytes[0], 0, 64});
        for (auto* midi : {&tuned, &plain}) {
            midi->at(at, bytes(sent[1]));
            midi->at(at + HOLD, bytes(sent[2]));
        }
    }
    const auto d = dir.path();
    tuned.save(d / "tuned.mid");
    plain.save(d / "plain.mid");
    ASSERT_TRUE(render_with_fluidsynth(d / "tuned.mid", d / "tuned.wav", d / "fs1.out"));
    ASSERT_TRUE(render_with_fluidsynth(d / "plain.mid", d / "plain.wav", d / "fs2.out"));

    // Back to equal temperament at 440, so what follows comes from the analysis.
    window->api().temper_intervals_12tet();
    window->api().set_a4_and_shift(440.0);
    drain();

    answer = d / "tuned.wav";
    window->analyze_audio_file();
    ASSERT_TRUE(ops().analysis_busy());
    ASSERT_TRUE(QTest::qWaitFor([&] { return ops().report_window() != nullptr; }, 120000));
    drain();
    EXPECT_FALSE(ops().analysis_busy());
    EXPECT_TRUE(status().startsWith("Analyse OK – A4≈")) << status().toStdString();
    auto* report = ops().report_window();
    const std::string text = report->text().toStdString();
    std::printf("%s\n", text.c_str());

    const QString shots = QStringLiteral(ORLUNE_SCREENSHOT_DIR);
    QDir().mkpath(shots);
    report->grab().save(shots + "/file_analysis_report.png");

    const auto f = read_report(text);
    ASSERT_EQ(f.offsets.size(), 12u) << text;
    ASSERT_FALSE(std::isnan(f.global)) << text;
    const AudioTemperAnalyzer analyzer(44100.0, 4096, 512, 40.0, 2000.0, -45.0);
    const TemperamentProfile p = analyzer.analyze_file(d / "plain.wav");
    // Each class's distance from 440-Hz equal temperament in the two renderings.
    auto rel_tuned = [&](int pc) { return f.offsets.at(std::string(note_names[pc])) + f.global; };
    auto rel_plain = [&](int pc) {
        return p.offsets_by_class.at(std::string(note_names[pc])) + p.global_offset_cents;
    };
    // The A4 shift as the A class shows it, and as the mean of all twelve classes once the
    // temperament is taken off: one class alone carries a cent or so of measuring noise.
    const double a_shift = rel_tuned(9) - rel_plain(9);
    EXPECT_NEAR(a_shift, 1200.0 * std::log2(442.0 / 440.0), 1.5);
    double mean_shift = 0.0;
    for (int pc = 0; pc < 12; ++pc)
        mean_shift += (rel_tuned(pc) - rel_plain(pc) - WERCKMEISTER_III[pc]) / 12.0;
    EXPECT_NEAR(mean_shift, 1200.0 * std::log2(442.0 / 440.0), 1.5);
    for (int pc = 0; pc < 12; ++pc) {
        const double measured = rel_tuned(pc) - rel_plain(pc) - mean_shift;
        std::printf("%-2s intended %+.3f, measured %+.3f cents\n", note_names[pc].data(),
                    WERCKMEISTER_III[pc], measured);
        EXPECT_NEAR(measured, WERCKMEISTER_III[pc], 1.5) << note_names[pc];
    }
    // The report's targets are the ones now in force (above the engine's tonic, C).
    ASSERT_EQ(f.targets.size(), 12u);
    for (std::size_t i = 0; i < 12; ++i)
        EXPECT_NEAR(f.targets[i], targets()[i], 0.05 + 1e-9) << i;
    EXPECT_TRUE(engine->is_custom_mode());
}

} // namespace
} // namespace orlune::test
