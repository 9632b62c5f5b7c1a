// The sounding notes: one record per incoming key (0-127), read in the order the records were
// created. Not thread-safe by itself: the engine lock guards it. Fixed size, no allocation.
#pragma once

#include <algorithm>
#include <array>
#include <bitset>
#include <cstdint>
#include <optional>
#include <string_view>

#include "midi/midi_message.hpp"
#include "tuning/tuning_tables.hpp"

namespace orlune {

struct ActiveNote {
    int pitch_class = 0;        // the note name of the incoming key
    std::optional<int> variant; // Tavren variant 0..2
    int channel = 0;            // member channel 2..16
    int out_note = 0;           // the note actually sent
    bool held = false;          // released while the pedal was down
    NoteRelease release;        // how its key was let go (a held note ends with it later)
    double cents = 0.0;         // deviation shown to the user, without the A4 offset
    // Which input the key came from, so a vanished keyboard's notes can be released.
    std::uintptr_t source = 0;
    std::uint64_t order = 0; // creation order
    double started = 0.0;    // engine clock seconds of the key-down

    std::string_view note_name() const noexcept {
        return note_names[static_cast<std::size_t>(pitch_class)];
    }
};

struct NoteEntry {
    int note = 0;
    ActiveNote record;
};

// A copy of the records in creation order.
struct ActiveNotesSnapshot {
    std::array<NoteEntry, 128> entries{};
    std::size_t count = 0;

    const NoteEntry* begin() const { return entries.data(); }
    const NoteEntry* end() const { return entries.data() + count; }
    bool empty() const { return count == 0; }
    std::size_t size() const { return count; }
};

class ActiveNotes {
public:
    ActiveNote* find(int note) noexcept {
        return valid(note) && present_[note] ? &records_[note] : nullptr;
    }
    const ActiveNote* find(int note) const noexcept {
        return valid(note) && present_[note] ? &records_[note] : nullptr;
    }
    // A new record goes to the end of the creation order.
    void insert(int note, ActiveNote record) noexcept {
        if (!valid(note)) return;
        record.order = ++next_order_;
        records_[note] = record;
        present_[note] = true;
    }
    // Replaces a record in place, keeping its place in the order.
    void replace(int note, const ActiveNote& record) noexcept {
        if (ActiveNote* r = find(note)) {
            auto order = r->order;
            *r = record;
            r->order = order;
        }
    }
    void erase(int note) noexcept {
        if (valid(note)) present_[note] = false;
    }
    std::size_t size() const noexcept { return present_.count(); }
    bool empty() const noexcept { return present_.none(); }

    ActiveNotesSnapshot snapshot() const noexcept {
        ActiveNotesSnapshot s;
        for (int n = 0; n < 128; ++n)
            if (present_[n]) s.entries[s.count++] = {n, records_[n]};
        std::sort(
            s.entries.begin(), s.entries.begin() + s.count,
            [](const NoteEntry& a, const NoteEntry& b) { return a.record.order < b.record.order; });
        return s;
    }

private:
    static bool valid(int note) noexcept { return note >= 0 && note < 128; }
    std::array<ActiveNote, 128> records_{};
    std::bitset<128> present_;
    std::uint64_t next_order_ = 0;
};

} // namespace orlune
