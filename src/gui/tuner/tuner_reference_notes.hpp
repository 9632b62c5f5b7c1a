// The tuner's own reference notes: the piano roll plays a key's target pitch while the key is
// held, each note on a member channel of its own taken from the pool the played notes use (so it
// never doubles up with a played note). Each note has a timer thread that ends it after its
// duration unless it was stopped first; the map of playing notes is shared between the UI
// thread and those timers and guarded by one lock, which is also held while a note's messages
// go out, so a timer that expires can never race a stop.
#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/channel_pool.hpp"
#include "midi/midi_backend.hpp"

namespace orlune {

class TunerReferenceNotes {
public:
    static constexpr int VELOCITY = 100;
    static constexpr int DEFAULT_DURATION_MS = 500;

    using FrequencyFn = std::function<double(int note)>;
    using Broadcast = std::function<void(const std::function<void(MidiOutPort&)>& op)>;
    // Told (without the lock held) when a note is refused because every channel is in use.
    using Refused = std::function<void(int note)>;

    TunerReferenceNotes(FrequencyFn frequency, Broadcast broadcast, MemberChannelPool& pool,
                        Refused refused = {});
    // Ends every note and joins every timer.
    ~TunerReferenceNotes();
    TunerReferenceNotes(const TunerReferenceNotes&) = delete;
    TunerReferenceNotes& operator=(const TunerReferenceNotes&) = delete;

    // Any thread. Pitch bend, then note on, to every output; a note already playing is ended
    // first. Refused when no member channel is free. Failures are logged, never thrown. True
    // when the note sounds afterwards.
    bool play_reference_note(int note, int duration_ms = DEFAULT_DURATION_MS);
    // Any thread. Note off and a bend of 0 when the note is playing; nothing otherwise.
    void stop_reference_note(int note);
    void stop_all();
    bool is_playing(int note) const;

private:
    struct Signal {
        bool stopped = false;
        bool done = false;
    };
    struct Entry {
        std::shared_ptr<Signal> signal;
        int out_note;
        int channel;
    };
    void end_locked(std::map<int, Entry>::iterator it);
    void timer_main(int note, std::shared_ptr<Signal> signal, int duration_ms);
    void reap_finished_locked(std::vector<std::thread>& finished);

    FrequencyFn frequency_;
    Broadcast broadcast_;
    MemberChannelPool& pool_;
    Refused refused_;
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::map<int, Entry> notes_;
    struct Timer {
        std::shared_ptr<Signal> signal;
        std::thread thread;
    };
    std::vector<Timer> timers_;
};

} // namespace orlune
