// Where a key starts in the modes that know its pitch at the note-on: shared by the note path
// and the pitch model, so that both compute it one way.
#pragma once

#include <algorithm>
#include <span>

#include "engine/engine.hpp"

namespace orlune {

// Where a new note sounds: the key sent, its bend, the deviation recorded for it and the one
// the window shows.
struct NotePitch {
    int out_note = 0;
    double bend = 0.0;
    double cents = 0.0;
    double shown = 0.0;
};

// A fixed mode's key (a silent key of a scale never gets here). Real-time safe: arithmetic only.
NotePitch fixed_pitch(int note, const TuningSnapshot& t);
// The Tavren mode never transposes: the variant's table value plus the offset.
NotePitch tavren_pitch(int note, int variant, double offset);

// The notes of a chord (in start order) that the consonance solver places: the newest
// MAX_NOTES. Beyond the member channels (an MTS output plays every key) more can sound; the
// older ones keep their pitches.
inline std::span<const int> solvable_chord(std::span<const int> chord) {
    return chord.last(std::min(chord.size(), AdaptiveTuner::MAX_NOTES));
}

} // namespace orlune
