// Scala files through the main window: the import dialog loads a scale into the scale mode,
// which switches the sliders and the tonic menus off with a line saying why; a twelve-note
// scale lands on the sliders; a bad file is refused with its line; the export writes a .scl and
// a .kbm that give every key Orlune's pitch.
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>

#include <cmath>
#include <fstream>

#include "actions/file_ops_fixture.hpp"
#include "gui/main_window/menu_builder.hpp"
#include "gui/main_window/mode_label_widget.hpp"
#include "tuning/scala_file.hpp"

namespace orlune::test {
namespace {

// A three-step scale whose last ratio, 3/1, is its period. The mapping lays four keys from key 60
// over degrees 0, 1, none and 2, so key 60 sounds and key 62 falls on the "x".
constexpr const char* TRITAVE_SCL = "! tritave.scl\nTritave steps\n3\n 9/7\n 5/3\n 3/1\n";
constexpr const char* TRITAVE_KBM = "! tritave.kbm\n4\n0\n127\n60\n60\n261.625565\n3\n0\n1\nx\n2\n";
constexpr const char* JUST_SCL = "! just.scl\nFive-limit just\n12\n16/15\n9/8\n6/5\n5/4\n4/3\n"
                                 "45/32\n3/2\n8/5\n5/3\n9/5\n15/8\n2/1\n";

class ScalaFileOpsTest : public FileOpsTest {
protected:
    // The tunings folder is created before writing. The stream is a temporary, so it is closed and
    // flushed before the path is returned.
    std::filesystem::path put(const std::string& name, const std::string& text) {
        const auto folder = ops().tunings_folder();
        std::filesystem::create_directories(folder);
        std::ofstream(folder / name) << text;
        return folder / name;
    }
    // A missing menu fails the check through EXPECT_NE and also counts as disabled. The result is
    // true only when both menus exist and are enabled.
    bool tonic_menus_enabled() {
        bool all = true;
        for (const char* name : {"transpose_tonic_menu", "recalc_tonic_menu"}) {
            auto* menu = window->menus().menu_bar()->findChild<QMenu*>(name);
            EXPECT_NE(menu, nullptr) << name;
            all = all && menu && menu->menuAction()->isEnabled();
        }
        return all;
    }
    // Only a note-on with velocity above zero counts, because in MIDI a note-on with velocity 0
    // means a note-off.
    bool note_sounds(int key) {
        backend->clear_all_sent();
        press(key);
        engine->handle_message(MidiMessage::note_off(1, key, 0), "kbd", 1);
        for (const auto& m : backend->sent("synth"))
            if (m.type() == MidiType::note_on && m.velocity() > 0) return true;
        return false;
    }
};

TEST_F(ScalaFileOpsTest, TheImportDialogLoadsAScaleModeThatTurnsTheSlidersAndTonicOff) {
    const auto scl = put("tritave.scl", TRITAVE_SCL);
    const auto kbm = put("tritave.kbm", TRITAVE_KBM);
    ScalaImportDialog* dialog = ops().import_scala();
    ASSERT_NE(dialog, nullptr);
    EXPECT_FALSE(dialog->import_button()->isEnabled()); // nothing to import yet
    // Both files through the choosers, which start in the tunings folder.
    answer = scl;
    dialog->choose_scale_button()->click();
    answer = kbm;
    dialog->choose_mapping_button()->click();
    // Each chooser button asks once, so the first request is the scale question and the second is
    // the mapping question.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].folder, ops().tunings_folder());
    EXPECT_EQ(dialog->scale_path(), scl);
    EXPECT_EQ(dialog->mapping_path(), kbm);
    ASSERT_TRUE(dialog->import_button()->isEnabled());
    dialog->import_button()->click();
    drain();

    ASSERT_NE(engine->active_scale(), nullptr);
    // The label takes its name from the description line of the .scl file.
    EXPECT_EQ(window->mode_label()->full_text(), "Skalamodus: Tritave steps");
    EXPECT_FALSE(window->scale_mode_note()->isHidden());
    EXPECT_FALSE(window->slider_panel().widget()->isEnabled());
    EXPECT_FALSE(tonic_menus_enabled());
    // Key 60 is the mapping's middle note and sounds through degree 0. Key 62 lands two entries
    // on.
    EXPECT_TRUE(note_sounds(60));
    EXPECT_FALSE(note_sounds(62)); // the mapping's "x"

    // A temperament gives the sliders and the tonic back.
    window->api().select_temperament("Werckmeister III (1691)");
    drain();
    EXPECT_EQ(engine->active_scale(), nullptr);
    EXPECT_TRUE(window->scale_mode_note()->isHidden());
    EXPECT_TRUE(window->slider_panel().widget()->isEnabled());
    EXPECT_TRUE(tonic_menus_enabled());
}

TEST_F(ScalaFileOpsTest, ATwelveNoteScaleLandsOnTheSlidersAndABadFileChangesNothing) {
    // A twelve-note scale with no mapping is not kept as an active scale; its cents go to the
    // slider entries instead.
    ASSERT_TRUE(ops().import_scala_files(put("just.scl", JUST_SCL), std::nullopt));
    drain();
    EXPECT_EQ(engine->active_scale(), nullptr);
    EXPECT_TRUE(window->slider_panel().widget()->isEnabled());
    EXPECT_EQ(entry(4), "386.3"); // 5/4
    EXPECT_EQ(entry(7), "702.0"); // 3/2

    const auto before = engine->tuning()->mode_name;
    // The fifth line, " fifth", is not a pitch. The import fails, and its error box names the file
    // and that line.
    EXPECT_FALSE(ops().import_scala_files(put("bad.scl", "! bad\nBad\n2\n 100.0\n fifth\n"),
                                          std::nullopt));
    ASSERT_NE(ops().last_error_box(), nullptr);
    EXPECT_NE(ops().last_error_box()->text().indexOf("bad.scl:5"), -1)
        << ops().last_error_box()->text().toStdString();
    EXPECT_EQ(engine->tuning()->mode_name, before);
    EXPECT_EQ(entry(4), "386.3");
}

TEST_F(ScalaFileOpsTest, TheExportWritesAScaleAndMappingWithTheKeysPitches) {
    window->api().select_temperament("Werckmeister III (1691)");
    engine->set_a4_and_shift(442.0, window.get());
    answer = ops().tunings_folder() / "w3.scl";
    ops().export_scala();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back().kind, FileRequest::Kind::save);
    EXPECT_EQ(requests.back().default_suffix, "scl");
    EXPECT_EQ(requests.back().proposed_name, "Werckmeister III (1691).scl");
    // The 440 passed here is not the engine's 442. Every key still matches within a thousandth of
    // a cent, so the written pair carries the raised pitch.
    const auto hz = key_frequencies(read_scl_file(*answer),
                                    read_kbm_file(ops().tunings_folder() / "w3.kbm"), 440.0);
    for (int key = 0; key < 128; ++key)
        ASSERT_NEAR(1200 * std::log2(*hz[static_cast<std::size_t>(key)] /
                                     engine->ref_freq_for_midi(key)),
                    0.0, 0.001)
            << key;
    EXPECT_EQ(status(), "Skrive: w3.scl + w3.kbm");

    // A place that cannot take the file: its error box, naming it.
    std::filesystem::create_directories(ops().tunings_folder() / "taken.scl");
    answer = ops().tunings_folder() / "taken.scl";
    ops().export_scala();
    ASSERT_NE(ops().last_error_box(), nullptr);
    EXPECT_NE(ops().last_error_box()->text().indexOf("taken.scl"), -1)
        << ops().last_error_box()->text().toStdString();
}

} // namespace
} // namespace orlune::test
