// The pitch model: what each key sounds at now, in every mode, from the state the note path
// plays from. The note path and every question about pitch (reference notes, the tuner, the
// keyboard view, the Scala export) share these functions.
#include "engine/pitch_model.hpp"

#include <algorithm>
#include <cmath>

#include "tuning/tavren_tables.hpp"
#include "tuning/tuning_tables.hpp"

namespace orlune {

namespace {
double equal_frequency(int note, double a4) {
    return a4 * std::exp2((note - 69) / 12.0);
}
} // namespace

std::optional<double> fixed_key_cents(const TuningSnapshot& t, int note) {
    if (!t.scale) return fixed_offset_cents(t.custom_targets, note, t.tonic);
    if (note < 0 || note > 127) return std::nullopt;
    const auto cents = t.scale->key_cents[static_cast<std::size_t>(note)];
    if (!cents) return std::nullopt;
    // Beyond the outermost note numbers and the bend range the pitch cannot be played.
    const double semitones = note + (*cents + t.global_offset_cents()) / 100.0;
    if (semitones < -MIDI_PB_RANGE_SEMITONES || semitones > 127 + MIDI_PB_RANGE_SEMITONES)
        return std::nullopt;
    return cents;
}

// Runs on the note path (worker thread; later the real-time cycle): arithmetic only.
NotePitch fixed_pitch(int n, const TuningSnapshot& t) {
    const double offset = t.global_offset_cents();
    const double delta = fixed_key_cents(t, n).value_or(0.0);
    // Whole semitones go into the note number, the rest into the bend.
    const double k_rounded = std::clamp(round_half_even(delta / 100.0), -128.0, 128.0);
    const int out = std::clamp(n + static_cast<int>(k_rounded), 0, 127);
    return {out, delta - 100.0 * (out - n) + offset, delta, delta};
}

// Runs on the note path: arithmetic only.
NotePitch tavren_pitch(int n, int variant, double offset) {
    const double cents = tavren_tuning[static_cast<std::size_t>(pitch_class_of(n))][variant];
    return {n, cents + offset, cents, cents};
}

SoundingA sounding_a(const TuningSnapshot& t) {
    if (!t.is_fixed()) return {SoundingA::Kind::adaptive, 0.0};
    const auto cents = fixed_key_cents(t, 69);
    if (!cents) return {SoundingA::Kind::silent, 0.0};
    return {SoundingA::Kind::fixed, t.a4_hz * std::exp2(*cents / 1200.0)};
}

std::optional<PitchField> Engine::relay_field() const {
    if (FieldRelaySystem* relay = relay_system()) return relay->get_active_field();
    return std::nullopt;
}

std::optional<double> Engine::key_cents_locked(int n, const TuningSnapshot& t,
                                               std::optional<PitchField> relay_field) const {
    const double offset = t.global_offset_cents();
    // A sounding key: what was sent for it (a glide's goal, not its way there).
    if (const ActiveNote* r = notes_.find(n)) return r->cents + offset;
    const int pc = pitch_class_of(n);
    switch (t.mode) {
    case TuningMode::fixed:
    case TuningMode::world:
    case TuningMode::scale: {
        const auto cents = fixed_key_cents(t, n);
        if (!cents) return std::nullopt;
        return *cents + offset;
    }
    case TuningMode::tavren: {
        // The class's cached variant, or the one the selector gives a note-on now. A note-on
        // first takes over a field the relay system has chosen since the last one, forgetting
        // the cached variants.
        std::optional<PitchField> field = tavren_.field();
        auto cached = variant_by_class_[static_cast<std::size_t>(pc)];
        if (relay_field && relay_field != field) {
            field = relay_field;
            cached.reset();
        }
        const int variant = cached ? *cached : select_variant_for(pc, std::nullopt, field);
        return tavren_pitch(n, variant, offset).bend;
    }
    case TuningMode::mild_consonance:
    case TuningMode::strict_consonance: {
        // The chord solved with the key added last, as its note-on would solve it; the mild
        // solver's memory is read, not written.
        std::array<int, 128> order{};
        std::size_t count = 0;
        for (const auto& e : notes_.snapshot())
            order[count++] = e.note;
        order[count++] = n;
        const std::span<const int> chord = solvable_chord(std::span(order.data(), count));
        if (lock_lowest_bass_.load() && *std::min_element(chord.begin(), chord.end()) == n)
            return offset; // the lowest key keeps the pitch it starts at
        const NoteOffsets offsets = t.mode == TuningMode::strict_consonance
                                        ? tuner_.solve_total(chord)
                                        : tuner_.preview(chord);
        const double cents = offsets.size() == chord.size() ? offsets[chord.size() - 1].cents : 0.0;
        return (std::isfinite(cents) ? cents : 0.0) + offset;
    }
    }
    return offset;
}

Engine::KeyAnswer Engine::key_answer(int note) const {
    const auto relay = relay_field();
    std::lock_guard lk(engine_mutex_);
    const auto t = tuning();
    return {key_cents_locked(note, *t, relay), t->global_offset_cents()};
}

std::optional<double> Engine::key_cents(int note) const {
    return key_answer(note).cents;
}

double Engine::ref_freq_for_midi(int note) const {
    const KeyAnswer a = key_answer(note);
    // A silent key of a scale has no pitch of its own: it is given equal temperament's.
    return equal_frequency(note, 440.0) * std::exp2(a.cents.value_or(a.offset) / 1200.0);
}

double Engine::get_temperament_cents_for_midi(int note) const {
    const KeyAnswer a = key_answer(note);
    return a.cents ? *a.cents - a.offset : 0.0;
}

} // namespace orlune
