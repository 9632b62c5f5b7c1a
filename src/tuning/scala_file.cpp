/*
 * Reads Scala scale and keyboard mapping text into ScalaScale and KeyboardMapping, gives each of
 * the 128 keys a frequency from a pair of them, and writes both back as text. Parsing goes through
 * Lines, which hands out non-comment lines with their file line numbers and throws ScalaError
 * naming the file and line. Each value is the first word of its line, checked by the digit and
 * decimal readers before from_chars sees it. key_place folds a key into the mapping's repeating
 * pattern with floor_div and degree_cents, and key_frequencies measures every mapped key against
 * the reference key. The writers emit '!' comment lines that the reader skips, so written text
 * parses back.
 */
#include "tuning/scala_file.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

#include "core/data_file.hpp"

namespace orlune {

namespace {

// White space except the line feed, which Lines splits on; the carriage return of a CRLF line end
// is trimmed as trailing white space.
bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

// The file's lines with their numbers (from 1), comments left out.
struct Line {
    std::size_t number = 0;
    std::string_view text;
};

class Lines {
public:
    // text_ is a view and name_ a reference, so both the text and the name passed in must outlive
    // the Lines.
    Lines(std::string_view text, const std::string& name)
        : text_(without_utf8_bom(text)), name_(name) {}

    // The next line that is not a comment ("!" in the first column); false at the end.
    bool next(Line& out) {
        while (pos_ < text_.size()) {
            // A last line without a line feed ends at the text's end; pos_ then passes size() and
            // the loop stops. Example: "a\nb" yields "a", then "b".
            const std::size_t end = std::min(text_.find('\n', pos_), text_.size());
            std::string_view line = text_.substr(pos_, end - pos_);
            pos_ = end + 1;
            // Counted before the comment test, so numbers in messages are the file's own, comment
            // lines included.
            ++number_;
            while (!line.empty() && is_space(line.back()))
                line.remove_suffix(1);
            // Only '!' in the very first column makes a comment: " !x" comes back as a line.
            if (!line.empty() && line.front() == '!') continue;
            // Blank lines are not skipped: they come back empty, so a blank line where a value is
            // expected fails on an empty word.
            out = {number_, line};
            return true;
        }
        return false;
    }
    std::size_t last_number() const { return number_; }

    // Both overloads throw, so callers use the parsed value right after the check as if the
    // failing branch had returned.
    [[noreturn]] void fail(std::size_t line, const std::string& reason) const {
        throw ScalaError(name_ + ":" + std::to_string(line) + ": " + reason);
    }
    [[noreturn]] void fail(const std::string& reason) const {
        throw ScalaError(name_ + ": " + reason);
    }

private:
    std::string_view text_;
    const std::string& name_;
    std::size_t pos_ = 0;
    std::size_t number_ = 0;
};

// The first white-space-separated word of a line; what follows it is a comment.
std::string_view first_word(std::string_view line) {
    // Leading white space is skipped, so " 12 notes" gives "12"; an empty or blank line gives an
    // empty word.
    std::size_t start = 0;
    while (start < line.size() && is_space(line[start]))
        ++start;
    std::size_t end = start;
    while (end < line.size() && !is_space(line[end]))
        ++end;
    return line.substr(start, end - start);
}

std::string quoted(std::string_view word) {
    // At most 40 characters go into a message, with control bytes shown as '?', so a binary file's
    // line cannot break a message across lines or make it huge.
    constexpr std::size_t SHOWN = 40;
    std::string out = "\"";
    for (char c : word.substr(0, SHOWN))
        out += (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) ? '?' : c;
    if (word.size() > SHOWN) out += "...";
    return out + "\"";
}

bool all_digits(std::string_view s) {
    // An empty word counts as no number.
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// A whole word of digits as a double (ratios in the archive go beyond 64 bits).
std::optional<double> digits_value(std::string_view s) {
    if (!all_digits(s)) return std::nullopt;
    double v = 0.0;
    // Only digits reach from_chars: no sign, point or exponent. A 25-digit numerator parses to a
    // nearby double; a word too long for a finite double is refused.
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(v)) return std::nullopt;
    return v;
}

// A non-negative integer word up to `max`.
std::optional<int> small_int(std::string_view s, int max) {
    // Nine digits are at most 999999999, below the int maximum, so the unchecked from_chars below
    // cannot overflow.
    if (!all_digits(s) || s.size() > 9) return std::nullopt;
    int v = 0;
    std::from_chars(s.data(), s.data() + s.size(), v);
    if (v > max) return std::nullopt;
    return v;
}

// A decimal number: an optional sign, digits with one point (cents) or without (a frequency).
std::optional<double> decimal_value(std::string_view s) {
    std::string_view body = s;
    if (!body.empty() && (body.front() == '+' || body.front() == '-')) body.remove_prefix(1);
    // A second sign ("+-5", "--5") is refused. The sign is taken off because from_chars does not
    // accept '+', and is put back at the end.
    if (body.empty() || body.front() == '+' || body.front() == '-') return std::nullopt;
    bool digit = false;
    int points = 0;
    for (char c : body) {
        if (c == '.')
            ++points;
        else if (c >= '0' && c <= '9')
            digit = true;
        else
            return std::nullopt;
    }
    // Digits with at most one point and no exponent: "5.", ".5" and "-0.5" pass; "." and "1.2.3"
    // do not.
    if (!digit || points > 1) return std::nullopt;
    double v = 0.0;
    const auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), v);
    if (ec != std::errc() || end != body.data() + body.size() || !std::isfinite(v))
        return std::nullopt;
    return s.front() == '-' ? -v : v;
}

// Cents of a pitch word, or the reason it is none.
double pitch_cents(std::string_view word, const Lines& lines, std::size_t line) {
    if (word.empty()) lines.fail(line, "a pitch line holds no value");
    double cents = 0.0;
    // A point anywhere makes the word cents; otherwise it is a ratio, and a bare integer "2" means
    // 2/1.
    if (word.find('.') != std::string_view::npos) {
        const auto v = decimal_value(word);
        if (!v) lines.fail(line, quoted(word) + " is not a number of cents");
        cents = *v;
    } else {
        const auto slash = word.find('/');
        const std::string_view num = word.substr(0, slash);
        const std::string_view den =
            slash == std::string_view::npos ? std::string_view("1") : word.substr(slash + 1);
        // A minus on the numerator gets its own message; a minus on the denominator falls to the
        // general message below, since digits_value refuses it.
        if (!num.empty() && num.front() == '-')
            lines.fail(line, quoted(word) + " is a negative ratio");
        const auto n = digits_value(num);
        const auto d = digits_value(den);
        if (!n || !d) lines.fail(line, quoted(word) + " is neither cents nor a ratio");
        if (*n == 0.0 || *d == 0.0)
            lines.fail(line,
                       quoted(word) + " has a zero " + (*d == 0.0 ? "denominator" : "numerator"));
        // Taking each part's logarithm separately lets ratios with parts beyond 64 bits work.
        // Example: "3/2" gives 1200 × (log2 3 − 1) ≈ 701.955 cents.
        cents = 1200.0 * (std::log2(*n) - std::log2(*d));
    }
    // Applies to both forms, so a pitch beyond ±100000 cents fails here whether written in
    // decimals or as a huge ratio.
    if (!std::isfinite(cents) || std::abs(cents) > MAX_SCALA_CENTS)
        lines.fail(line, quoted(word) + " is further than 100000 cents from 1/1");
    return cents;
}

std::string file_name_of(const std::filesystem::path& path) {
    return path.filename().string();
}

std::string read_text(const std::filesystem::path& path) {
    // read_regular_file checks the size against MAX_SCALA_FILE_BYTES, so a large file raises
    // ScalaError without being parsed.
    FileReadResult read = read_regular_file(path, MAX_SCALA_FILE_BYTES);
    switch (read.status) {
    case FileReadStatus::ok: return std::move(read.text);
    case FileReadStatus::missing: throw ScalaError(file_name_of(path) + ": no such file");
    case FileReadStatus::too_large:
        throw ScalaError(file_name_of(path) + ": larger than 1 MiB, not a scale file");
    case FileReadStatus::not_regular:
    // These two, like any status not listed, fall through to the reader's own error text after the
    // switch.
    case FileReadStatus::unreadable: break;
    }
    throw ScalaError(file_name_of(path) + ": " + read.error);
}

long long floor_div(long long a, long long b) {
    // Rounds toward minus infinity, where C++ division rounds toward zero: floor_div(-1, 12) is -1
    // (C++ gives 0), floor_div(-12, 12) is -1, floor_div(13, 12) is 1. Callers check b for zero
    // first.
    long long q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

// Cents of a key relative to the mapping's degree 0; none for an unmapped key.
std::optional<double> key_cents(const ScalaScale& scale, const KeyboardMapping& m, int key) {
    // Unmapped keys, given as "x" or lying past the map's end, have no cents.
    const auto place = key_place(scale, m, key);
    if (!place) return std::nullopt;
    return place->cents;
}

} // namespace

// The first non-comment line is the description, whatever it holds. The second line's first word
// is the count. Exactly that many pitch lines follow; any lines after them are not read.
ScalaScale parse_scl(std::string_view text, const std::string& name) {
    Lines lines(text, name);
    ScalaScale scale;
    Line line;
    if (!lines.next(line)) lines.fail("no description line");
    scale.description = std::string(line.text);
    if (!lines.next(line)) lines.fail("no line with the number of notes");
    const std::string_view count_word = first_word(line.text);
    // The count is bounded only by int, so a huge count reads until the file runs out and then
    // fails, saying how many pitches were found.
    const auto count = small_int(count_word, std::numeric_limits<int>::max());
    if (!count) lines.fail(line.number, quoted(count_word) + " is not a number of notes");
    for (int i = 0; i < *count; ++i) {
        if (!lines.next(line))
            lines.fail(lines.last_number(), "the file ends after " + std::to_string(i) + " of " +
                                                std::to_string(*count) + " pitches");
        const std::string_view word = first_word(line.text);
        scale.cents.push_back(pitch_cents(word, lines, line.number));
        // The word is stored as written beside its cents, so write_scl can write "3/2" back
        // instead of decimals.
        scale.pitches.emplace_back(word);
    }
    return scale;
}

KeyboardMapping parse_kbm(std::string_view text, const std::string& name) {
    Lines lines(text, name);
    KeyboardMapping m;
    Line line;
    // The seven header values in file order. header names each one for messages; ints points where
    // each integer goes, with nullptr at index 5 because the reference frequency is a double and
    // is handled separately.
    const char* const header[] = {
        "the map size",      "the first key to retune", "the last key to retune",  "the middle key",
        "the reference key", "the reference frequency", "the formal octave degree"};
    int* const ints[] = {&m.map_size,       &m.first_note, &m.last_note,    &m.middle_note,
                         &m.reference_note, nullptr,       &m.octave_degree};
    for (std::size_t i = 0; i < 7; ++i) {
        if (!lines.next(line))
            lines.fail(lines.last_number(), std::string("the file ends before ") + header[i]);
        const std::string_view word = first_word(line.text);
        if (i == 5) {
            const auto hz = decimal_value(word);
            // Positive and at most 1 MHz; an integer word such as "440" passes, since
            // decimal_value does not require a point.
            if (!hz || *hz <= 0.0 || *hz > 1e6)
                lines.fail(line.number, quoted(word) + " is not a frequency in Hz");
            m.reference_hz = *hz;
            continue;
        }
        // Entries 1 to 4 are keys and must lie within 0..127; the map size and formal octave
        // degree need only be at most 2^20.
        const bool key = i >= 1 && i <= 4;
        const auto v = small_int(word, key ? 127 : 1 << 20);
        if (!v)
            lines.fail(line.number, quoted(word) + " is not " + header[i] +
                                        (key ? " (a key from 0 to 127)" : ""));
        *ints[i] = *v;
    }
    // Checked after all seven values are read, so an inverted range is reported without a line
    // number.
    if (m.first_note > m.last_note)
        lines.fail("the first key to retune (" + std::to_string(m.first_note) +
                   ") is above the last (" + std::to_string(m.last_note) + ")");
    // Exactly map_size entries are read and lines after them are ignored; a file that ends early
    // leaves m.map shorter than map_size.
    for (int i = 0; i < m.map_size; ++i) {
        // Unmapped keys at the end may be left out.
        if (!lines.next(line)) break;
        const std::string_view word = first_word(line.text);
        if (word == "x" || word == "X") {
            m.map.emplace_back(std::nullopt);
            continue;
        }
        // Degrees are not compared with any scale's size here: a mapping is parsed on its own, and
        // degree_cents wraps large degrees into formal octaves.
        const auto degree = small_int(word, 1 << 20);
        if (!degree) lines.fail(line.number, quoted(word) + " is neither a scale degree nor x");
        m.map.emplace_back(*degree);
    }
    return m;
}

ScalaScale read_scl_file(const std::filesystem::path& path) {
    return parse_scl(read_text(path), file_name_of(path));
}

KeyboardMapping read_kbm_file(const std::filesystem::path& path) {
    return parse_kbm(read_text(path), file_name_of(path));
}

// Splits a degree into whole periods and a remainder. Example, 12 notes ending at 1200: degree 14
// is q=1, r=2, giving 1200 + cents[1]; degree -1 is q=-1, r=11, giving -1200 + cents[10]. A
// remainder of 0 is degree 0 of its period. An empty scale gives 0 for every degree.
double degree_cents(const ScalaScale& scale, long long degree) {
    const auto n = static_cast<long long>(scale.cents.size());
    if (n == 0) return 0.0;
    const long long q = floor_div(degree, n);
    const long long r = degree - q * n;
    return static_cast<double>(q) * scale.cents.back() +
           (r == 0 ? 0.0 : scale.cents[static_cast<std::size_t>(r - 1)]);
}

std::optional<KeyPlace> key_place(const ScalaScale& scale, const KeyboardMapping& m, int key) {
    // Keys are counted from middle_note, so the middle key is offset 0 and takes map entry 0.
    const long long offset = key - m.middle_note;
    if (m.map_size == 0) return KeyPlace{offset, degree_cents(scale, offset)};
    // Example with map_size 12 and middle_note 60: key 59 gives offset -1, so q=-1 and r=11, which
    // is entry 11 one repetition down. floor_div keeps r within 0..map_size-1 for keys below the
    // middle.
    const long long q = floor_div(offset, m.map_size);
    const auto r = static_cast<std::size_t>(offset - q * m.map_size);
    if (r >= m.map.size() || !m.map[r]) return std::nullopt;
    // Each repetition of the map moves by octave_degree degrees, or by the scale's size when it is
    // 0. The cents move by that degree's cents, which span several formal octaves when
    // octave_degree exceeds the scale's size.
    const long long octave =
        m.octave_degree > 0 ? m.octave_degree : static_cast<long long>(scale.cents.size());
    return KeyPlace{q * octave + *m.map[r], static_cast<double>(q) * degree_cents(scale, octave) +
                                                degree_cents(scale, *m.map[r])};
}

KeyboardMapping default_keyboard_mapping(double a4_hz) {
    KeyboardMapping m;
    m.reference_note = 60;
    // Key 60 sounds at the equal-tempered note nine semitones below a4_hz: at 440, that is 440 ×
    // 2^(-0.75) ≈ 261.63 Hz.
    m.reference_hz = a4_hz * std::exp2(-9.0 / 12.0);
    return m;
}

KeyFrequencies key_frequencies(const ScalaScale& scale, const KeyboardMapping& mapping,
                               double a4_hz) {
    // The reference key must be mapped even when it lies outside first_note..last_note, since
    // every retuned key is measured from it.
    const auto reference = key_cents(scale, mapping, mapping.reference_note);
    if (!reference)
        throw ScalaError("the reference key " + std::to_string(mapping.reference_note) +
                         " is unmapped");
    KeyFrequencies out{};
    for (int key = 0; key < 128; ++key) {
        double hz = 0.0;
        // Outside the range the scale plays no part, even where the mapping leaves the key
        // unmapped.
        if (key < mapping.first_note || key > mapping.last_note) {
            hz = a4_hz * std::exp2((key - 69) / 12.0);
        } else {
            const auto cents = key_cents(scale, mapping, key);
            if (!cents) continue;
            // Example, 12-tone equal scale with the default mapping at 440: key 69 is 900 cents
            // above degree 0 and reference key 60 is 0, so key 69 gets 261.63 × 2^(900/1200) = 440
            // Hz.
            hz = mapping.reference_hz * std::exp2((*cents - *reference) / 1200.0);
        }
        // Whole formal octaves of an extreme scale can leave the numbers: no pitch to play.
        if (std::isfinite(hz) && hz > 0.0) out[static_cast<std::size_t>(key)] = hz;
    }
    return out;
}

namespace {

// For finite values the text always has a point, so written cents read back as cents, never as a
// ratio: 1200 becomes "1200.000000", not "1200", which would mean 1200/1.
std::string six_decimals(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.6f", v);
    return buf;
}

// A description is one line; a line break in it would shift every later line.
std::string one_line(std::string text) {
    for (char& c : text)
        if (c == '\n' || c == '\r') c = ' ';
    return text;
}

} // namespace

ScalaScale scale_from_cents(std::string description, const std::vector<double>& cents) {
    ScalaScale scale;
    scale.description = one_line(std::move(description));
    for (double c : cents) {
        // Cents go through their six-decimal text, so cents and pitches agree exactly, and what is
        // written reads back equal to what is held.
        const std::string text = six_decimals(c);
        scale.pitches.push_back(text);
        scale.cents.push_back(std::stod(text));
    }
    return scale;
}

std::string write_scl(const ScalaScale& scale, const std::string& origin) {
    // The blank '!' lines and the single space before the count and each pitch are formatting
    // only; the reader skips '!' lines and leading white space.
    std::string out = "! " + one_line(origin) + "\n!\n" + one_line(scale.description) + "\n " +
                      std::to_string(scale.cents.size()) + "\n!\n";
    for (std::size_t i = 0; i < scale.cents.size(); ++i) {
        // A pitch read from a file keeps its text (a ratio stays a ratio).
        std::string text =
            i < scale.pitches.size() ? scale.pitches[i] : six_decimals(scale.cents[i]);
        out += " " + text + "\n";
    }
    return out;
}

std::string write_kbm(const KeyboardMapping& m, const std::string& origin) {
    std::string out = "! " + one_line(origin) + "\n";
    // Each value follows a '!' comment naming it; the reader skips those lines, so the seven
    // values still come in file order.
    const auto field = [&out](const std::string& comment, const std::string& value) {
        out += "! " + comment + "\n" + value + "\n";
    };
    field("Map size", std::to_string(m.map_size));
    field("First MIDI note to retune", std::to_string(m.first_note));
    field("Last MIDI note to retune", std::to_string(m.last_note));
    field("Middle note, where degree 0 is mapped", std::to_string(m.middle_note));
    field("Reference note", std::to_string(m.reference_note));
    field("Frequency of the reference note", six_decimals(m.reference_hz));
    field("Scale degree of the formal octave", std::to_string(m.octave_degree));
    out += "! Mapping\n";
    // Entries missing from a short map are written as "x", which is how the reader treats a map
    // that ends early.
    for (int i = 0; i < m.map_size; ++i) {
        const auto entry = static_cast<std::size_t>(i) < m.map.size()
                               ? m.map[static_cast<std::size_t>(i)]
                               : std::optional<int>{};
        out += entry ? std::to_string(*entry) + "\n" : "x\n";
    }
    return out;
}

} // namespace orlune
