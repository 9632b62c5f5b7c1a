// The window's way into the engine: operations reach the engine with the window attached, and
// the handlers that the tuner window takes over can be swapped and restored.
#include "engine_fixture.hpp"

#include "engine/engine_api.hpp"

using namespace orlune;
using namespace orlune::test;

namespace {

TEST_F(EngineTest, ApiOperationsCarryTheWindow) {
    make_engine();
    EngineApi api(*engine, &sink);
    api.select_temperament("Pythagorean");
    EXPECT_EQ(engine->tuning()->mode_name, "Pythagorean");
    EXPECT_EQ(sink.of<UiTonic>().size(), 1u);
    api.set_a4_and_shift(600.0);
    EXPECT_EQ(api.get_a4_hz(), 500.0);
    EXPECT_EQ(sink.shown_a4.load(), 500.0);
    engine->set_current_tonic(9);
    EXPECT_EQ(api.get_current_tonic(), "A");
    const auto bad = api.connect_in("");
    EXPECT_FALSE(bad.ok);
    EXPECT_EQ(bad.message, "Ugyldig");
}

TEST_F(EngineTest, ApiReferenceNoteHandlersCanBeSwapped) {
    make_engine();
    EngineApi api(*engine, &sink);
    std::vector<int> taken_over;
    api.play_reference_note = [&](int note, int) {
        taken_over.push_back(note);
        return true;
    };
    api.play_reference_note(60, 500);
    EXPECT_EQ(taken_over, std::vector<int>{60});
    EXPECT_TRUE(sent().empty());
    api.restore_default_handlers();
    api.play_reference_note(60, 3600000);
    EXPECT_TRUE(engine->reference_notes().is_sounding(60));
    api.stop_reference_note(60);
    EXPECT_FALSE(engine->reference_notes().is_sounding(60));
}

} // namespace
