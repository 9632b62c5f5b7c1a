// The engine under the window tests: the in-memory MIDI system with a keyboard "kbd" and a
// synthesiser "synth", the test's clock, no glide ticker (the tests step time), and the saved
// settings and bindings of the test's folder read as at start-up.
#pragma once

#include <filesystem>
#include <memory>

#include "core/clock.hpp"
#include "core/i18n.hpp"
#include "engine/engine.hpp"
#include "gui/main_window/main_window.hpp"
#include "midi/memory_backend.hpp"
#include "midi/midi_thru.hpp"

namespace orlune::test {

// Nynorsk texts and thru off (thru has tests of its own; elsewhere it only adds messages).
inline std::unique_ptr<Engine> make_window_test_engine(const std::filesystem::path& data_dir,
                                                       std::shared_ptr<MemoryMidiBackend>& backend,
                                                       const Clock& clock) {
    set_language("nn");
    backend = std::make_shared<MemoryMidiBackend>();
    backend->add_input("kbd");
    backend->add_output("synth");
    EngineConfig config;
    config.data_dir = data_dir;
    config.backend = backend;
    config.clock = &clock;
    config.start_glide_ticker = false;
    auto engine = std::make_unique<Engine>(std::move(config));
    engine->set_thru_enabled(false);
    engine->apply_saved_settings();
    engine->load_midi_bindings();
    return engine;
}

// The window on the test's clock, its pump driven by the test.
inline WindowOptions test_window_options(const Clock& clock) {
    WindowOptions options;
    options.clock = &clock;
    options.start_timers = false;
    return options;
}

} // namespace orlune::test
