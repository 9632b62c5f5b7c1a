// The relay system's choices and settings: fallback selection, compensation, the tonic lock,
// the allowed-variant sets, the callbacks and the text form.
#include "relay_fixture.hpp"
#include "tuning/tuning_tables.hpp"

#include <set>
#include <stdexcept>

namespace orlune::test {
namespace {

using Names = std::set<std::string>;

// The relay system speaks pitch classes; the cases are easier to read as note names.
Names names_of(const ClassSet& classes) {
    Names out;
    for (std::size_t pc = 0; pc < 12; ++pc)
        if (classes[pc]) out.insert(std::string(note_names[pc]));
    return out;
}

int pc_of(std::string_view name) {
    return *pitch_class_from_name(name);
}

using Fields = std::array<F, 3>;
using RelaySystem = RelayTest;

std::string label(std::optional<F> f) {
    return f ? "RF" + std::to_string(pitch_field_number(*f)) : "none";
}

TEST_F(RelaySystem, FallbackCountsSupportingKeysWithinTheTonicsFields) {
    struct Case {
        const char* what;
        std::vector<int> keys;
        std::optional<int> registered_tonic;
        std::optional<std::string> lock;
        std::optional<F> initial;
        F chosen;
    };
    const Case cases[] = {
        {"C major: RF1 has two keys", {60, 64, 67}, {}, {}, {}, F::RF1},
        {"D major: all tie, the lowest key's primary wins", {62, 66, 69}, {}, {}, {}, F::RF3},
        {"D minor: RF12 has two keys", {62, 65, 69}, {}, {}, {}, F::RF12},
        {"no key's primary field leads", {64, 69}, {}, {}, {}, F::RF1},
        {"tonic D keeps the choice to RF3, RF2, RF4", {60, 64, 67}, 2, {}, {}, F::RF2},
        {"locked to C, nothing supported: the tonic's field", {63, 70}, {}, "C", F::RF12, F::RF1},
    };
    for (const auto& c : cases) {
        tavren_.set_tonic(c.registered_tonic);
        auto& relay = make({}, c.initial);
        if (c.lock) {
            ASSERT_TRUE(relay.set_tonic_lock(pc_of(*c.lock)));
        }
        press(c.keys, 10.0);
        tick(10.01, 10.30);
        const auto s = state();
        EXPECT_EQ(s.pending_change ? s.pending_change->field : s.active_field, c.chosen) << c.what;
    }
}

TEST_F(RelaySystem, CompensationMovesToTheNearestSupportedField) {
    struct Case {
        const char* what;
        std::vector<int> held;
        bool analyzer;
        std::optional<int> registered_tonic;
        std::optional<std::string> lock;
        std::optional<F> target; // none: RF1 stays
    };
    const Case cases[] = {
        {"RF12 is one step away", {62, 70}, false, {}, {}, F::RF12},
        {"tie between RF2 and RF12: the lower number", {62, 66, 71}, false, {}, {}, F::RF2},
        {"tonic G allows only RF2, RF1, RF3", {62, 70}, false, 7, {}, F::RF3},
        {"E still supports RF1", {64, 68}, false, {}, {}, {}},
        {"locked to F, no key supports its fields", {71, 63}, false, {}, "F", {}},
        {"G major sets Z, which skips compensation", {67, 71, 74}, true, {}, {}, {}},
        {"the same keys without the analyzer", {67, 71, 74}, false, {}, {}, F::RF2},
    };
    for (const auto& c : cases) {
        tavren_.set_tonic(c.registered_tonic);
        auto& relay = make({.analyzer = c.analyzer});
        if (c.lock) {
            ASSERT_TRUE(relay.set_tonic_lock(pc_of(*c.lock)));
        }
        std::vector<int> keys = c.held;
        keys.push_back(60); // C keeps RF1 supported until its key-up
        press(keys, 10.0);
        release({60}, 10.1);
        update_at(10.1);
        EXPECT_EQ(state().pending_change.has_value(), c.target.has_value()) << c.what;
        update_at(10.16); // still inside the SM window: the timing thread completes it
        EXPECT_EQ(state().active_field, c.target.value_or(F::RF1)) << c.what;
        EXPECT_FALSE(state().needs_compensation_check) << c.what;
    }
}

TEST_F(RelaySystem, TonicLockKeepsVotesAndFieldsToTheTonicsThree) {
    auto& relay = make({.voting = true}, F::RF5);
    int calls = 0;
    relay.set_on_field_change([&](std::optional<F>, F) { ++calls; });
    relay.set_on_variant_cache_reset([&] { ++calls; });

    ASSERT_TRUE(relay.set_tonic_lock(0));
    auto s = state();
    EXPECT_TRUE(s.tonic_lock);
    EXPECT_EQ(s.allowed_fields, (Fields{F::RF1, F::RF12, F::RF2}));
    EXPECT_EQ(s.active_field, F::RF1) << "moved into the lock at once";
    EXPECT_EQ(calls, 0) << "without listener or cache reset";

    relay.note_on(63, 10.0); // D#: RF10, RF7, neither allowed
    for (int n = 1; n <= 12; ++n)
        EXPECT_TRUE(spy_->field_energy(static_cast<F>(n)).active_votes.empty()) << n;
    relay.note_on(60, 10.0); // C: RF1 only, RF9 is filtered out
    EXPECT_EQ(spy_->field_energy(F::RF1).active_votes.size(), 1u);
    EXPECT_TRUE(spy_->field_energy(F::RF9).active_votes.empty());

    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(relay.set_tonic_lock(12));
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(state().allowed_fields, (Fields{F::RF1, F::RF12, F::RF2}));

    relay.clear_tonic_lock();
    relay.clear_tonic_lock();
    s = state();
    EXPECT_FALSE(s.tonic_lock);
    EXPECT_FALSE(s.allowed_fields);
    relay.note_on(75, 10.0); // D# again, now voting for both its fields
    EXPECT_EQ(spy_->field_energy(F::RF10).active_votes.size(), 1u);
    EXPECT_EQ(spy_->field_energy(F::RF7).active_votes.size(), 1u);

    const std::string log = logged();
    // The log trims the message's leading space.
    EXPECT_NE(log.find("| WARNING | [FieldRelay] TONIC-LOCK: Ugyldig tonic '12'\n"),
              std::string::npos)
        << log;
    const std::string cleared =
        "| INFO    | [FieldRelay] TONIC-LOCK DEAKTIVERT - Full automatisk feltval (alle 12 felt)";
    EXPECT_NE(log.find(cleared), std::string::npos) << log;
    EXPECT_EQ(log.find(cleared), log.rfind(cleared)) << "only a lock that was on is lifted";
}

TEST_F(RelaySystem, TonicLockLeavesAnAllowedActiveFieldAlone) {
    auto& relay = make({});
    ASSERT_TRUE(relay.set_tonic_lock(pc_of("G"))); // RF2, RF1, RF3
    EXPECT_EQ(relay.get_active_field(), F::RF1);
    ASSERT_TRUE(relay.set_tonic_lock(pc_of("A#"))); // RF11, RF10, RF12
    EXPECT_EQ(relay.get_active_field(), F::RF11);
}

TEST_F(RelaySystem, TonicLockDropsAChangeHeadingOutsideIt) {
    auto& relay = make({});
    press({62, 66, 69}, 10.0);
    tick(10.01, 10.30);
    ASSERT_EQ(state().pending_change->field, F::RF3);
    ASSERT_TRUE(relay.set_tonic_lock(pc_of("F"))); // RF12, RF11, RF1
    EXPECT_FALSE(state().pending_change);
    press({74}, 11.0);
    EXPECT_EQ(relay.get_active_field(), F::RF1);
}

TEST_F(RelaySystem, AllowedVariantsFollowTheActiveField) {
    struct Case {
        std::optional<F> field;
        Names sm, z, sh;
    };
    const Case cases[] = {
        {{}, {}, {}, {}},
        {F::RF1,
         {"C#", "E", "F", "A", "A#"},
         {"C", "D", "D#", "E", "G", "G#", "A#", "B"},
         {"C#", "D", "E", "F", "F#", "G", "G#", "A", "B"}},
        {F::RF2,
         {"C", "E", "F", "G#", "B"},
         {"D", "D#", "F", "F#", "G", "A", "A#", "B"},
         {"C", "C#", "D", "D#", "E", "F#", "G#", "A", "B"}},
    };
    for (const auto& c : cases) {
        auto& relay = make({}, c.field);
        const auto sets = relay.get_allowed_variants_from_field();
        EXPECT_EQ(names_of(sets[0]), c.sm) << label(c.field);
        EXPECT_EQ(names_of(sets[1]), c.z) << label(c.field);
        EXPECT_EQ(names_of(sets[2]), c.sh) << label(c.field);
    }
}

TEST_F(RelaySystem, ActivePitchClassesAreTheKeysDown) {
    auto& relay = make({});
    press({60, 72, 64, 0, 127}, 10.0);
    EXPECT_EQ(names_of(relay.get_active_pitch_classes()), (Names{"C", "E", "G"}));
    release({72, 64}, 10.1);
    EXPECT_EQ(names_of(relay.get_active_pitch_classes()), (Names{"C", "G"}));
    EXPECT_FALSE(state().relay(Relay::TH).energized);
}

TEST_F(RelaySystem, CallbacksRunOutsideTheLockAndMayCallBack) {
    auto& relay = make({});
    std::vector<std::string> events;
    // Each callback queries the system; under a held lock these calls would never return.
    relay.set_on_variant_cache_reset(
        [&] { events.push_back("reset, active " + label(relay.get_active_field())); });
    relay.set_on_field_change([&](std::optional<F> old, F now) {
        events.push_back("change " + label(old) + " -> " + label(now) + ", shown as " +
                         relay.get_field_name(*relay.get_active_field()) + ", " +
                         std::to_string(relay.state().active_keys.count()) + " keys");
    });

    press({62, 66, 69}, 10.0);
    tick(10.01, 10.30);
    press({74}, 10.4);
    EXPECT_EQ(events,
              (std::vector<std::string>{"reset, active RF3",
                                        "change RF1 -> RF3, shown as D-dur / H-moll, 4 keys"}));

    // A tonic change sets the field directly: the listener hears it, the cache is not reset.
    events.clear();
    EXPECT_EQ(relay.set_active_field_directly(F::RF2), F::RF3);
    EXPECT_EQ(events,
              (std::vector<std::string>{"change RF3 -> RF2, shown as G-dur / E-moll, 4 keys"}));
    events.clear();
    EXPECT_EQ(relay.set_active_field_directly(F::RF4, false), F::RF2);
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(relay.get_active_field(), F::RF4);
}

TEST_F(RelaySystem, AFailingListenerDoesNotStopTheAutomat) {
    auto& relay = make({});
    relay.set_on_field_change([](std::optional<F>, F) { throw std::runtime_error("label gone"); });
    press({62, 66, 69}, 10.0);
    tick(10.01, 10.30);
    ::testing::internal::CaptureStderr();
    EXPECT_NO_THROW(press({74}, 10.4));
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(relay.get_active_field(), F::RF3);
    EXPECT_NE(logged().find("[FieldRelay] Field-change callback failed: label gone"),
              std::string::npos);
}

TEST_F(RelaySystem, OptionsChooseTheCollaborators) {
    // Five classes a fifth apart turn Py off; only the analyzer drives Py and Z.
    for (bool analyzer : {true, false}) {
        FieldRelaySystem::Options options;
        options.clock = &clock_;
        options.with_harmony_analyzer = analyzer;
        options.initial_field = F::RF1;
        FieldRelaySystem relay(options);
        relay.note_on(60, 10.0);
        relay.note_on(64, 10.0);
        relay.note_on(67, 10.0);
        relay.update(10.0);
        EXPECT_EQ(relay.state().relay(Relay::Z).energized, analyzer);
        EXPECT_EQ(relay.state().relay(Relay::Py).energized, analyzer);
        for (int key : {62, 69})
            relay.note_on(key, 10.0);
        relay.update(10.0);
        EXPECT_FALSE(relay.state().relay(Relay::Py).energized);
    }
}

TEST_F(RelaySystem, TextFormShowsFieldKeysRelaysAndPreselection) {
    auto& relay = make({});
    press({62, 66}, 10.0);
    EXPECT_EQ(
        relay.to_string(),
        "FieldRelaySystem(felt: C-dur / A-moll, tangentar nede: 2, relé: TH, førevalt: ingen)");
    press({69}, 10.0);
    tick(10.01, 10.30);
    EXPECT_EQ(
        relay.to_string(),
        "FieldRelaySystem(felt: C-dur / A-moll, tangentar nede: 3, relé: TH SH, førevalt: RF3)");
}

} // namespace
} // namespace orlune::test
