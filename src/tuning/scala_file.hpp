// Scala scale (.scl) and keyboard mapping (.kbm) files: reading them, and the frequency of every
// MIDI key that a scale and a mapping give. The formats are the common language of microtonal
// tools; what they accept here is what those tools accept, and what they refuse is refused with
// the file's name and the line that is wrong.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace orlune {

// A file that cannot be read as a scale or a mapping. what() is "<name>:<line>: <reason>"
// (without a line where the whole file is at fault).
class ScalaError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Files over this are refused before they are read (the archive's largest is a few kilobytes).
inline constexpr std::size_t MAX_SCALA_FILE_BYTES = 1024 * 1024;
// A pitch further than this from 1/1 is no pitch (about 83 octaves).
inline constexpr double MAX_SCALA_CENTS = 100000.0;

struct ScalaScale {
    std::string description;
    // Degrees 1..n in cents above degree 0 (which is 1/1 and not listed); the last is the
    // formal octave. Empty for a scale of no notes (which plays degree 0 only).
    std::vector<double> cents;
    // The pitch lines as they were written (value only, e.g. "3/2", "701.955"), for writing the
    // scale out again unchanged.
    std::vector<std::string> pitches;

    bool operator==(const ScalaScale&) const = default;
};

struct KeyboardMapping {
    int map_size = 0;        // 0: linear, every key on the next degree
    int first_note = 0;      // keys below are not retuned
    int last_note = 127;     // keys above are not retuned
    int middle_note = 60;    // the key of the mapping's first entry (degree 0 when linear)
    int reference_note = 69; // the key that sounds at reference_hz
    double reference_hz = 440.0;
    int octave_degree = 0; // the degree one mapping pattern spans; 0: the scale's own size
    // map_size entries: a scale degree, or none for a key that does not sound. A file may leave
    // trailing entries out; they are unmapped.
    std::vector<std::optional<int>> map;

    bool operator==(const KeyboardMapping&) const = default;
};

// `name` is what messages call the file (usually its file name).
ScalaScale parse_scl(std::string_view text, const std::string& name);
KeyboardMapping parse_kbm(std::string_view text, const std::string& name);

// Reads a regular file of at most MAX_SCALA_FILE_BYTES and parses it; ScalaError otherwise.
ScalaScale read_scl_file(const std::filesystem::path& path);
KeyboardMapping read_kbm_file(const std::filesystem::path& path);

// The mapping tools use without a .kbm: degree 0 on key 60, which sounds as key 60 does in equal
// temperament at `a4_hz`, and consecutive keys on consecutive degrees.
KeyboardMapping default_keyboard_mapping(double a4_hz);

// The frequency of every key (none: the key does not sound). Keys outside the mapping's range
// are not retuned, as the format says: they sound in equal temperament at `a4_hz`. ScalaError
// when the pair cannot be played (the reference key is unmapped).
using KeyFrequencies = std::array<std::optional<double>, 128>;
KeyFrequencies key_frequencies(const ScalaScale& scale, const KeyboardMapping& mapping,
                               double a4_hz);

// Where the mapping puts a key in the scale: its degree counted from the mapping's degree 0
// (each repetition of the map adds the formal octave's degree; whole formal octaves are
// included, so it may lie outside 0..n-1 or be negative) and its pitch in cents above degree 0.
// None for an unmapped key. Keys outside the mapping's range get a place too; that they are not
// retuned is the caller's business.
struct KeyPlace {
    long long degree = 0;
    double cents = 0.0;
};
std::optional<KeyPlace> key_place(const ScalaScale& scale, const KeyboardMapping& mapping, int key);
// Cents of any degree above degree 0: whole formal octaves plus the degree within one.
double degree_cents(const ScalaScale& scale, long long degree);

// Writing. A scale from cents (each pitch written with six decimals, the precision tools
// expect); the text of a .scl (comment line, description, count, one pitch a line) and of a
// .kbm (the seven header numbers and the map, "x" for an unmapped key). `origin` goes into the
// first comment line (for example the file name). Reading what is written gives the same
// scale and mapping within the six decimals.
ScalaScale scale_from_cents(std::string description, const std::vector<double>& cents);
std::string write_scl(const ScalaScale& scale, const std::string& origin);
std::string write_kbm(const KeyboardMapping& mapping, const std::string& origin);

} // namespace orlune
