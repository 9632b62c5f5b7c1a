// The headless program restored into each adaptive mode, played on real JACK ports.
#include "integration/headless_fixture.hpp"

#include <map>

using namespace orlune::test;
using namespace std::chrono_literals;

namespace {

bool is_bend(const Bytes& b) {
    return b.size() == 3 && (b[0] & 0xF0) == 0xE0;
}
int channel_of(const Bytes& b) {
    return (b[0] & 0x0F) + 1;
}
int wire_of(const Bytes& b) {
    return b[1] | (b[2] << 7);
}

class HeadlessAdaptive : public HeadlessMidi {
protected:
    void start_in(const std::string& mode) {
        write_json(data_dir() / "last_tuning.json", {{"mode", mode}, {"a4_hz", 440.0}});
        orlune = start();
        synth->clear();
    }
    // The last bend of each channel once nothing has arrived for a while.
    std::map<int, int> settled_bends(std::chrono::milliseconds quiet = 300ms) {
        std::size_t seen = synth->count();
        for (int i = 0; i < 100; ++i) {
            std::this_thread::sleep_for(quiet);
            if (synth->count() == seen) break;
            seen = synth->count();
        }
        std::map<int, int> last;
        for (const auto& b : synth->received())
            if (is_bend(b)) last[channel_of(b)] = wire_of(b);
        return last;
    }
    void TearDown() override {
        if (orlune) {
            orlune->signal(SIGTERM);
            EXPECT_EQ(orlune->wait(10s), 0) << orlune->output();
        }
    }
    std::unique_ptr<ChildProcess> orlune;
};

TEST_F(HeadlessAdaptive, TavrenFreeChoiceVariants) {
    start_in("Tavren");
    kbd->note_on(64, 100);
    ASSERT_TRUE(synth->wait_for_count(2));
    kbd->note_on(67, 100);
    ASSERT_TRUE(synth->wait_for_count(4));
    EXPECT_EQ(synth->received(), (std::vector<Bytes>{
                                     bend_wire(2, wire_for_cents(-13.6862864)),
                                     note_on(2, 64, 100),
                                     bend_wire(3, wire_for_cents(1.7107858)),
                                     note_on(3, 67, 100),
                                 }));
}

TEST_F(HeadlessAdaptive, TavrenFieldChangeRetunesAtTheNextKey) {
    start_in("Tavren");
    kbd->note_on(66, 100); // F#4 in "C-dur": the high variant
    ASSERT_TRUE(synth->wait_for_count(2));
    EXPECT_EQ(synth->received()[0], bend_wire(2, wire_for_cents(10.2647148)));
    kbd->note_on(73, 100); // C#5
    ASSERT_TRUE(synth->wait_for_count(4));
    kbd->note_off(73);
    ASSERT_TRUE(synth->wait_for_count(5));
    // The relay timing thread moves the automat to F#'s nearest field (RF11) in about 50 ms;
    // nothing is sent until the next key.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(synth->count(), 5u);
    synth->clear();
    kbd->note_on(74, 100); // D5
    ASSERT_TRUE(synth->wait_for_count(3));
    const auto got = synth->received();
    // F#4 first moves to its variant under "A#-dur", then D5 sounds on the freed channel.
    EXPECT_EQ(got[0], bend_wire(2, wire_for_cents(-10.2647148)));
    EXPECT_TRUE(is_bend(got[1]) && channel_of(got[1]) == 3);
    EXPECT_EQ(got[2], note_on(3, 74, 100));
}

// A D major triad played at once, without a tonic: in "C-dur" it is tuned as one chord, all
// three at their high variant (a pure third and fifth), not D at its low one.
TEST_F(HeadlessAdaptive, TavrenStruckTriadIsPure) {
    start_in("Tavren");
    for (int key : {62, 66, 69})
        kbd->note_on(key, 100);
    const auto bends = settled_bends();
    EXPECT_EQ(bends.at(2), wire_for_cents(23.9510012));
    EXPECT_EQ(bends.at(3), wire_for_cents(10.2647148));
    EXPECT_EQ(bends.at(4), wire_for_cents(25.661787));
}

TEST_F(HeadlessAdaptive, StrictConsonanceGlidesOntoTheTriad) {
    start_in("Streng Konsonans");
    for (int key : {60, 64, 67}) {
        kbd->note_on(key, 100);
        std::this_thread::sleep_for(50ms);
    }
    const auto bends = settled_bends();
    EXPECT_NEAR(bends.at(2), wire_for_cents(4.0), 1);
    EXPECT_NEAR(bends.at(3), wire_for_cents(-10.0), 1);
    EXPECT_NEAR(bends.at(4), wire_for_cents(6.0), 1);
    // Glides are on in the consonance modes: many small steps on the way, not one jump.
    int steps_on_e = 0;
    for (const auto& b : synth->received())
        if (is_bend(b) && channel_of(b) == 3) ++steps_on_e;
    EXPECT_GT(steps_on_e, 10);
}

TEST_F(HeadlessAdaptive, MildConsonanceSolvesTheDyadTwice) {
    start_in("Mild Konsonans");
    kbd->note_on(60, 100);
    kbd->note_on(64, 100);
    auto bends = settled_bends();
    EXPECT_NEAR(bends.at(2), wire_for_cents(4.6943), 1);
    EXPECT_NEAR(bends.at(3), wire_for_cents(-4.6943), 1);
    // Every pedal message re-solves: the remembered offsets pull the dyad further.
    kbd->cc(64, 0);
    bends = settled_bends();
    EXPECT_NEAR(bends.at(2), wire_for_cents(6.2404), 1);
    EXPECT_NEAR(bends.at(3), wire_for_cents(-6.2404), 1);
}

} // namespace
