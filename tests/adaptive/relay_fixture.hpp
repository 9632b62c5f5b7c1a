// Shared set-up for the field relay tests: the system on a manual clock, key presses the way
// the note path makes them (note-on, then update at the same time), the timing thread's
// 10 ms updates, and the log in a temporary folder.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "adaptive/field_relay_system.hpp"
#include "core/isolated_home.hpp"
#include "core/log.hpp"
#include "support/test_support.hpp"

namespace orlune::test {

using F = PitchField;

// The real voting system, counting the relay system's consultations; it can also stand in
// with a fixed recommendation.
class VotingSpy final : public TavrenFieldVotingSystem {
public:
    using TavrenFieldVotingSystem::TavrenFieldVotingSystem;

    std::optional<PitchField>
    evaluate_field_change(std::optional<std::span<const PitchField>> allowed_fields,
                          std::optional<PitchField> current_active_field) override {
        ++calls;
        last_allowed.reset();
        if (allowed_fields) last_allowed.emplace(allowed_fields->begin(), allowed_fields->end());
        last_active = current_active_field;
        const auto real =
            TavrenFieldVotingSystem::evaluate_field_change(allowed_fields, current_active_field);
        return recommendation ? recommendation : real;
    }

    int calls = 0;
    std::optional<std::vector<PitchField>> last_allowed;
    std::optional<PitchField> last_active;
    std::optional<PitchField> recommendation;
};

struct Collaborators {
    bool analyzer = false;
    bool voting = false; // a VotingSpy
};

class RelayTest : public ::testing::Test {
protected:
    void SetUp() override {
        LogOptions options;
        options.folder = log_dir_.path();
        ASSERT_TRUE(log_setup(options));
    }
    void TearDown() override { restore_test_log(); }

    FieldRelaySystem& make(Collaborators with, std::optional<F> initial = F::RF1) {
        std::unique_ptr<TavrenHarmonyAnalyzer> analyzer;
        std::unique_ptr<VotingSpy> voting;
        if (with.analyzer) analyzer = std::make_unique<TavrenHarmonyAnalyzer>(clock_);
        if (with.voting)
            voting = std::make_unique<VotingSpy>(clock_, FieldVotingParameters{}, &voting_output_);
        spy_ = voting.get();
        FieldRelaySystem::Options options;
        options.clock = &clock_;
        options.initial_field = initial;
        options.tavren = &tavren_;
        relay_ =
            std::make_unique<FieldRelaySystem>(std::move(analyzer), std::move(voting), options);
        return *relay_;
    }

    void press(const std::vector<int>& keys, double t) {
        clock_.set(t);
        for (int key : keys) {
            relay_->note_on(key, t);
            relay_->update(t);
        }
    }
    void release(const std::vector<int>& keys, double t) {
        clock_.set(t);
        for (int key : keys)
            relay_->note_off(key, t);
    }
    // The timing thread: one update every 10 ms over [from, to].
    void tick(double from, double to) {
        for (long ms = std::lround(from * 1000); ms <= std::lround(to * 1000); ms += 10) {
            clock_.set(ms / 1000.0);
            relay_->update(ms / 1000.0);
        }
    }
    void update_at(double t) {
        clock_.set(t);
        relay_->update(t);
    }
    FieldRelayState state() const { return relay_->state(); }

    std::string logged() {
        log_shutdown();
        return read_text_file(log_dir_.path() / "orlune.log");
    }

    ManualClock clock_{10.0};
    TavrenState tavren_; // the engine's tonic, which restricts the choice without a lock
    std::ostringstream voting_output_;
    std::unique_ptr<FieldRelaySystem> relay_;
    VotingSpy* spy_ = nullptr;
    TempDir log_dir_;
};

} // namespace orlune::test
