/*
 * Keeps an energy account per pitch field from key votes and recommends when to switch fields.
 * note_on spreads a key's vote over the fields it supports, and note_off withdraws it with a bonus
 * for duration, a share of which stays as historical support. update_energies then decays energy
 * and moves inertia towards the current field. evaluate scores the candidates; only a field that
 * beats the current one by the hysteresis threshold, outside the minimum change interval, is
 * recommended, after which it becomes the current field and diagnostics are written. A harmonic
 * context set from outside scales every vote cast after it.
 */
#include "adaptive/field_voting.hpp"

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>

namespace orlune {
namespace {

constexpr double BASE_VOTE = 0.5;
constexpr double DEEP_BASS_FACTOR = 1.2;    // below MIDI 48
constexpr double LOW_REGISTER_FACTOR = 1.1; // 48 to 59
constexpr double ROOT_FACTOR = 1.8;         // the chord root's own field
constexpr double DOMINANT_FACTOR = 1.8;     // a dominant chord pulls a fifth up
constexpr double SUBDOMINANT_FACTOR = 1.6;  // a subdominant chord pulls towards RF1
// Caps the release bonus, so a release withdraws at most three times a vote's strength.
constexpr double MAX_RELEASE_BONUS = 2.0;
constexpr double HISTORICAL_SHARE = 0.1;  // of a released vote's value
constexpr double HISTORICAL_WEIGHT = 0.2; // of the support in the score
constexpr double HELD_VOTE_WEIGHT = 0.1;
// A held vote counts its duration in the score up to this many seconds.
constexpr double HELD_VOTE_MAX_DURATION = 5.0;
constexpr double INERTIA_REPORT_LEVEL = 0.1;

std::size_t index_of(PitchField f) {
    return static_cast<std::size_t>(pitch_field_number(f) - 1);
}

PitchField fifth_above(PitchField f) {
    // Next field number round the ring: RF3 gives RF4, and RF12 wraps to RF1.
    return static_cast<PitchField>(pitch_field_number(f) % 12 + 1);
}

// The field of the major key on the root: C -> RF1, C# -> RF8, ...; RF1 for anything else.
PitchField root_field(int root) {
    const auto fields = tonic_to_fields(root);
    return fields ? (*fields)[0] : PitchField::RF1;
}

std::string field_label_or_none(std::optional<PitchField> f) {
    return f ? "RF" + std::to_string(pitch_field_number(*f)) : "ingen";
}

std::string fixed(double value, int decimals) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
    return buf;
}

} // namespace

TavrenFieldVotingSystem::TavrenFieldVotingSystem(const Clock& clock,
                                                 FieldVotingParameters parameters,
                                                 std::ostream* diagnostics)
    : clock_(&clock), parameters_(parameters),
      diagnostics_(diagnostics ? diagnostics : &std::cout) {
    const double now = clock_->now();
    for (int n = 1; n <= 12; ++n) {
        auto& e = energies_[static_cast<std::size_t>(n - 1)];
        e.field = static_cast<PitchField>(n);
        // Every field starts as if updated now, so the first update decays nothing for time before
        // construction.
        e.last_update = now;
        // Reserved up front so up to ACTIVE_VOTE_ROOM votes per field need no allocation.
        e.active_votes.reserve(ACTIVE_VOTE_ROOM);
    }
}

FieldEnergy& TavrenFieldVotingSystem::energy(PitchField field) {
    return energies_[index_of(field)];
}

const FieldEnergy& TavrenFieldVotingSystem::field_energy(PitchField field) const {
    return energies_[index_of(field)];
}

double TavrenFieldVotingSystem::field_inertia(PitchField field) const {
    return inertia_[index_of(field)];
}

void TavrenFieldVotingSystem::set_harmonic_context(HarmonicContext context) {
    harmonic_context_ = context;
}

double TavrenFieldVotingSystem::vote_strength(int note, int velocity, PitchField field) const {
    double bass = 1.0, harmonic = 1.0, confidence = 1.0, root = 1.0;
    // The factors multiply: MIDI 40 at velocity 80 with no context gives 0.5 × 80/127 × 1.2 ≈
    // 0.38.
    if (note < 48)
        bass = DEEP_BASS_FACTOR;
    else if (note < 60)
        bass = LOW_REGISTER_FACTOR;
    if (harmonic_context_) {
        const auto& c = *harmonic_context_;
        if (c.root_note && field == root_field(*c.root_note)) root = ROOT_FACTOR;
        // Confidence 0 leaves the factor at 1, and confidence 1 raises it to
        // confidence_multiplier_max.
        confidence = 1.0 + c.confidence * (parameters_.confidence_multiplier_max - 1.0);
        // The dominant pull goes to the field one step above the current field, so it needs a
        // current field.
        if (c.chord_quality == ChordQuality::DOMINANT && current_field_ &&
            field == fifth_above(*current_field_))
            harmonic = DOMINANT_FACTOR;
        else if (c.chord_quality == ChordQuality::SUBDOMINANT && field == PitchField::RF1)
            harmonic = SUBDOMINANT_FACTOR;
    }
    return BASE_VOTE * (velocity / 127.0) * bass * harmonic * confidence * root;
}

void TavrenFieldVotingSystem::note_on(int note, int velocity,
                                      std::span<const PitchField> supporting_fields) {
    // Notes outside the per-note table are ignored.
    if (note < 0 || note >= static_cast<int>(votes_by_note_.size())) return;
    const double now = clock_->now();
    // A repeated press without release replaces the entry only; the earlier votes stay in
    // their fields' lists for good.
    NoteVotes& entry = votes_by_note_[static_cast<std::size_t>(note)];
    entry.present = true;
    entry.count = 0;
    for (PitchField f : supporting_fields) {
        // Fields beyond the entry's room get no vote.
        if (entry.count == entry.votes.size()) break;
        // Each field gets its own strength, because the root and harmonic factors depend on the
        // field.
        const FieldVote vote{f, note, vote_strength(note, velocity, f), now, 0.0};
        auto& e = energy(f);
        e.active_votes.push_back(vote);
        e.total_energy += vote.vote_strength;
        e.peak_energy = std::max(e.peak_energy, e.total_energy);
        e.last_update = now;
        entry.votes[entry.count++] = vote;
    }
    // An unrestricted evaluate follows the decay. Its recommendation is discarded here, but any
    // recommendation still becomes current_field_ and restarts the minimum-interval clock.
    update_energies(now);
    evaluate(std::nullopt, std::nullopt, now);
}

void TavrenFieldVotingSystem::note_off(int note) {
    if (note < 0 || note >= static_cast<int>(votes_by_note_.size())) return;
    NoteVotes& entry = votes_by_note_[static_cast<std::size_t>(note)];
    // A second release, or a release without a press, does nothing.
    if (!entry.present) return;
    entry.present = false;
    if (entry.count == 0) return;
    const double now = clock_->now();
    for (std::size_t i = 0; i < entry.count; ++i) {
        const FieldVote& vote = entry.votes[i];
        auto& e = energy(vote.field);
        auto& list = e.active_votes;
        // The vote is found by note and press time, so only the latest press's own votes match.
        const auto pos = std::find_if(list.begin(), list.end(), [&](const FieldVote& v) {
            return v.note == vote.note && v.timestamp == vote.timestamp;
        });
        if (pos != list.end()) list.erase(pos);
        // A long-held key weighs more on release, up to three times its strength.
        const double bonus = std::min((now - vote.timestamp) * parameters_.duration_weight_factor,
                                      MAX_RELEASE_BONUS);
        // A vote of 0.4 held 2 s with a duration factor of 0.5 gets bonus 1 and withdraws 0.8,
        // leaving 0.08 as historical support.
        const double value = vote.vote_strength * (1.0 + bonus);
        // Energy never goes below zero, even when the bonus withdraws more than the press added.
        e.total_energy = std::max(0.0, e.total_energy - value);
        e.last_update = now;
        e.historical_support += value * HISTORICAL_SHARE;
    }
    entry.count = 0;
    update_energies(now);
    evaluate(std::nullopt, std::nullopt, now);
}

void TavrenFieldVotingSystem::update_energies(double now) {
    for (std::size_t i = 0; i < energies_.size(); ++i) {
        auto& e = energies_[i];
        // Linear decay over the time since the field's last update; a negative gap counts as zero.
        const double dt = std::max(0.0, now - e.last_update);
        e.total_energy = std::max(0.0, e.total_energy - parameters_.energy_decay_rate * dt);
        for (auto& vote : e.active_votes)
            vote.duration = now - vote.timestamp;
        e.last_update = now;
        // Inertia builds only for the current field, up to max_inertia, and drains from all
        // others.
        if (current_field_ && index_of(*current_field_) == i)
            inertia_[i] = std::min(parameters_.max_inertia,
                                   inertia_[i] + parameters_.inertia_buildup_rate * dt);
        else
            inertia_[i] = std::max(0.0, inertia_[i] - parameters_.inertia_decay_rate * dt);
    }
}

double TavrenFieldVotingSystem::field_score(PitchField field) const {
    const auto& e = energies_[index_of(field)];
    // A held vote of 0.4 down for 10 s adds 0.4 × 5 × 0.1 = 0.2, its duration capped at five
    // seconds and taken as of the last update_energies.
    double held = 0.0;
    for (const auto& vote : e.active_votes)
        held +=
            vote.vote_strength * std::min(vote.duration, HELD_VOTE_MAX_DURATION) * HELD_VOTE_WEIGHT;
    return e.total_energy + HISTORICAL_WEIGHT * e.historical_support + held +
           inertia_[index_of(field)];
}

std::optional<PitchField> TavrenFieldVotingSystem::evaluate_field_change(
    std::optional<std::span<const PitchField>> allowed_fields,
    std::optional<PitchField> current_active_field) {
    return evaluate(allowed_fields, current_active_field, clock_->now());
}

std::optional<PitchField>
TavrenFieldVotingSystem::evaluate(std::optional<std::span<const PitchField>> allowed,
                                  std::optional<PitchField> current_active, double now) {
    // A given active field overrides the tracked one; none keeps the last recommendation.
    if (current_active) current_field_ = current_active;
    // Ascending field order: of equal scores the lowest field is the strongest.
    std::array<PitchField, 12> candidates{};
    std::size_t count = 0;
    for (int n = 1; n <= 12; ++n) {
        const auto f = static_cast<PitchField>(n);
        if (!allowed || std::find(allowed->begin(), allowed->end(), f) != allowed->end())
            candidates[count++] = f;
    }
    // An empty allowed list yields no recommendation.
    if (count == 0) return std::nullopt;
    const std::span<const PitchField> listed(candidates.data(), count);

    PitchField strongest = listed.front();
    double strongest_score = field_score(strongest);
    for (PitchField f : listed) {
        const double s = field_score(f);
        if (s > strongest_score) {
            strongest = f;
            strongest_score = s;
        }
    }
    const double current_score = current_field_ ? field_score(*current_field_) : 0.0;
    // Hysteresis: with the current field at 1.0 and a threshold of 0.3, the strongest needs more
    // than 1.3. With no current field it only has to beat the threshold.
    if (!(strongest_score > current_score + parameters_.field_change_threshold))
        return std::nullopt;
    // A change sooner than min_field_change_interval after the last recommendation is refused,
    // even when the score passes.
    if (last_field_change_time_ &&
        now - *last_field_change_time_ < parameters_.min_field_change_interval)
        return std::nullopt;

    const auto old_field = current_field_;
    current_field_ = strongest;
    last_field_change_time_ = now;
    write_diagnostics(old_field, strongest, allowed, listed);
    return strongest;
}

void TavrenFieldVotingSystem::write_diagnostics(std::optional<PitchField> old_field,
                                                PitchField new_field,
                                                std::optional<std::span<const PitchField>> allowed,
                                                std::span<const PitchField> candidates) const {
    std::ostringstream out;
    out << "🎯 ORGANISK FELTBYTTE: " << field_label_or_none(old_field) << " -> " << field_label_or_none(new_field);
    if (allowed) {
        // The lock list is printed sorted and without duplicates.
        std::vector<PitchField> sorted(allowed->begin(), allowed->end());
        std::sort(sorted.begin(), sorted.end());
        sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
        out << " (Tonic-lock: ";
        for (std::size_t i = 0; i < sorted.size(); ++i)
            out << (i ? ", " : "") << field_label_or_none(sorted[i]);
        out << ")";
    } else {
        out << " (Full automatikk - 12 felt)";
    }
    out << "\n   Energi: " << fixed(field_score(new_field), 2)
        << " | Hysterese: " << parameters_.field_change_threshold;
    const double old_inertia = old_field ? field_inertia(*old_field) : 0.0;
    // The old field's inertia is printed only above INERTIA_REPORT_LEVEL.
    if (old_inertia > INERTIA_REPORT_LEVEL)
        out << " | Inersia overstige: " << fixed(old_inertia, 2);

    std::vector<PitchField> ranked(candidates.begin(), candidates.end());
    // The stable sort keeps ascending field order among equal scores.
    std::stable_sort(ranked.begin(), ranked.end(),
                     [&](PitchField a, PitchField b) { return field_score(a) > field_score(b); });
    out << "\n   Top 3: ";
    for (std::size_t i = 0; i < ranked.size() && i < 3; ++i)
        out << (i ? " | " : "") << field_label_or_none(ranked[i]) << ":"
            << fixed(field_score(ranked[i]), 1);
    out << "\n";
    *diagnostics_ << out.str() << std::flush;
}

} // namespace orlune
