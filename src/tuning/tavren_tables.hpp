// The Tavren automat's data: three pitch variants per class on a chain of slightly narrowed
// fifths and the twelve pitch fields (one per major key) that restrict the variants. The field
// the automat is in and the tonic it follows belong to one engine (`TavrenState`), which hands
// them to the lookups here; names ("C-dur", "C#") are only for files, texts and logs.
//
// Thread rule: the tables are constant and the lookups pure, any thread; a TavrenState's two
// values are single atomics, readable and writable from any thread.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <iterator>
#include <optional>
#include <string_view>

namespace orlune {

// Variant index: 0 low ("Sm"), 1 middle ("Z"), 2 high ("Sh").
inline constexpr int VARIANT_COUNT = 3;

// Offset in cents from 12-TET of each class's three variants, index = pitch class.
extern const std::array<std::array<double, VARIANT_COUNT>, 12> tavren_tuning;

// A set of variants (bit v: variant v), iterated in ascending order. A fixed value, so the
// note path can pass it around without allocating.
class VariantSet {
public:
    constexpr VariantSet() noexcept = default;
    constexpr explicit VariantSet(unsigned bits) noexcept : bits_(bits & ALL_BITS) {}
    static constexpr VariantSet all() noexcept { return VariantSet(ALL_BITS); }
    static constexpr VariantSet only(int variant) noexcept { return VariantSet(1u << variant); }

    constexpr unsigned bits() const noexcept { return bits_; }
    constexpr bool empty() const noexcept { return bits_ == 0; }
    constexpr bool contains(int v) const noexcept {
        return v >= 0 && v < VARIANT_COUNT && (bits_ & (1u << v)) != 0;
    }
    constexpr std::size_t size() const noexcept {
        return ((bits_ >> 0) & 1u) + ((bits_ >> 1) & 1u) + ((bits_ >> 2) & 1u);
    }
    // The i-th variant in ascending order; i < size().
    constexpr int operator[](std::size_t i) const noexcept {
        for (int v = 0; v < VARIANT_COUNT; ++v)
            if (contains(v) && i-- == 0) return v;
        return -1;
    }
    constexpr int front() const noexcept { return (*this)[0]; }

    class iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = int;
        using difference_type = std::ptrdiff_t;
        using pointer = const int*;
        using reference = int;

        constexpr iterator() noexcept = default;
        constexpr iterator(unsigned bits, int v) noexcept : bits_(bits), v_(v) { skip(); }
        constexpr int operator*() const noexcept { return v_; }
        constexpr iterator& operator++() noexcept {
            ++v_;
            skip();
            return *this;
        }
        constexpr iterator operator++(int) noexcept {
            iterator before = *this;
            ++*this;
            return before;
        }
        constexpr bool operator==(const iterator&) const noexcept = default;

    private:
        constexpr void skip() noexcept {
            while (v_ < VARIANT_COUNT && !(bits_ & (1u << v_)))
                ++v_;
        }
        unsigned bits_ = 0;
        int v_ = VARIANT_COUNT;
    };
    constexpr iterator begin() const noexcept { return {bits_, 0}; }
    constexpr iterator end() const noexcept { return {bits_, VARIANT_COUNT}; }

    constexpr bool operator==(const VariantSet&) const noexcept = default;

private:
    static constexpr unsigned ALL_BITS = (1u << VARIANT_COUNT) - 1;
    unsigned bits_ = 0;
};

enum class PitchField { RF1 = 1, RF2, RF3, RF4, RF5, RF6, RF7, RF8, RF9, RF10, RF11, RF12 };

// The field the automat starts in and falls back to ("C-dur").
inline constexpr PitchField DEFAULT_PITCH_FIELD = PitchField::RF1;

struct PitchFieldRecord {
    std::array<VariantSet, 12> allowed_variants; // index = pitch class; never empty
    int primary_tonic = 0;                       // pitch class of the field's major key
};

const PitchFieldRecord& pitch_field_record(PitchField field) noexcept;

// Names, for files, texts and logs. Table names "C-dur", ..., with sharp names, in field order
// RF1..RF12.
const std::array<std::string_view, 12>& pitch_field_table_names() noexcept;
std::string_view pitch_field_table_name(PitchField field) noexcept;
std::optional<PitchField> pitch_field_from_table_name(std::string_view table_name) noexcept;
std::string_view pitch_field_display_name(PitchField field) noexcept;
constexpr int pitch_field_number(PitchField field) noexcept {
    return static_cast<int>(field);
}
std::optional<PitchField> pitch_field_from_number(int number) noexcept;

// The field of the major key on a pitch class (0..11): C -> RF1, G -> RF2, ...
constexpr PitchField pitch_field_of_tonic(int pitch_class) noexcept {
    return static_cast<PitchField>(((pitch_class % 12 + 12) % 12) * 7 % 12 + 1);
}

// Tonic pitch class -> (tonic field, subdominant field, dominant field); none outside 0..11.
std::optional<std::array<PitchField, 3>> tonic_to_fields(int tonic) noexcept;

// The automat's state in one engine: the current pitch field and the tonic it follows.
class TavrenState {
public:
    std::optional<PitchField> field() const noexcept {
        const int n = field_.load();
        return n == 0 ? std::nullopt : std::optional<PitchField>(static_cast<PitchField>(n));
    }
    void set_field(std::optional<PitchField> field) noexcept {
        field_.store(field ? pitch_field_number(*field) : 0);
    }
    std::optional<int> tonic() const noexcept {
        const int t = tonic_.load();
        return t < 0 ? std::nullopt : std::optional<int>(t);
    }
    // Any integer: its pitch class is kept.
    void set_tonic(std::optional<int> pitch_class) noexcept {
        tonic_.store(pitch_class ? (*pitch_class % 12 + 12) % 12 : -1);
    }

private:
    std::atomic<int> field_{0};  // 0: none, else the field number
    std::atomic<int> tonic_{-1}; // -1: none
};

// ---- queries ---------------------------------------------------------------------------

// Allowed variants of a class, never empty. With a field, the field's; with none, the union
// over the three fields of the given tonic, or all three variants without one. A class outside
// 0..11 gets the middle variant in a field and all three otherwise.
VariantSet get_allowed_variants(int pitch_class, std::optional<PitchField> field,
                                std::optional<int> tonic) noexcept;
// The same for an engine's state: its current field, or without one its tonic.
VariantSet get_allowed_variants(int pitch_class, const TavrenState& state) noexcept;

// The field whose primary tonic the class is; RF1 without one.
PitchField auto_select_pitch_field(std::optional<int> tonic) noexcept;

// Cents from root (at its variant) up to other (at its variant) within the octave. Throws
// std::invalid_argument for a class outside 0..11 or a variant outside 0..2.
double interval_cents(int root, int root_variant, int other, int other_variant);

} // namespace orlune
