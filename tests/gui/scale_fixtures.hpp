// Scales for the window's scale-mode tests: the Scala fixtures of tests/tuning (19-EDO, just
// Bohlen-Pierce in a 3/1 tritave, just major on the white keys) and equal divisions made here.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "tuning/scale_tuning.hpp"

namespace orlune::test {

inline std::filesystem::path scala_fixture(const char* name) {
    return std::filesystem::path(ORLUNE_SCALA_FIXTURES) / "good" / name;
}

// n equal parts of the period; the last degree is the period itself.
inline ScalaScale equal_division(int n, double period_cents = 1200.0) {
    ScalaScale s;
    s.description = std::to_string(n) + " equal steps";
    for (int i = 1; i <= n; ++i)
        s.cents.push_back(period_cents * i / n);
    return s;
}

struct TestScale {
    const char* name;
    ScalaScale scale;
    std::optional<KeyboardMapping> mapping;
};

inline TestScale edo19() {
    return {"19-EDO", read_scl_file(scala_fixture("19-edo.scl")), std::nullopt};
}
inline TestScale edo31() {
    return {"31-EDO", equal_division(31), std::nullopt};
}
inline TestScale bohlen_pierce() {
    return {"Bohlen-Pierce", read_scl_file(scala_fixture("bohlen-pierce.scl")), std::nullopt};
}
inline TestScale white_key_major() {
    return {"just major, white keys", read_scl_file(scala_fixture("major-just.scl")),
            read_kbm_file(scala_fixture("white-keys.kbm"))};
}
// Twelve notes, but in a 3/1 tritave: the scale mode, read as every twelve-tone tuning is.
inline TestScale twelve_in_a_tritave() {
    return {"twelve notes in a tritave", equal_division(12, 1901.955), std::nullopt};
}

inline ScaleTuning make_test_tuning(const TestScale& s, double a4) {
    return make_scale_tuning(s.scale, s.mapping, std::string(s.name) + ".scl",
                             s.mapping ? std::string(s.name) + ".kbm" : std::string(), a4);
}

} // namespace orlune::test
