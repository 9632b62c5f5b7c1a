// An engine on the in-memory MIDI system, with a window that records what it is sent. Tests
// play the MIDI worker by handing messages to the engine directly.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <map>
#include <mutex>
#include <vector>

#include "core/i18n.hpp"
#include "engine/engine.hpp"
#include "engine/mpe.hpp"
#include "midi/memory_backend.hpp"
#include "support/test_support.hpp"
#include "tuning/tavren_tables.hpp"
#include "tuning/tuning_tables.hpp"

namespace orlune::test {

class RecordingSink : public UiSink {
public:
    void post(UiEvent event) override {
        std::lock_guard lk(mutex_);
        events_.push_back(std::move(event));
    }
    bool glide_check_box_on() const override { return glide_box; }
    void set_glide_check_box(bool on) override { glide_box = on; }
    bool has_keyboard_view() const override { return keyboard; }
    void update_key(int note, double cents, std::optional<int> variant) override {
        std::lock_guard lk(mutex_);
        keys_[note] = {cents, variant};
    }
    void show_a4(double hz) override { shown_a4 = hz; }

    // The keyboard view's stored cents and variant of a key, as last set.
    std::optional<std::pair<double, std::optional<int>>> key(int note) const {
        std::lock_guard lk(mutex_);
        auto it = keys_.find(note);
        if (it == keys_.end()) return std::nullopt;
        return it->second;
    }

    std::vector<UiEvent> events() const {
        std::lock_guard lk(mutex_);
        return events_;
    }
    template <class T> std::vector<T> of() const {
        std::vector<T> out;
        for (const auto& e : events())
            if (auto* p = std::get_if<T>(&e)) out.push_back(*p);
        return out;
    }
    void clear() {
        std::lock_guard lk(mutex_);
        events_.clear();
    }

    // Any thread may ask the window (the glide ticker reads the check box).
    std::atomic<bool> glide_box{false};
    std::atomic<bool> keyboard{false};
    std::atomic<double> shown_a4{0.0};

private:
    mutable std::mutex mutex_;
    std::vector<UiEvent> events_;
    std::map<int, std::pair<double, std::optional<int>>> keys_;
};

// Equal-tempered targets with one step moved.
inline nlohmann::json read_json(const std::filesystem::path& p) {
    return nlohmann::json::parse(read_text_file(p));
}

inline std::array<double, 12> equal_with(int step, double target) {
    std::array<double, 12> t = EQUAL_TARGETS;
    t[static_cast<std::size_t>(step)] = target;
    return t;
}

inline MidiMessage bend_cents(int ch, double cents) {
    return MidiMessage::pitch_bend_wire(ch, pitch_cents_to_bend(cents) + 8192);
}

inline double cents_between(double a, double b) {
    return 1200.0 * std::log2(a / b);
}

// What the synthesiser hears for the first note-on sent: its note bent by the bend sent before
// it on its channel (±48 semitones). NaN when no note started.
inline double played_hz(const std::vector<MidiMessage>& sent) {
    std::map<int, int> bend;
    for (const MidiMessage& m : sent) {
        if (m.type() == MidiType::pitchwheel) bend[m.channel()] = m.pitch();
        if (m.type() == MidiType::note_on && m.velocity() > 0)
            return 440.0 * std::exp2((m.note() - 69) / 12.0 +
                                     bend[m.channel()] * 48.0 / 8191.0 / 12.0);
    }
    return std::nan("");
}

// The MPE set-up as a synthesiser receives it: on channels 1 to 16, the bend range RPN set to
// 48 semitones, the null RPN and a centred pan.
inline std::vector<MidiMessage> mpe_setup_messages() {
    std::vector<MidiMessage> out;
    for (int ch = 1; ch <= 16; ++ch)
        for (auto [control, value] :
             {std::pair{101, 0}, {100, 0}, {6, 48}, {38, 0}, {101, 127}, {100, 127}, {10, 64}})
            out.push_back(MidiMessage::control_change(ch, control, value));
    return out;
}

class EngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        set_language("nn");
        backend = std::make_shared<MemoryMidiBackend>();
        backend->add_input("kbd");
        backend->add_output("synth");
        backend->add_output("synth 2");
    }

    void TearDown() override { engine.reset(); }

    // An engine in the fixed mode with equal-tempered targets and one open output.
    // The engine on the in-memory system, with the manual clock and no glide thread.
    EngineConfig test_config() {
        EngineConfig config;
        config.data_dir = dir.path();
        config.backend = backend;
        config.clock = &clock;
        config.start_glide_ticker = false;
        return config;
    }

    Engine& make_engine(bool open_output = true) {
        engine = std::make_unique<Engine>(test_config());
        // Thru is checked by its own tests; elsewhere it would only add the pedal messages.
        engine->set_thru_enabled(false);
        engine->apply_saved_settings();
        engine->load_midi_bindings();
        engine->create_relay_system();
        engine->restore_last_mode(nullptr);
        engine->attach_window(&sink);
        if (open_output) engine->ports().connect_output("synth");
        backend->clear_all_sent();
        return *engine;
    }

    void send(const MidiMessage& m) { engine->handle_message(m, "kbd", 1); }
    void press(int note, int velocity = 100) { send(MidiMessage::note_on(1, note, velocity)); }
    // 64: a keyboard that senses no release velocity.
    void release(int note, int velocity = 64) { send(MidiMessage::note_off(1, note, velocity)); }
    void pedal(int value) { send(MidiMessage::control_change(1, 64, value)); }
    std::vector<MidiMessage> sent() const { return backend->sent("synth"); }
    void set_targets(const std::array<double, 12>& targets) {
        engine->update_tuning([&](TuningSnapshot& t) { t.custom_targets = targets; });
    }

    TempDir dir;
    ScopedEnv home{"HOME", dir.path().string()};
    ManualClock clock;
    std::shared_ptr<MemoryMidiBackend> backend;
    RecordingSink sink;
    std::unique_ptr<Engine> engine;
};

} // namespace orlune::test
