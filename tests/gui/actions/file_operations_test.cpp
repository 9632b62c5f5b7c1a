// Tuning preset files through the main window: saving what the entries hold, loading it back,
// refusing damaged or hostile files without changing anything, the A4 and the display name a
// preset carries; the learned offsets of the tuner; the analysis indicator, and the failure of
// an analysis told with the file's name and the reason in the interface language.
#include <QImage>
#include <QMessageBox>
#include <QPushButton>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <numbers>
#include <random>

#include "actions/file_ops_fixture.hpp"
#include "core/i18n.hpp"
#include "core/json_file.hpp"
#include "core/log.hpp"
#include "engine/mpe.hpp"
#include "gui/dialogs/analysis_failure.hpp"
#include "tuning/tuning_preset.hpp"

namespace orlune::test {
namespace {

// Builds the text of a JSON array of twelve cents values, the equal-tempered ones for the first
// eleven, with the last value spliced in as raw text, so a case can put a string, NaN, an
// out-of-range number or another value there; twelve("1088") ends in "1000, 1088]".
std::string twelve(const std::string& last = "1100") {
    return "[0, 100, 200, 300, 400, 500, 600, 700, 800, 900, 1000, " + last + "]";
}

// Binary mode writes the bytes exactly as given, with no newline translation; an empty string
// leaves an empty file.
void write_bytes(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// A WAV file: the format tag, channel count and rate its header declares, then the data.
std::string wav(std::uint16_t format, std::uint16_t channels, std::uint32_t rate,
                const std::string& data) {
    // The header is the 44-byte PCM layout: a RIFF chunk, a 16-byte fmt chunk and the data chunk
    // header, with every field little-endian.
    std::string h;
    // Low byte first, then high byte, as WAV fields are little-endian.
    const auto u16 = [&h](std::uint16_t v) {
        h += static_cast<char>(v & 0xff);
        h += static_cast<char>(v >> 8);
    };
    // Two u16 calls, low half first, so 44100 (0xAC44) goes out as the bytes 44 AC 00 00.
    const auto u32 = [&](std::uint32_t v) {
        u16(static_cast<std::uint16_t>(v & 0xffff));
        u16(static_cast<std::uint16_t>(v >> 16));
    };
    h += "RIFF";
    // The RIFF size counts everything after this field: "WAVE" (4), the fmt chunk (8 + 16) and the
    // data chunk header (8), which is 36, plus the data.
    u32(static_cast<std::uint32_t>(data.size() + 36));
    h += "WAVEfmt ";
    u32(16);
    u16(format);
    u16(channels);
    u32(rate);
    // The byte rate assumes 16-bit samples; for the ten-megahertz mono case it is 20,000,000,
    // which still fits in 32 bits.
    u32(rate * channels * 2u);
    // The block alignment is the bytes per frame, two for each channel.
    u16(static_cast<std::uint16_t>(channels * 2));
    // Always 16 bits per sample here, matching what pcm writes.
    u16(16);
    h += "data";
    u32(static_cast<std::uint32_t>(data.size()));
    return h + data;
}

// 16-bit samples of a 440 Hz sine at 44100 Hz, or silence.
std::string pcm(std::size_t samples, bool silent = false) {
    // The amplitude of 8000 is about a quarter of full scale, and 22050 samples are half a second
    // at 44100 Hz.
    std::string s;
    for (std::size_t i = 0; i < samples; ++i) {
        const auto v = static_cast<std::int16_t>(
            silent ? 0 : 8000.0 * std::sin(2.0 * std::numbers::pi * 440.0 * double(i) / 44100.0));
        // Masking after the shift keeps only the high eight bits, even for negative samples, whose
        // shift fills with sign bits.
        s += static_cast<char>(v & 0xff);
        s += static_cast<char>((v >> 8) & 0xff);
    }
    return s;
}

TEST_F(FileOpsTest, SavedPresetHoldsTheEntriesAndLoadsBack) {
    window->api().select_temperament("Werckmeister III");
    drain();
    // A name with letters outside ASCII must reach the file as they are.
    engine->set_mode_name("Stemming på Voss", window.get());
    const auto saved_targets = targets();
    // answer is what the fixture's file dialog returns. The file has no extension here, so the
    // saved file must come out as voss.json.
    answer = dir / "tunings" / "voss"; // no extension: ".json" is added

    ops().save_custom_intervals();
    // requests records every file dialog the operations opened, with its title, filters, suffix
    // and starting folder.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].kind, FileRequest::Kind::save);
    EXPECT_EQ(requests[0].title, "Lagre eigendefinerte intervall");
    EXPECT_EQ(requests[0].filters, QStringList({"JSON-filer (*.json)", "Alle filer (*.*)"}));
    EXPECT_EQ(requests[0].default_suffix, "json");
    EXPECT_EQ(requests[0].folder, dir / "tunings");
    EXPECT_EQ(status(), "Lagra eigendefinerte intervall");

    const auto file = dir / "tunings" / "voss.json";
    std::ifstream in(file, std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    EXPECT_NE(text.find("Stemming på Voss"), std::string::npos) << text;
    // The file is pretty-printed with a two-space indent, and "type" is the first key at the top
    // level.
    EXPECT_NE(text.find("\n  \"type\": \"custom_intervals\""), std::string::npos) << text;
    // ordered_json keeps the keys in the order the file has them, so the key list below checks the
    // order of writing.
    const auto value = nlohmann::ordered_json::parse(text);
    std::vector<std::string> keys;
    for (const auto& [key, v] : value.items())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"type", "version", "tonic", "labels", "targets_cents",
                                              "a4_hz", "mode_name"}));
    EXPECT_EQ(value["version"], 2);
    // No tonic has been chosen, so the file records null rather than a note name.
    EXPECT_TRUE(value["tonic"].is_null());
    EXPECT_EQ(value["labels"][0], "1");
    EXPECT_EQ(value["labels"][11], "12");
    EXPECT_EQ(value["a4_hz"], 440.0);
    EXPECT_EQ(value["mode_name"], "Stemming på Voss");
    // The entries show one decimal, and the file holds what the entries show.
    for (std::size_t i = 0; i < 12; ++i)
        EXPECT_NEAR(value["targets_cents"][i].get<double>(), saved_targets[i], 0.05 + 1e-9) << i;
    // The loop above allows 0.05 plus a hair, because rounding to one decimal moves a value by at
    // most half of 0.1; here the rounded value itself must be in the file.
    EXPECT_DOUBLE_EQ(value["targets_cents"][8].get<double>(), 792.2); // 800 - 7.82

    // Back to equal temperament, then the file again.
    window->api().temper_intervals_12tet();
    // Lets the queued UI work apply equal temperament before the load, so the loaded values can
    // only come from the file.
    drain();
    answer = file;
    ops().load_custom_intervals();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].title, "Last inn eigendefinerte intervall");
    EXPECT_EQ(requests[1].kind, FileRequest::Kind::open);
    // The load's result reaches the targets and the entries only after queued events run.
    drain();
    for (std::size_t i = 0; i < 12; ++i)
        EXPECT_DOUBLE_EQ(targets()[i], value["targets_cents"][i].get<double>()) << i;
    EXPECT_TRUE(engine->is_custom_mode());
    EXPECT_EQ(engine->tuning()->last_loaded_tuning_name, "Stemming på Voss");
    // The entry shows the loaded value with one decimal.
    EXPECT_EQ(entry(8), "792.2");
    EXPECT_EQ(status(), "Lasta: voss.json");
    EXPECT_EQ(ops().last_error_box(), nullptr);
}

TEST_F(FileOpsTest, SavedPresetRecordsTheTonicAndItsLabels) {
    // Labels and targets are both counted from the tonic: index 0 is D, 1 is D# and 11 is C#.
    // Index 7 is the A above D, which is 700 in the fixture's starting tuning.
    window->set_tonic_from_menu("D");
    drain();
    answer = dir / "d.json";
    ops().save_custom_intervals();
    const auto value = read_json_file(dir / "d.json").value;
    EXPECT_EQ(value["tonic"], "D");
    EXPECT_EQ(value["labels"][0], "D");
    EXPECT_EQ(value["labels"][1], "D#");
    EXPECT_EQ(value["labels"][11], "C#");
    EXPECT_EQ(value["targets_cents"][7], 700.0);
}

// No answer is set, so each of the three dialogs returns without a file. Nothing is loaded or
// saved, no analysis starts, and an empty answer does not become a file named ".json".
TEST_F(FileOpsTest, CancelledDialogsChangeNothing) {
    const auto before = targets();
    ops().load_custom_intervals();
    ops().save_custom_intervals();
    ops().analyze_audio_file();
    EXPECT_EQ(requests.size(), 3u);
    EXPECT_EQ(targets(), before);
    EXPECT_FALSE(ops().analysis_busy());
    EXPECT_FALSE(std::filesystem::exists(dir / "tunings" / ".json"));
}

TEST_F(FileOpsTest, SaveRefusesAnEntryThatIsNotANumber) {
    // The entry holds the letter O, not zeros. Validation runs before any dialog opens, so
    // requests stays empty.
    panel().entry(3)->setText("3OO");
    answer = dir / "x.json";
    ops().save_custom_intervals();
    EXPECT_TRUE(requests.empty()); // refused before the dialog
    ASSERT_NE(ops().last_error_box(), nullptr);
    EXPECT_EQ(ops().last_error_box()->windowTitle(), "Feil");
    EXPECT_EQ(ops().last_error_box()->text(), "Ugyldig tal i eit av felta.");
}

TEST_F(FileOpsTest, WriteFailureShowsItsErrorBox) {
    // A folder where the file should go cannot be replaced by a file.
    std::filesystem::create_directories(dir / "taken.json");
    answer = dir / "taken.json";
    ops().save_custom_intervals();
    ASSERT_NE(ops().last_error_box(), nullptr);
    EXPECT_EQ(ops().last_error_box()->windowTitle(), "Feil ved lagring");
    EXPECT_FALSE(ops().last_error_box()->text().isEmpty());
}

TEST_F(FileOpsTest, DamagedOrHostileFilesAreRefusedAndNothingChanges) {
    struct Case {
        const char* what;
        std::string bytes;
        std::string message; // the box's text starts with it
    };
    // An array of 100,001 numbers that must still be parsed, since its expected refusal is the
    // count, not the file size.
    std::string huge = "{\"targets_cents\": [0";
    for (int i = 0; i < 100000; ++i)
        huge += ",1";
    huge += "]}";
    // NaN, 1e999, truncated text and binary bytes fail as JSON. 1e308 parses but fails the range
    // check for cents. The last case has one byte over the size limit before a valid object, so it
    // fails on size alone.
    const Case cases[] = {
        {"eleven values", R"({"targets_cents": [0,1,2,3,4,5,6,7,8,9,10]})", _(PRESET_NOT_TWELVE)},
        {"no targets", R"({"targets": )" + twelve() + "}", _(PRESET_NO_TARGETS)},
        {"not an object", twelve(), _(PRESET_NO_TARGETS)},
        {"strings in the list", R"({"targets_cents": )" + twelve("\"1100\"") + "}",
         _(PRESET_NOT_TWELVE)},
        {"object instead of a list", R"({"targets_cents": {"0": 0}})", _(PRESET_NOT_TWELVE)},
        {"NaN", R"({"targets_cents": )" + twelve("NaN") + "}", "Ikkje gyldig JSON"},
        {"beyond double", R"({"targets_cents": )" + twelve("1e999") + "}", "Ikkje gyldig JSON"},
        {"absurd magnitude", R"({"targets_cents": )" + twelve("1e308") + "}",
         _(PRESET_CENTS_OUT_OF_RANGE)},
        {"A4 out of range", R"({"a4_hz": 4400, "targets_cents": )" + twelve() + "}",
         _(PRESET_A4_OUT_OF_RANGE)},
        {"huge array", huge, _(PRESET_NOT_TWELVE)},
        {"truncated", (R"({"targets_cents": )" + twelve()).substr(0, 30), "Ikkje gyldig JSON"},
        {"binary", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\xff\xfe", 18), "Ikkje gyldig JSON"},
        {"empty", "", "Fila er tom"},
        {"too large", std::string(MAX_TUNING_PRESET_BYTES + 1, ' ') + "{}", "Fila er for stor"},
    };
    // A sounding note must keep its bend as well.
    press(69);
    // A note that is sounding must be on channel 2 or above; its bend is recorded so that each
    // refusal can be shown to leave it unchanged.
    const int ch = channel_of(69);
    ASSERT_GE(ch, 2);
    const auto bend = last_bend_value(ch);
    const auto before = targets();
    const double a4_before = a4();
    const QString entry_before = entry(11);
    // Every case goes through the same path. The load returns false, the box shows the load-error
    // title and the expected message, and the targets, A4, the last entry and the sounding bend
    // are all unchanged. The box is closed before the next case.
    for (const auto& c : cases) {
        const auto path = dir / "bad.json";
        write_bytes(path, c.bytes);
        EXPECT_FALSE(window->load_custom_intervals_from_path(path)) << c.what;
        drain();
        QMessageBox* box = ops().last_error_box();
        ASSERT_NE(box, nullptr) << c.what;
        EXPECT_EQ(box->windowTitle(), "Feil ved innlasting") << c.what;
        EXPECT_TRUE(box->text().startsWith(QString::fromStdString(c.message)))
            << c.what << ": " << box->text().toStdString();
        EXPECT_EQ(targets(), before) << c.what;
        EXPECT_EQ(a4(), a4_before) << c.what;
        EXPECT_EQ(entry(11), entry_before) << c.what;
        EXPECT_EQ(last_bend_value(ch), bend) << c.what;
        box->close();
    }
}

TEST_F(FileOpsTest, PresetA4MovesTheReferenceAndTheSoundingNote) {
    // The A is pressed before the load so the test can see that a sounding note gets retuned.
    press(69);
    const int ch = channel_of(69);
    ASSERT_GE(ch, 2);
    EXPECT_EQ(last_bend_value(ch), 0);
    const auto path = dir / "baroque.json";
    write_bytes(path, R"({"a4_hz": 415, "tonic": "D", "mode_name": "", "targets_cents": )" +
                          twelve("1088") + "}");
    // The file sets A4 to 415 Hz, which is about -101.3 cents against 440. Note 69 starts with no
    // bend, so its new bend must equal exactly that shift.
    ASSERT_TRUE(window->load_custom_intervals_from_path(path));
    drain();
    EXPECT_DOUBLE_EQ(a4(), 415.0);
    // The A4 entry shows two decimals, while the interval entries show one.
    EXPECT_EQ(window->a4_entry()->text(), "415.00");
    EXPECT_EQ(last_bend_value(ch), pitch_cents_to_bend(1200.0 * std::log2(415.0 / 440.0)));
    // An empty name counts as none: the file's name without extension; the tonic stays unset.
    EXPECT_EQ(engine->tuning()->last_loaded_tuning_name, "baroque");
    EXPECT_FALSE(engine->get_current_tonic());
    EXPECT_DOUBLE_EQ(targets()[11], 1088.0);
    EXPECT_EQ(entry(11), "1088.0");
}

TEST_F(FileOpsTest, PresetWithoutNameIsShownUnderItsFileName) {
    write_bytes(dir / "Kirkja.json", R"({"targets_cents": )" + twelve() + "}");
    // The MIDI action's way in: queued to the UI thread.
    window->load_tuning_preset(dir / "Kirkja.json");
    drain();
    EXPECT_EQ(engine->tuning()->last_loaded_tuning_name, "Kirkja");
    EXPECT_EQ(status(), "Lasta: Kirkja.json");
    EXPECT_TRUE(window->mode_label()->full_text().contains("Kirkja"))
        << window->mode_label()->full_text().toStdString();
}

TEST_F(FileOpsTest, UserTuningsMenuLoadsThroughTheWindow) {
    std::filesystem::create_directories(dir / "tunings");
    write_bytes(dir / "tunings" / "Min.json", R"({"targets_cents": )" + twelve("1111") + "}");
    // The user tunings menu gets the window's loader as a callback. It applies at once, with no
    // drain before the check.
    const auto callbacks = window->menu_callbacks();
    ASSERT_TRUE(callbacks.load_custom_intervals_from_path);
    callbacks.load_custom_intervals_from_path(dir / "tunings" / "Min.json");
    EXPECT_DOUBLE_EQ(targets()[11], 1111.0);
}

TEST_F(FileOpsTest, LearnedOffsetsAreReferencedToTheTonic) {
    window->set_tonic_from_menu("D");
    drain();
    press(62); // D sounds: it follows the applied sliders
    const int ch = channel_of(62);
    ASSERT_GE(ch, 2);
    TempDir logs;
    LogOptions options;
    options.folder = logs.path();
    // The log goes to a folder of its own and is shut down before the text is read.
    ASSERT_TRUE(log_setup(options));
    // D is learned at +30 and A at +35 with A4 at 442. With D as the tonic, 30 is taken off every
    // note, so A ends at +5 and its target is 705.
    window->apply_learned_offsets({{2, 30.0}, {9, 35.0}}, 442.0);
    drain();
    const auto log_path = log_file_path();
    log_shutdown();
    const std::string log = read_text_file(log_path);
    for (const char* line :
         {"| INFO    | [GUI] Updated pitch standard to A4 = 442.00 Hz",
          "| INFO    | [GUI] Tonic is set to: D", "| INFO    | [GUI] Tonic D had offset +30.0¢",
          "| INFO    | [GUI] Resetting tonic (subtracting +30.0¢ from all notes)",
          "| INFO    | [GUI] Updated sliders with learned intonation from 2 notes"})
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    EXPECT_EQ(window->a4_entry()->text(), "442.00");
    EXPECT_DOUBLE_EQ(a4(), 442.0);
    EXPECT_EQ(panel().slider_value(0), 0.0);
    EXPECT_EQ(panel().slider_value(7), 5.0);
    EXPECT_EQ(panel().value_label(7)->text(), "+5.0");
    EXPECT_EQ(entry(0), "0.0");
    EXPECT_EQ(entry(7), "705.0");
    EXPECT_FALSE(panel().edit_guard_raised());
    // Applied at once: the targets above D, and the sounding D at the new A4 only.
    EXPECT_DOUBLE_EQ(targets()[7], 705.0);
    // The sounding D loses its +30 to the re-referencing, so only the A4 shift is left:
    // 1200·log2(442/440), about +7.85 cents.
    EXPECT_EQ(last_bend_value(ch), pitch_cents_to_bend(1200.0 * std::log2(442.0 / 440.0)));
}

TEST_F(FileOpsTest, LearnedOffsetsKeepATonicThatIsNearlyInTune) {
    window->set_tonic_from_menu("C");
    drain();
    // C, the tonic, is learned at +0.4 and stays there: no cents are taken off, so G keeps its +2
    // and reads 702.
    window->apply_learned_offsets({{0, 0.4}, {7, 2.0}}, std::nullopt);
    drain();
    EXPECT_EQ(entry(0), "0.4");
    EXPECT_EQ(entry(7), "702.0");
    EXPECT_DOUBLE_EQ(targets()[7], 702.0);
}

TEST_F(FileOpsTest, LearnedOffsetsWithoutTonicAreClampedByPitchClass) {
    // There is no tonic and no A4. E's -140 is clamped to the slider's -100, so it reads 400 - 100
    // = 300. B's 12.34 rounds to 1112.3 in the entry.
    window->apply_learned_offsets({{0, 0.2}, {4, -140.0}, {11, 12.34}}, std::nullopt);
    drain();
    EXPECT_DOUBLE_EQ(a4(), 440.0);
    EXPECT_EQ(panel().slider_value(4), -100.0);
    EXPECT_EQ(entry(4), "300.0");
    EXPECT_EQ(entry(11), "1112.3");
    EXPECT_EQ(entry(0), "0.2"); // no tonic: nothing re-referenced
    EXPECT_DOUBLE_EQ(targets()[4], 300.0);
}

TEST_F(FileOpsTest, AnalysisIndicatorBlinksDisablesButtonsAndStops) {
    // The window has none of the four buttons; one put in place must follow the indicator.
    auto* analyze = new QPushButton(QStringLiteral("Analyse"), window.get());
    analyze->setObjectName("analyze_btn");
    auto* temper = new QPushButton(QStringLiteral("Temper"), window.get());
    temper->setObjectName("temper_btn");

    // Starting puts the dots at phase 1 and schedules the blink timer.
    ops().start_analysis_busy();
    EXPECT_TRUE(ops().analysis_busy());
    EXPECT_TRUE(ops().blink_scheduled());
    EXPECT_EQ(status(), "Analyserer .");
    EXPECT_FALSE(analyze->isEnabled());
    EXPECT_FALSE(temper->isEnabled());
    const QStringList expected = {"Analyserer ..", "Analyserer ...", "Analyserer", "Analyserer ."};
    // The dots go through four phases and wrap around: from 1, four steps go 2, 3, 0 and back to
    // 1.
    for (const auto& text : expected) {
        ops().blink_step();
        EXPECT_EQ(status(), text);
    }
    ops().start_analysis_busy(); // ignored while busy
    // The second start was ignored, so the phase is still where the four steps left it and was not
    // reset.
    EXPECT_EQ(ops().analysis_phase(), 1);

    // The real timer steps on its own.
    EXPECT_TRUE(QTest::qWaitFor([&] { return status() == "Analyserer .."; }, 2000));

    // The result ends the busy state, stops the timer, shows its text and turns the buttons back
    // on.
    window->post(UiAnalysisDone{"Analyse OK – A4≈441.00 Hz, dekning 80%"});
    drain();
    EXPECT_FALSE(ops().analysis_busy());
    EXPECT_FALSE(ops().blink_scheduled());
    EXPECT_EQ(status(), "Analyse OK – A4≈441.00 Hz, dekning 80%");
    EXPECT_TRUE(analyze->isEnabled());
    EXPECT_TRUE(temper->isEnabled());
    // A step that comes after the analysis ended must not overwrite the result text.
    ops().blink_step(); // a late step does nothing
    EXPECT_EQ(status(), "Analyse OK – A4≈441.00 Hz, dekning 80%");

    // An empty text: the localised "done" text.
    ops().start_analysis_busy();
    window->post(UiAnalysisDone{""});
    drain();
    EXPECT_EQ(status(), "Analyse ferdig");
}

TEST_F(FileOpsTest, FailedAnalysisEndsTheIndicatorWithItsError) {
    // An empty WAV cannot be decoded, so the analysis has to fail.
    write_bytes(dir / "empty.wav", "");
    answer = dir / "empty.wav";
    ops().analyze_audio_file();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].title, "Vel lydfil for tempereringsanalyse");
    EXPECT_EQ(requests[0].filters,
              QStringList({"Audio (*.wav *.mp3 *.flac *.ogg *.m4a)", "Alle filer (*.*)"}));
    EXPECT_TRUE(ops().analysis_busy());
    // The analysis runs in the engine. Joining waits for it, and the drain then delivers its
    // result to the window.
    engine->join_analyses();
    drain();
    EXPECT_FALSE(ops().analysis_busy());
    EXPECT_EQ(status(), "Analyse feila");
    ASSERT_NE(ops().last_error_box(), nullptr);
    EXPECT_EQ(ops().last_error_box()->text(), "Kunne ikkje analysere «empty.wav».");
    EXPECT_EQ(ops().report_window(), nullptr);
}

// Damaged files through the real decoder and analysis: the status line holds a short text that
// fits it, and an error box names the file and says why in the interface language, with the
// reason as the decoder or the analysis gave it below. Nothing is applied.
TEST_F(FileOpsTest, FailedAnalysisNamesTheFileAndTheReasonInTheInterfaceLanguage) {
    namespace fs = std::filesystem;
    // A fixed seed gives the same 16 KiB of random bytes on every run.
    std::mt19937 rng(11);
    std::string noise(16 * 1024, '\0');
    for (char& c : noise)
        c = static_cast<char>(rng() & 0xff);
    struct Case {
        const char* file;
        std::function<void(const fs::path&)> make;
        const char* kind;
    };
    // Each file is made to fail in its own way. gone.wav is never created; folder.wav is a
    // directory; the PNG is a real image with no audio stream. The headers declare a 10 MHz rate
    // and an unknown format tag, and the last file is valid audio that is all silence. Each case
    // names the text key of the kind it should be sorted into.
    const std::vector<Case> cases = {
        {"empty.wav", [](const fs::path& p) { write_bytes(p, ""); }, "analysis_error_empty"},
        {"noise.wav", [&](const fs::path& p) { write_bytes(p, noise); },
         "analysis_error_unreadable"},
        {"gone.wav", [](const fs::path&) {}, "analysis_error_missing"},
        {"folder.wav", [](const fs::path& p) { fs::create_directory(p); }, "analysis_error_folder"},
        {"picture.png",
         [](const fs::path& p) {
             QImage(16, 16, QImage::Format_RGB32).save(QString::fromStdString(p.string()));
         },
         "analysis_error_no_audio_stream"},
        {"ten_mhz.wav",
         [](const fs::path& p) { write_bytes(p, wav(1, 1, 10'000'000, pcm(22050))); },
         "analysis_error_bad_format"},
        {"odd_codec.wav",
         [](const fs::path& p) { write_bytes(p, wav(0x7777, 1, 44100, pcm(22050))); },
         "analysis_error_unsupported"},
        {"silence.wav",
         [](const fs::path& p) { write_bytes(p, wav(1, 1, 44100, pcm(44100, true))); },
         "analysis_error_no_pitch"},
    };
    const auto before = targets();
    struct Language {
        const char* code;
        QString title, noise_headline, noise_reason, detail;
    };
    // The whole set runs in both interface languages. The status line and the box title both show
    // the language's failure title.
    for (const Language& lang :
         {Language{"nn", "Analyse feila", "Kunne ikkje analysere «noise.wav».",
                   "Fila er ikkje ei lydfil som kan lesast, eller ho er skadd.",
                   "Teknisk detalj: "},
          Language{"en", "Analysis failed", "Could not analyse “noise.wav”.",
                   "The file is not a readable audio file, or it is damaged.",
                   "Technical detail: "}}) {
        set_language(lang.code);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(lang.code) + " " + c.file);
            // Each language has its own folder, so the second round makes its files from nothing.
            const fs::path path = dir / lang.code / c.file;
            fs::create_directories(path.parent_path());
            c.make(path);
            answer = path;
            ops().analyze_audio_file();
            engine->join_analyses();
            drain();
            EXPECT_FALSE(ops().analysis_busy());
            EXPECT_EQ(status(), lang.title);
            QLabel* line = window->status_line();
            // The short status text must fit within the status label's width.
            EXPECT_LE(line->fontMetrics().horizontalAdvance(status()),
                      line->contentsRect().width());
            QMessageBox* box = ops().last_error_box();
            ASSERT_NE(box, nullptr);
            EXPECT_EQ(box->windowTitle(), lang.title);
            EXPECT_TRUE(box->text().contains(QString::fromUtf8(c.file)))
                << box->text().toStdString();
            const QString reason = QString::fromStdString(_(c.kind));
            // If the translation returns the key itself, the kind has no text.
            EXPECT_NE(reason.toStdString(), c.kind) << "no text for the kind";
            const QString info = box->informativeText();
            // The informative text is the reason, a blank line, the technical-detail label, and
            // then the raw reason from the decoder or the analysis.
            EXPECT_TRUE(info.startsWith(reason + "\n\n" + lang.detail)) << info.toStdString();
            // The reason as reported stays readable in full, also when it is the decoder's.
            EXPECT_GT(info.size(), reason.size() + lang.detail.size() + 5);
            // The noise case also checks the exact headline and reason and saves a screenshot of
            // the box for each language.
            if (std::string(c.file) == "noise.wav") {
                EXPECT_EQ(box->text(), lang.noise_headline);
                EXPECT_EQ(reason, lang.noise_reason);
                EXPECT_TRUE(info.contains("noise.wav")) << info.toStdString();
                const QString folder = QStringLiteral(ORLUNE_SCREENSHOT_DIR);
                std::filesystem::create_directories(folder.toStdString());
                box->adjustSize();
                EXPECT_TRUE(box->grab().save(folder + "/analysis_failure_" + lang.code + ".png"));
            }
            box->close();
            // Lets the close take effect before the next case opens its box.
            QCoreApplication::processEvents();
        }
    }
    // Restores Nynorsk, the language of the texts the other tests expect.
    set_language("nn");
    EXPECT_EQ(targets(), before);
    EXPECT_EQ(ops().report_window(), nullptr);
}

// Reasons no file of a test can produce here, sorted by their words.
TEST(AnalysisFailure, ReasonsAreSortedIntoKinds) {
    // The decoder's prefix quotes a path with a folder and a space in it, so the file-name
    // extraction has both to deal with.
    const std::string decoder = "Cannot decode audio file '/music/take 3.wav': ";
    struct Case {
        std::string reason;
        const char* kind;
    };
    for (const Case& c : {
             // The words after the prefix decide the kind. A mention of "Permission denied" in
             // brackets still counts as permission, and "no such file" without the decoder prefix
             // falls to other.
             Case{decoder + "Permission denied", "analysis_error_permission"},
             Case{decoder + "not a readable audio file (Permission denied)",
                  "analysis_error_permission"},
             Case{decoder + "longer than 4 hours", "analysis_error_too_long"},
             Case{decoder + "no decodable audio", "analysis_error_no_decodable_audio"},
             Case{decoder + "cannot convert to mono at 44100 Hz: Invalid argument",
                  "analysis_error_unsupported"},
             Case{decoder + "implausible channel count 1000", "analysis_error_bad_format"},
             Case{"std::bad_alloc", "analysis_error_other"},
             Case{"no such file", "analysis_error_other"}, // not the decoder's
         }) {
        SCOPED_TRACE(c.reason);
        EXPECT_EQ(analysis_failure_kind(c.reason), c.kind);
    }
    // Only the quoted file name is kept, without its folder. Text without the decoder's quoting
    // gives no name.
    EXPECT_EQ(analysis_failure_file(decoder + "no such file"), "take 3.wav");
    EXPECT_EQ(analysis_failure_file("Tom/ugyldig lydfil"), std::nullopt);
    // The reason is whatever follows the failure prefix; a success text has none.
    EXPECT_EQ(analysis_failure_reason("Analyse feila: x"), "x");
    EXPECT_EQ(analysis_failure_reason("Analyse OK – A4≈441.00 Hz, dekning 80%"), std::nullopt);
}

} // namespace
} // namespace orlune::test
