// The note path allocates nothing in any mode: a key pressed into a sounding chord and let go
// again costs no heap allocation, once the engine has met each kind of event once.
#include <functional>
#include <string>

#include "engine_fixture.hpp"
#include "support/allocation_counter.hpp"
#include "tuning/scala_file.hpp"
#include "tuning/scale_tuning.hpp"

namespace orlune::test {
namespace {

ScaleTuning scale_with_mapping() {
    const ScalaScale scale = parse_scl("! quarter.scl\nQuarter tones\n4\n 150.0\n 300.0\n 600.0\n"
                                       " 2/1\n",
                                       "quarter.scl");
    KeyboardMapping m;
    m.map_size = 4;
    m.middle_note = 60;
    m.reference_note = 69;
    m.reference_hz = 440.0;
    m.octave_degree = 4;
    m.map = {0, 1, 2, 3};
    return make_scale_tuning(scale, m, "quarter.scl", "quarter.kbm", 440.0);
}

struct ModeCase {
    std::string name;
    std::function<void(Engine&)> enter;
};

class NotePathAllocationTest : public EngineTest {
protected:
    // The chord C E G struck with `key`, all within the struck-chord window, then `key` let go
    // alone; the chord stays down. Returns the allocations of the key's note-on and note-off.
    std::pair<long, long> strike(int key) {
        for (int n : {60, 64, 67})
            press(n);
        const long before_on = allocation_count();
        press(key);
        const long on = allocation_count() - before_on;
        clock.advance(0.4);
        const long before_off = allocation_count();
        release(key);
        const long off = allocation_count() - before_off;
        clock.advance(0.4);
        for (int n : {60, 64, 67})
            release(n);
        clock.advance(1.0);
        return {on, off};
    }
};

TEST_F(NotePathAllocationTest, NoteOnAndNoteOffAllocateNothingInAnyMode) {
    const std::vector<ModeCase> cases = {
        {"temperament with a tonic",
         [](Engine& e) {
             e.select_temperament("Werckmeister III", nullptr);
             e.set_current_tonic(2);
         }},
        {"world tuning",
         [](Engine& e) { e.select_world_temperament("1/4-komma Meantone (1500-tal)", nullptr); }},
        {"scale with a mapping",
         [](Engine& e) { ASSERT_TRUE(e.load_scale(scale_with_mapping(), nullptr)); }},
        {"Tavren without a tonic", [](Engine& e) { e.activate_tavren_auto(nullptr); }},
        {"Tavren with a tonic",
         [](Engine& e) {
             e.activate_tavren_auto(nullptr);
             e.on_tonic_changed_with_pitch_field_update("D", nullptr);
         }},
        {"mild consonance", [](Engine& e) { e.activate_mild_consonance(nullptr); }},
        {"strict consonance", [](Engine& e) { e.activate_strict_consonance(nullptr); }},
    };
    for (const ModeCase& c : cases) {
        SCOPED_TRACE(c.name);
        make_engine();
        // Without a window and with the in-memory outputs not recording: what those do with
        // the events is their own cost, not the engine's.
        engine->attach_window(nullptr);
        backend->set_recording(false);
        c.enter(*engine);
        // First use of the channels, the relay's timing and the outputs' buffers.
        strike(69);
        strike(69);
        // A class not played before: Tavren chooses its variant and re-tunes the struck chord.
        const auto [on, off] = strike(65);
        EXPECT_EQ(on, 0) << "allocations of a note-on";
        EXPECT_EQ(off, 0) << "allocations of a note-off";
        engine.reset();
    }
}

} // namespace
} // namespace orlune::test
