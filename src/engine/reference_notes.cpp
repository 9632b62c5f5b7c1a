/*
 * Plays, retunes and ends reference tones on member channels borrowed from the shared pool,
 * sending each through the broadcast to every output. A map keyed by owner and note records each
 * tone's deadline, out note and channel; one lock guards the map, the pool calls and the sends. A
 * timer thread, started with the first note, sleeps until the earliest deadline and ends expired
 * tones through the same end_locked path the stops use, which gives the channel back after the
 * note-off. stop_all sets the stopping flag, ends everything and joins the timer.
 */
#include "engine/reference_notes.hpp"

#include <cmath>

#include "core/log.hpp"
#include "engine/mpe.hpp"

namespace orlune {

namespace {
constexpr int VELOCITY = 100;
} // namespace

ReferenceNotes::ReferenceNotes(FrequencyFn frequency, Broadcast broadcast, MemberChannelPool& pool,
                               Refused refused)
    : frequency_(std::move(frequency)), broadcast_(std::move(broadcast)), pool_(pool),
      refused_(std::move(refused)) {}

ReferenceNotes::~ReferenceNotes() {
    stop_all();
}

std::optional<ReferenceNotes::Pitch> ReferenceNotes::pitch_for_frequency(double hz) {
    // Zero, negative, NaN and infinite frequencies have no note.
    if (!(hz > 0.0) || !std::isfinite(hz)) return std::nullopt;
    // Trace: 450 Hz gives m=69+12*log2(450/440)≈69.389, so out note 69 with a bend of about 38.9
    // cents; 440 Hz gives 69 with no bend.
    const double m = 69.0 + 12.0 * std::log2(hz / 440.0);
    const double out = round_half_even(m);
    const double bend = (m - out) * 100.0;
    return Pitch{static_cast<int>(std::clamp(out, 0.0, 127.0)), bend};
}

bool ReferenceNotes::play_reference_note(int note, int duration_ms, Owner owner) {
    const Key key{owner, note};
    bool refused = false;
    bool sounding = false;
    try {
        std::unique_lock lk(mutex_);
        // Once stop_all has begun no note starts, so the timer can be joined.
        if (stopping_) return false;
        if (auto it = notes_.find(key); it != notes_.end()) {
            // The main window's note keeps sounding with its old deadline; a tuner note is ended
            // here and struck again below.
            if (owner == Owner::main_window) return true;
            end_locked(key, Entry(it->second));
        }
        const auto pitch = pitch_for_frequency(frequency_(note));
        // Returns before a channel is taken, so an unplayable frequency holds none.
        if (!pitch) return false;
        const auto channel = pool_.take_free_member_channel();
        if (!channel) {
            // The refusal callback runs further down, after this block has released the lock.
            refused = true;
        } else {
            play_locked(key, *channel, *pitch, duration_ms);
            sounding = notes_.count(key) > 0;
            lk.unlock();
            // The timer is woken to recompute its earliest deadline, which the new note may have
            // moved.
            cv_.notify_all();
        }
    } catch (const std::exception& e) {
        log_debug("Orlune", std::string("play_reference_note failed: ") + e.what());
    }
    if (refused && refused_) {
        try {
            refused_(note);
        } catch (const std::exception& e) {
            log_warning("Orlune", std::string("Reference note refusal not shown: ") + e.what());
        }
    }
    return sounding;
}

void ReferenceNotes::play_locked(Key key, int ch, const Pitch& pitch, int duration_ms) {
    try {
        const int out = pitch.out_note;
        const double bend = pitch.bend_cents;
        broadcast_([&](MidiOutPort& p) {
            mpe_pitchbend(&p, ch, bend);
            mpe_note_on(&p, ch, out, VELOCITY);
        });
        // A negative duration becomes 0, so the note ends on the timer's next pass.
        notes_[key] = {Clock::now() + std::chrono::milliseconds(std::max(duration_ms, 0)), out, ch};
        // The timer thread starts with the first note and then serves every later one.
        if (!timer_.joinable()) timer_ = std::thread([this] { timer_main(); });
    } catch (...) {
        // Whatever went out is ended and the channel goes back, so nothing is left holding it.
        notes_.erase(key);
        try {
            broadcast_([&](MidiOutPort& p) { mpe_note_off(&p, ch, pitch.out_note); });
        } catch (const std::exception& e) {
            log_warning("Orlune", std::string("Reference note-off failed: ") + e.what());
        }
        // Released only after the note-off attempt, as in end_locked.
        pool_.release_member_channel(ch);
        throw;
    }
}

// entry is a copy at every call site, because notes_.erase at the end destroys the map element it
// came from.
void ReferenceNotes::end_locked(Key key, const Entry& entry) {
    const int ch = entry.channel, out = entry.out_note;
    try {
        broadcast_([&](MidiOutPort& p) {
            mpe_note_off(&p, ch, out);
            // The bend is recentred so the channel goes back to the pool unbent.
            mpe_pitchbend(&p, ch, 0.0);
        });
    } catch (const std::exception& e) {
        // The broadcast already tried every output; the note is forgotten either way.
        log_warning("Orlune", std::string("Reference note-off failed: ") + e.what());
    }
    // Given back only after its note-off went out, so a played note can never start on it first.
    pool_.release_member_channel(ch);
    notes_.erase(key);
}

void ReferenceNotes::stop_reference_note(int note, Owner owner) {
    std::lock_guard lk(mutex_);
    auto it = notes_.find({owner, note});
    if (it == notes_.end()) return;
    end_locked(it->first, Entry(it->second));
    cv_.notify_all();
}

void ReferenceNotes::stop_owner(Owner owner) {
    std::lock_guard lk(mutex_);
    for (auto it = notes_.begin(); it != notes_.end();) {
        // The successor is taken before end_locked erases the current element.
        const auto next = std::next(it);
        if (it->first.first == owner) end_locked(it->first, Entry(it->second));
        it = next;
    }
    cv_.notify_all();
}

void ReferenceNotes::update_reference_pitches() {
    std::lock_guard lk(mutex_);
    for (auto& [key, entry] : notes_) {
        // Only the main window's notes follow the tuning; the tuner's keep the pitch they started
        // at.
        if (key.first != Owner::main_window) continue;
        try {
            const auto pitch = pitch_for_frequency(frequency_(key.second));
            if (!pitch) continue;
            const int ch = entry.channel, old_out = entry.out_note, out = pitch->out_note;
            const double bend = pitch->bend_cents;
            // A new out note needs a new strike: the old note ends, the bend is set and only then
            // the new note starts, so it begins at the new bend; the deadline stays as it was.
            if (out != old_out) {
                broadcast_([&](MidiOutPort& p) {
                    mpe_note_off(&p, ch, old_out);
                    mpe_pitchbend(&p, ch, bend);
                    mpe_note_on(&p, ch, out, VELOCITY);
                });
                entry.out_note = out;
            } else {
                broadcast_([&](MidiOutPort& p) { mpe_pitchbend(&p, ch, bend); });
            }
        } catch (const std::exception& e) {
            // The note keeps its old pitch; the next change of tuning tries again.
            log_warning("Orlune", std::string("Reference note retune failed: ") + e.what());
        }
    }
}

void ReferenceNotes::end_all_and_free_pool() {
    {
        std::lock_guard lk(mutex_);
        while (!notes_.empty())
            end_locked(notes_.begin()->first, Entry(notes_.begin()->second));
        // Done under the same lock as the endings, so no reference note can take a channel between
        // them.
        pool_.release_all();
    }
    cv_.notify_all();
}

void ReferenceNotes::stop_all() {
    std::thread timer;
    {
        std::lock_guard lk(mutex_);
        stopping_ = true;
        while (!notes_.empty())
            end_locked(notes_.begin()->first, Entry(notes_.begin()->second));
        // The timer is moved out and joined after the lock is dropped, since timer_main needs the
        // lock to see stopping_ and leave.
        timer = std::move(timer_);
    }
    cv_.notify_all();
    if (timer.joinable()) timer.join();
}

bool ReferenceNotes::is_sounding(int note, Owner owner) const {
    std::lock_guard lk(mutex_);
    return notes_.count({owner, note}) > 0;
}

std::set<int> ReferenceNotes::channels_in_use() const {
    std::lock_guard lk(mutex_);
    std::set<int> channels;
    for (const auto& [key, entry] : notes_)
        channels.insert(entry.channel);
    return channels;
}

void ReferenceNotes::timer_main() {
    std::unique_lock lk(mutex_);
    while (!stopping_) {
        if (notes_.empty()) {
            cv_.wait(lk);
            continue;
        }
        auto next = notes_.begin();
        // A linear scan finds the earliest deadline among both owners' notes.
        for (auto it = notes_.begin(); it != notes_.end(); ++it)
            if (it->second.deadline < next->second.deadline) next = it;
        if (Clock::now() >= next->second.deadline) {
            // The loop continues at once after an expiry, so several notes due together all end in
            // one wake.
            end_locked(next->first, Entry(next->second));
            continue;
        }
        // A copy: the entry may be erased (a stop) while the timer waits.
        const Clock::time_point deadline = next->second.deadline;
        // Wakes at the deadline or on a notify from a new note or a stop, then rescans; a spurious
        // wake only rescans.
        cv_.wait_until(lk, deadline);
    }
}

} // namespace orlune
