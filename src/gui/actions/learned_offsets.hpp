// Turns the offsets a tuner recording learned (pitch class -> cents from equal temperament, and
// perhaps an A4) into the window's tuning: A4 first, the offsets re-referenced to the tonic,
// then the interval sliders and entries moved under the shared edit guard and applied at once.
// UI thread only.
#pragma once

#include <map>
#include <optional>

namespace orlune {

class MainWindow;

class LearnedOffsets {
public:
    explicit LearnedOffsets(MainWindow& window) : w_(window) {}

    // offsets: pitch class 0..11 -> cents; classes outside 0..11 are ignored.
    void apply_learned_offsets(const std::map<int, double>& offsets,
                               std::optional<double> detected_a4);

private:
    MainWindow& w_;
};

} // namespace orlune
