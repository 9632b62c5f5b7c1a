// The panic of the real headless program on real JACK ports: asked by SIGUSR1 or by a bound
// controller, with keys and the pedal down. The synthesiser hears every note end, every channel
// reset and the set-up again; the keys released afterwards sound nothing, the next key plays.
#include "integration/headless_fixture.hpp"

using namespace orlune::test;
using namespace std::chrono_literals;

namespace {

// On channels 1 to 16: sustain off, all sound off, all notes off, reset all controllers and a
// centred bend; then the set-up.
std::vector<Bytes> panic_block() {
    std::vector<Bytes> out;
    for (int ch = 0; ch < 16; ++ch) {
        const auto s = static_cast<std::uint8_t>(0xB0 | ch);
        for (std::uint8_t control : {64, 120, 123, 121})
            out.push_back({s, control, 0});
        out.push_back(bend_wire(ch + 1, 8192));
    }
    const auto setup = mpe_setup();
    out.insert(out.end(), setup.begin(), setup.end());
    return out;
}

bool is_note(const Bytes& b) {
    return b.size() == 3 && ((b[0] & 0xF0) == 0x80 || (b[0] & 0xF0) == 0x90);
}

class HeadlessPanic : public HeadlessMidi {
protected:
    void SetUp() override {
        HeadlessMidi::SetUp();
        // D is 70 cents above its equal-tempered pitch: out note 63 with -30 cents.
        write_json(
            data_dir() / "last_tuning.json",
            {{"mode", "Eigendefinert"},
             {"tonic", nullptr},
             {"custom_intervals", {0, 100, 270, 300, 400, 500, 600, 700, 800, 900, 1000, 1100}},
             {"a4_hz", 440.0}});
    }

    // Three keys and the pedal down, the panic, then the keys and the pedal let go and a
    // new key played.
    void play_through_panic(ChildProcess& orlune, const std::function<void()>& trigger) {
        synth->clear();
        for (int key : {60, 64, 67})
            kbd->note_on(key, 100);
        kbd->cc(64, 127);
        ASSERT_TRUE(synth->wait_for({0xB0, 64, 127})) << orlune.output(); // thru: after the keys
        synth->clear();

        trigger();
        std::vector<Bytes> got;
        ASSERT_TRUE(synth->wait_for(mpe_setup().back(), &got)) << orlune.output();
        got.push_back(mpe_setup().back());
        // Thru passes the bound controller on before the action runs.
        std::erase(got, Bytes{0xB0, 20, 127});
        const auto block = panic_block();
        ASSERT_GE(got.size(), block.size());
        const auto head = static_cast<long>(got.size() - block.size());
        EXPECT_EQ(std::vector<Bytes>(got.begin() + head, got.end()), block);
        // Before the block: the three notes' own note-offs, nothing that sounds.
        EXPECT_EQ(std::vector<Bytes>(got.begin(), got.begin() + head),
                  (std::vector<Bytes>{note_off(2, 60), note_off(3, 64), note_off(4, 67)}));

        synth->clear();
        for (int key : {60, 64, 67})
            kbd->note_off(key);
        kbd->cc(64, 0);
        for (const auto& b : until_marker(7))
            EXPECT_FALSE(is_note(b)) << "a released key reached the synthesiser";

        synth->clear();
        kbd->note_on(62, 100);
        ASSERT_TRUE(synth->wait_for_count(2));
        EXPECT_EQ(synth->received(), (std::vector<Bytes>{bend_wire(2, 8141), note_on(2, 63, 100)}));
    }
};

TEST_F(HeadlessPanic, SigUsr1SilencesAndTheProgramPlaysOn) {
    auto orlune = start();
    play_through_panic(*orlune, [&] { orlune->signal(SIGUSR1); });
    EXPECT_TRUE(wait_until([&] { return orlune->output().find("Panic: every note stopped") != std::string::npos; }))
        << orlune->output();
    orlune->signal(SIGTERM);
    EXPECT_EQ(orlune->wait(10s), 0) << orlune->output();
}

TEST_F(HeadlessPanic, BoundControllerSilences) {
    std::filesystem::create_directories(data_dir() / "midi_binding_presets");
    write_json(data_dir() / "midi_binding_presets" / "current.json",
               {{"*|control_change:1:20", {{"panic", true}}}});
    auto orlune = start();
    play_through_panic(*orlune, [&] { kbd->cc(20, 127); });
    orlune->signal(SIGTERM);
    EXPECT_EQ(orlune->wait(10s), 0) << orlune->output();
}

} // namespace
