// Tones the program plays itself at the target pitch of the active tuning, so that the user
// hears a pitch while adjusting the sliders or tuning an instrument. Each ends by itself after
// its duration unless stopped first. A reference note holds a member channel from the same pool
// as the played notes: never the master channel, whose bend would move every note of the zone,
// and never a channel a played note sounds on.
//
// Two owners play them: the main window (a note that already sounds is left as it is) and the
// tuner's piano roll (pressing a sounding key strikes it again with the new duration); the
// tuner's notes end together when the tuner closes.
//
// Thread rule: any thread (the window calls it); one lock guards the pool and the notes and is
// held while their messages are sent, so a timer that expires can never race a stop or update.
// One timer thread serves every note of both owners.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <utility>

#include "engine/channel_pool.hpp"
#include "midi/midi_backend.hpp"

namespace orlune {

enum class ReferenceNoteOwner { main_window, tuner };

class ReferenceNotes {
public:
    using Owner = ReferenceNoteOwner;
    using FrequencyFn = std::function<double(int note)>;
    using Broadcast = std::function<void(const std::function<void(MidiOutPort&)>& op)>;
    // Told (without the lock held) when a note is refused because every channel is in use.
    using Refused = std::function<void(int note)>;

    ReferenceNotes(FrequencyFn frequency, Broadcast broadcast, MemberChannelPool& pool,
                   Refused refused = {});
    ~ReferenceNotes();
    ReferenceNotes(const ReferenceNotes&) = delete;
    ReferenceNotes& operator=(const ReferenceNotes&) = delete;

    // Refuses the note when no member channel is free. A note the main window already sounds is
    // left as it is; one the tuner already sounds is ended and struck again. True when the note
    // sounds afterwards.
    bool play_reference_note(int note, int duration_ms = 500, Owner owner = Owner::main_window);
    void stop_reference_note(int note, Owner owner = Owner::main_window);
    // Ends every note of that owner (the tuner closed).
    void stop_owner(Owner owner);
    // Retunes the main window's sounding reference notes to the present tuning.
    void update_reference_pitches();
    // A panic: ends the notes of both owners and frees every member channel of the pool, in
    // one step under the lock, so that no reference note starts between the two. The caller
    // has ended the played notes and starts none meanwhile (the engine's MIDI worker).
    void end_all_and_free_pool();
    // Ends every reference note and the timer thread (shutdown).
    void stop_all();

    bool is_sounding(int note, Owner owner = Owner::main_window) const;
    // The member channels the reference notes hold.
    std::set<int> channels_in_use() const;

    // Out note and bend for a frequency: the nearest note (ties to even), the rest as bend;
    // the out note is clamped to 0..127 after the bend is taken.
    struct Pitch {
        int out_note;
        double bend_cents;
    };
    static std::optional<Pitch> pitch_for_frequency(double hz);

private:
    using Clock = std::chrono::steady_clock;
    struct Entry {
        Clock::time_point deadline;
        int out_note;
        int channel;
    };
    using Key = std::pair<Owner, int>; // owner and played note
    // Sends the bend and note-on on the channel taken for the note and records it; on a
    // failure the channel is given back and the failure passed on.
    void play_locked(Key key, int ch, const Pitch& pitch, int duration_ms);
    // Sends the note-off and a bend of 0, gives the channel back and forgets the note.
    void end_locked(Key key, const Entry& entry);
    void timer_main();

    FrequencyFn frequency_;
    Broadcast broadcast_;
    MemberChannelPool& pool_;
    Refused refused_;

    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::map<Key, Entry> notes_;
    bool stopping_ = false;
    std::thread timer_;
};

} // namespace orlune
