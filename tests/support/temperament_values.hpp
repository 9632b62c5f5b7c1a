// Library temperaments the integration tests play, as cents from 12-TET for C..B with A at 0.
#pragma once

inline constexpr double VALOTTI[12] = {5.865,  0,    1.955, 3.91, -1.955, 7.82,
                                       -1.955, 3.91, 1.955, 0,    5.865,  -3.91};
inline constexpr double WERCKMEISTER_III[12] = {0, -3.91, 3.91,  0, -3.91, 3.91,
                                                0, 1.955, -7.82, 0, 1.955, -1.955};
