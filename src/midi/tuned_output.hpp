// An open output as the engine sends to it: the MIDI system's port behind it, and the protocol
// the user chose for it. MPE outputs get the engine's messages as they are. MTS outputs keep
// the notes on the keys and channels they came in on and set each key's pitch with tuning
// messages instead of bends: this port remembers, per voice (the member channel the engine
// gave the note), which key and channel the note sounds on and the bend the engine last set,
// and per key the pitch the synthesiser was last told, so that a note-on is preceded by a
// single-note change exactly when its key is not at the note's pitch yet.
//
// Any thread: the engine's sends come from the MIDI worker, the glide ticker, the reference
// notes and the window; one lock serialises the state and the messages that follow from it.
// Nothing on the note path allocates.
#pragma once

#include <array>
#include <atomic>
#include <bitset>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/constants.hpp"
#include "midi/midi_backend.hpp"
#include "midi/mts.hpp"

namespace orlune {

// The pitch of every key (a fractional note number, 69.0 = 440 Hz) that the active tuning gives
// when no note moves it, and whether it is a fixed tuning (the compact octave form may carry it).
struct KeyTable {
    std::array<double, 128> semitones{};
    bool fixed = true;

    // Equal temperament moved by `offset_cents`.
    static KeyTable equal(double offset_cents = 0.0) noexcept;
};

class TunedOutPort final : public MidiOutPort {
public:
    // Voices are the member channels 1..16 of the engine's MPE stream and the voices beyond
    // them that only MTS outputs play.
    static constexpr int VOICES = ENGINE_LAST_VOICE + 1;

    TunedOutPort(std::shared_ptr<MidiOutPort> inner, std::string name, OutputProtocol protocol,
                 const MtsSettings& settings);

    // Messages that are not the engine's notes (thru, controllers, panic) go out unchanged.
    void send(const MidiMessage& message) override { inner_->send(message); }
    void send_sysex(std::span<const std::uint8_t> bytes) override { inner_->send_sysex(bytes); }
    bool is_closed() const noexcept override { return inner_->is_closed(); }
    void close() noexcept override { inner_->close(); }
    bool take_peer_connected() noexcept override { return inner_->take_peer_connected(); }
    TunedOutPort* tuned() noexcept override { return this; }

    OutputProtocol protocol() const noexcept { return protocol_.load(); }
    bool is_mts() const noexcept { return protocol() == OutputProtocol::mts; }
    // Switches the protocol; the voices and what the synthesiser was told are forgotten (the
    // caller has silenced the output and sends the new protocol's set-up).
    void set_protocol(OutputProtocol protocol);
    MtsSettings mts_settings() const;

    // ---- MTS (each does nothing on an MPE output) -------------------------------------------
    // RPN 4 and 3 on all sixteen channels, then every key's pitch: the table's (the one given,
    // else the last one), or the pitch of the note sounding on the key.
    void mts_setup(const std::optional<KeyTable>& table = std::nullopt);
    // A new tuning: when any key's pitch changes, every key's pitch goes out (in the compact
    // octave form where the settings ask for it and the table allows it).
    void mts_set_table(const KeyTable& table);
    // The engine's MPE note-on on a voice: the key's pitch is the note's (out_note plus the
    // voice's bend), set first when the synthesiser does not have it; then the note-on on the
    // incoming key and channel. The newest note on a key owns the key's pitch.
    void mts_note_on(int voice, int out_note, int velocity, int key, int channel);
    // The note's end on its key and channel, as the key was let go.
    void mts_note_off(int voice, NoteRelease release = {});
    // The engine's bend on a voice: the sounding key follows at once; a later note-on on the
    // voice starts from it.
    void mts_bend(int voice, double cents);
    // Per-note pressure becomes polyphonic aftertouch on the note's key and channel.
    void mts_pressure(int voice, int value);
    // Every voice ends (all-notes-off, panic); keys keep their pitches.
    void mts_forget_voices();
    // Orlune stops tuning this synthesiser (shutdown, disconnection, a switch to MPE): every
    // key goes back to equal temperament at 440 Hz (key k at note k) in the program Orlune
    // tuned, as eight single-note changes; when the compact octave form went out, an equal
    // octave on all sixteen channels first. Nothing when the synthesiser was told
    // no pitch since the set-up or the last call (or the output speaks MPE): the keys count as
    // untold afterwards. The caller ends the notes first.
    void mts_restore_equal();

    // For tests: the pitch the synthesiser was last told for a key (none before the set-up).
    std::optional<MtsPitch> mts_sent_pitch(int key) const;

private:
    struct Voice {
        bool sounding = false;
        std::uint8_t key = 0;
        std::uint8_t channel = 1;
        int out_note = 0;
    };
    // Lock held. The pitch a key should have now.
    MtsPitch wanted_locked(int key);
    void send_key_locked(int key, MtsPitch pitch);
    void send_all_keys_locked(bool force);
    // Every key's pitch in eight single-note changes; the keys count as told.
    void send_keys_locked(const std::array<MtsPitch, 128>& pitches);
    void note_clamp(bool clamped);

    std::shared_ptr<MidiOutPort> inner_;
    std::string name_;
    std::atomic<OutputProtocol> protocol_;

    mutable std::mutex mutex_;
    MtsSettings settings_;
    KeyTable table_;
    std::array<Voice, VOICES> voices_{};
    std::array<double, VOICES> bend_cents_{};
    std::array<std::uint8_t, 128> key_owner_{}; // the voice sounding on the key, 0 for none
    std::array<MtsPitch, 128> sent_{};
    std::bitset<128> sent_known_;
    bool octave_sent_ = false; // the compact form went out since the keys were last equal
    std::atomic<bool> clamp_logged_{false};
};

} // namespace orlune
