// The consonance solver: places every sounding note so that each pair lies as close as possible
// to its just interval, by weighted least squares over the pairs. The strict form solves each
// chord afresh; the mild form also pulls each note towards where it was after the previous
// solve and smooths the step, so that held notes move less.
//
// Thread rule: solve_total is pure and may run on any thread. solve and clear_memory share the
// memory under one lock: the MIDI worker solves, the UI thread clears on mode activation.
// Neither allocates; at most MAX_NOTES notes are solved at once.
#pragma once

#include <array>
#include <bitset>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <span>

#include "tuning/tuning_tables.hpp"

namespace orlune {

// One solved note: the incoming MIDI note and its offset in cents from 12-TET.
struct NoteOffset {
    int note = 0;
    double cents = 0.0;
};

// The answer of one solve, in the order of the notes given; fixed capacity, no allocation.
class NoteOffsets {
public:
    static constexpr std::size_t CAPACITY = 16;
    using const_iterator = const NoteOffset*;
    using iterator = const_iterator;

    std::size_t size() const noexcept { return count_; }
    bool empty() const noexcept { return count_ == 0; }
    const NoteOffset& operator[](std::size_t i) const noexcept { return items_[i]; }
    const_iterator begin() const noexcept { return items_.data(); }
    const_iterator end() const noexcept { return items_.data() + count_; }

    // The offset of a note; a note given twice answers with its later entry, as the map does.
    std::optional<double> offset_of(int note) const noexcept;
    // Note -> offset, for callers that look notes up by key (allocates).
    std::map<int, double> to_map() const;

    void push_back(NoteOffset entry) noexcept { items_[count_++] = entry; }
    void clear() noexcept { count_ = 0; }

private:
    std::array<NoteOffset, CAPACITY> items_{};
    std::size_t count_ = 0;
};

class AdaptiveTuner {
public:
    static constexpr std::size_t MAX_NOTES = NoteOffsets::CAPACITY;

    // Just interval of each step above the lower note, in cents.
    static constexpr std::array<double, 12> JUST_CENTS = JUST_TARGETS;
    // The pair target of a step: its just interval minus the equal-tempered one. Not symmetric
    // under inversion for steps 2 and 10 (+4 and +18).
    static constexpr std::array<double, 12> PAIR_TARGETS = target_offsets(JUST_CENTS);
    // How much each step matters: unisons and octaves most, fifths and fourths next, the
    // tritone least.
    static constexpr std::array<double, 12> PAIR_WEIGHTS = {20, 2, 4, 8, 8, 10, 1, 12, 6, 5, 4, 2};
    // Mild form only: the pull of every note towards 12-TET, and the pull towards (and the
    // smoothing factor for) the previous offset.
    static constexpr double LAM = 0.001;
    static constexpr double MU = 0.7;

    // Mild: notes in start order (incoming MIDI note numbers); returns their offsets in the same
    // order and stores them as each note's memory. Throws std::length_error for more than
    // MAX_NOTES notes. Never answers NaN or infinity.
    NoteOffsets solve(std::span<const int> notes);
    // Strict: the least-squares placement whose offsets sum to zero. Reads no memory. Throws
    // std::length_error for more than MAX_NOTES notes. Never answers NaN or infinity.
    NoteOffsets solve_total(std::span<const int> notes) const;
    // Mild, as solve would answer now, without storing anything: what a chord would sound at.
    NoteOffsets preview(std::span<const int> notes) const;

    void clear_memory();
    // A copy of the memory (`delta_prev`): note -> offset of its last mild solve.
    std::map<int, double> delta_prev() const;

private:
    NoteOffsets solve_mild_locked(std::span<const int> notes) const;

    mutable std::mutex memory_mutex_;
    // Indexed by MIDI note 0..127; notes outside that range are solved but not remembered.
    std::array<double, 128> delta_prev_{};
    std::bitset<128> remembered_;
};

} // namespace orlune
