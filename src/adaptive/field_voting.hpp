// Time-weighted energies of the twelve pitch fields. Every key that is down votes for the
// fields of its r-group with a strength set by its velocity, its register and the harmonic
// context; energies decay, released keys leave a lasting historical trace, and the field that
// stays current builds up inertia. A field is recommended when its score beats the current
// field's by more than the hysteresis threshold.
//
// Time comes from the injected clock (seconds; only differences are used). Thread rule: not
// locked on its own; the field relay system owns one and calls it under its mutex. Key events
// and evaluations allocate nothing (every list has its room from the constructor) unless a
// recommendation is written out.
#pragma once

#include <array>
#include <optional>
#include <ostream>
#include <span>
#include <vector>

#include "adaptive/harmony_analyzer.hpp"
#include "core/clock.hpp"
#include "tuning/tavren_tables.hpp"

namespace orlune {

struct FieldVote {
    PitchField field = PitchField::RF1;
    int note = 0; // MIDI note number
    double vote_strength = 0.0;
    double timestamp = 0.0; // seconds
    double duration = 0.0;  // seconds held, as of the last energy update
};

struct FieldEnergy {
    PitchField field = PitchField::RF1;
    double total_energy = 0.0; // never below 0
    double peak_energy = 0.0;
    double last_update = 0.0;
    // Room for ACTIVE_VOTE_ROOM votes is made at construction; a field holds one per key down
    // and, for good, the votes of keys pressed again without a release.
    std::vector<FieldVote> active_votes;
    double historical_support = 0.0; // only ever grows
};

struct FieldVotingParameters {
    double field_change_threshold = 1.5;    // margin over the current field's score
    double energy_decay_rate = 0.02;        // per second, linear
    double duration_weight_factor = 1.5;    // weight of a released vote's duration
    double min_field_change_interval = 0.3; // seconds between two recommendations
    double confidence_multiplier_max = 2.0; // vote boost at full chord confidence
    double inertia_buildup_rate = 0.05;     // per second, for the current field
    double inertia_decay_rate = 0.02;       // per second, for the other fields
    double max_inertia = 2.0;
};

class TavrenFieldVotingSystem {
public:
    static constexpr std::size_t ACTIVE_VOTE_ROOM = 256;

    explicit TavrenFieldVotingSystem(const Clock& clock = steady_clock_instance(),
                                     FieldVotingParameters parameters = {},
                                     std::ostream* diagnostics = nullptr);
    virtual ~TavrenFieldVotingSystem() = default;

    // Later vote strengths follow this context.
    void set_harmonic_context(HarmonicContext context);
    // Registers the note's votes for the given fields (at most twelve count) and evaluates over
    // all twelve fields. A note outside 0..127 changes nothing.
    void note_on(int note, int velocity, std::span<const PitchField> supporting_fields);
    // Withdraws the note's votes; their held time leaves a bonus and a historical trace.
    void note_off(int note);

    // The recommended field, or none. allowed_fields limits the candidates (none: all twelve);
    // current_active_field, when given, becomes the field to beat. A recommendation becomes
    // the current field and is written as three diagnostic lines. Virtual so that the relay
    // system's use of it can be watched.
    virtual std::optional<PitchField>
    evaluate_field_change(std::optional<std::span<const PitchField>> allowed_fields = {},
                          std::optional<PitchField> current_active_field = {});

    // ---- inspection --------------------------------------------------------------------
    // Energy + 0.2 x historical support + held-vote bonus + inertia, as of the last update.
    double field_score(PitchField field) const;
    const FieldEnergy& field_energy(PitchField field) const;
    double field_inertia(PitchField field) const;
    std::optional<PitchField> current_field() const { return current_field_; }
    const FieldVotingParameters& parameters() const { return parameters_; }

private:
    double vote_strength(int note, int velocity, PitchField field) const;
    void update_energies(double now);
    std::optional<PitchField> evaluate(std::optional<std::span<const PitchField>> allowed,
                                       std::optional<PitchField> current_active, double now);
    void write_diagnostics(std::optional<PitchField> old_field, PitchField new_field,
                           std::optional<std::span<const PitchField>> allowed,
                           std::span<const PitchField> candidates) const;
    FieldEnergy& energy(PitchField field);

    const Clock* clock_;
    FieldVotingParameters parameters_;
    std::ostream* diagnostics_;
    std::array<FieldEnergy, 12> energies_;
    // The votes each key cast at its last press; `present` until its release.
    struct NoteVotes {
        bool present = false;
        std::size_t count = 0;
        std::array<FieldVote, 12> votes{};
    };
    std::array<NoteVotes, 128> votes_by_note_{};
    std::optional<PitchField> current_field_;
    std::optional<double> last_field_change_time_; // none: no change yet
    std::optional<HarmonicContext> harmonic_context_;
    std::array<double, 12> inertia_{};
};

} // namespace orlune
