// What key A4 (MIDI note 69) sounds at. A4 is the reference of the equal-tempered grid; a
// temperament, a tonic, an analysed recording or a scale may put A above or below it.
#pragma once

namespace orlune {

struct SoundingA {
    enum class Kind {
        fixed,    // a fixed mode: A always sounds at `hz`
        silent,   // the scale mode leaves key 69 silent
        adaptive, // Tavren or a consonance mode: A is tuned anew with each chord
    };
    Kind kind = Kind::fixed;
    double hz = 0.0; // for Kind::fixed
};

} // namespace orlune
