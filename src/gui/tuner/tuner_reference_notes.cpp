/*
 * Sounds and ends the tuner's reference notes on MPE member channels. A play takes a channel from
 * the pool, sends bend then note-on through the broadcast, records the note in notes_ and starts a
 * timer thread. That thread waits on cv_ until its deadline or a stop. end_locked is the one path
 * that ends a note: it flags the signal, wakes the timers, sends note-off and zero bend, then
 * returns the channel. Finished timer threads are reaped by the next play and joined outside the
 * lock; stop_all joins the rest.
 */
#include "gui/tuner/tuner_reference_notes.hpp"

#include <chrono>

#include "core/log.hpp"
#include "engine/mpe.hpp"
#include "engine/reference_notes.hpp"

namespace orlune {

TunerReferenceNotes::TunerReferenceNotes(FrequencyFn frequency, Broadcast broadcast,
                                         MemberChannelPool& pool, Refused refused)
    : frequency_(std::move(frequency)), broadcast_(std::move(broadcast)), pool_(pool),
      refused_(std::move(refused)) {}

TunerReferenceNotes::~TunerReferenceNotes() {
    stop_all();
}

// Only timers that have set done are taken out. Their threads have nothing left but to exit, so
// joining them after the lock is released cannot wait on mutex_.
void TunerReferenceNotes::reap_finished_locked(std::vector<std::thread>& finished) {
    for (auto it = timers_.begin(); it != timers_.end();) {
        if (it->signal->done) {
            finished.push_back(std::move(it->thread));
            it = timers_.erase(it);
        } else {
            ++it;
        }
    }
}

bool TunerReferenceNotes::play_reference_note(int note, int duration_ms) {
    std::vector<std::thread> finished;
    bool refused = false;
    bool sounding = false;
    try {
        std::lock_guard lk(mutex_);
        reap_finished_locked(finished);
        // A replay first ends the sounding note, so its channel goes back and its timer wakes as
        // stopped instead of later ending the new note.
        if (auto it = notes_.find(note); it != notes_.end()) end_locked(it);
        // A note with no usable pitch throws here. The handler below logs it, and the call returns
        // false.
        const auto pitch = ReferenceNotes::pitch_for_frequency(frequency_(note));
        if (!pitch)
            throw std::runtime_error("no reference frequency for note " + std::to_string(note));
        if (const auto channel = pool_.take_free_member_channel()) {
            const int ch = *channel, out = pitch->out_note;
            const double bend = pitch->bend_cents;
            auto signal = std::make_shared<Signal>();
            try {
                // Bend goes out before note-on, so the note starts at its target pitch.
                broadcast_([&](MidiOutPort& p) {
                    mpe_pitchbend(&p, ch, bend);
                    mpe_note_on(&p, ch, out, VELOCITY);
                });
                notes_[note] = Entry{signal, out, ch};
                // The new thread first locks mutex_, which this call still holds, so it cannot
                // look up notes_ before the entry exists.
                timers_.push_back({signal, std::thread([this, note, signal, duration_ms] {
                                       timer_main(note, signal, duration_ms);
                                   })});
                sounding = true;
            } catch (...) {
                // Nothing may keep the channel: the note ends and the channel goes back.
                if (auto it = notes_.find(note); it != notes_.end()) {
                    end_locked(it);
                } else {
                    pool_.release_member_channel(ch);
                }
                throw;
            }
        } else {
            refused = true;
        }
    } catch (const std::exception& e) {
        log_warning("Orlune", std::string("play_reference_note feila: ") + e.what());
    }
    // Reaped threads are joined only after the lock is gone.
    for (auto& t : finished)
        t.join();
    // The refusal callback runs without the lock, and anything it throws is swallowed.
    if (refused && refused_) {
        try {
            refused_(note);
        } catch (...) {
        }
    }
    return sounding;
}

void TunerReferenceNotes::end_locked(std::map<int, Entry>::iterator it) {
    const int ch = it->second.channel, out = it->second.out_note;
    // The entry is flagged and erased before anything is sent, so even a throwing broadcast leaves
    // notes_ without it.
    it->second.signal->stopped = true;
    notes_.erase(it);
    cv_.notify_all();
    try {
        broadcast_([&](MidiOutPort& p) {
            mpe_note_off(&p, ch, out);
            mpe_pitchbend(&p, ch, 0.0);
        });
    } catch (...) {
        pool_.release_member_channel(ch);
        throw;
    }
    // Given back only after its note-off went out, so a played note can never start on it first.
    pool_.release_member_channel(ch);
}

void TunerReferenceNotes::stop_reference_note(int note) {
    try {
        std::lock_guard lk(mutex_);
        if (auto it = notes_.find(note); it != notes_.end()) end_locked(it);
    } catch (const std::exception& e) {
        log_warning("Orlune", std::string("stop_reference_note feila: ") + e.what());
    }
}

void TunerReferenceNotes::timer_main(int note, std::shared_ptr<Signal> signal, int duration_ms) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(0, duration_ms));
    std::unique_lock lk(mutex_);
    // The predicate guards against spurious wakeups, and the lock is held again on return.
    cv_.wait_until(lk, deadline, [&] { return signal->stopped; });
    if (!signal->stopped) {
        auto it = notes_.find(note);
        // The signal comparison makes a timer end only the entry it was started for.
        if (it != notes_.end() && it->second.signal == signal) {
            try {
                end_locked(it);
            } catch (const std::exception& e) {
                log_warning("Orlune", std::string("stop_reference_note feila: ") + e.what());
            }
        }
    }
    // done is set while the lock is held, so reap_finished_locked sees it together with the map.
    signal->done = true;
}

void TunerReferenceNotes::stop_all() {
    std::vector<Timer> timers;
    {
        std::lock_guard lk(mutex_);
        // end_locked erases before it can throw, so this loop always shrinks the map and ends.
        while (!notes_.empty()) {
            try {
                end_locked(notes_.begin());
            } catch (const std::exception& e) {
                log_warning("Orlune", std::string("stop_reference_note feila: ") + e.what());
            }
        }
        // Timers are moved out and joined after unlocking, because each needs mutex_ to wake and
        // finish. All their notes were just stopped, so they return promptly.
        timers = std::move(timers_);
        timers_.clear();
    }
    for (auto& t : timers)
        if (t.thread.joinable()) t.thread.join();
}

bool TunerReferenceNotes::is_playing(int note) const {
    std::lock_guard lk(mutex_);
    return notes_.count(note) > 0;
}

} // namespace orlune
