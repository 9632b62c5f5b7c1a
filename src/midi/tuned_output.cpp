/*
 * In MTS mode, TunedOutPort plays each voice's note on the key and channel it came in on and
 * retunes that key with system-exclusive messages sent through the inner port. A KeyTable gives
 * each key's resting pitch, and a sounding voice that owns a key overrides it with its out_note
 * plus its bend. sent_ and sent_known_ record the pitch each key was last told, so repeated sends
 * are skipped; set_protocol and mts_restore_equal clear that record. mts_setup selects the tuning
 * bank and program on the channels and then sends every key, and each note call does nothing
 * unless the port is in MTS mode. Voice, key and sent state is changed only under mutex_.
 */
#include "midi/tuned_output.hpp"

#include <algorithm>
#include <cmath>

#include "core/log.hpp"

namespace orlune {

namespace {

// Voice 0 is excluded because key_owner_ uses 0 to mean that no voice owns the key, so valid
// voices run 1..VOICES-1.
bool valid_voice(int voice) noexcept {
    return voice >= 1 && voice < TunedOutPort::VOICES;
}

// Octave-repeating and within the compact form's +-100 cents of equal temperament: the
// deviation of every key equals its pitch class's.
bool octave_form_fits(const KeyTable& table, std::array<double, 12>& cents) {
    // Only a table flagged fixed qualifies. The 12 deviations come from keys 60..71: key 61 at
    // 61.25 gives +25 cents for pitch class 1. Every key must then match its class within 1e-6
    // cents and lie strictly inside ±100 cents.
    if (!table.fixed) return false;
    for (int pc = 0; pc < 12; ++pc) cents[pc] = (table.semitones[60 + pc] - (60 + pc)) * 100.0;
    for (int key = 0; key < 128; ++key) {
        const double dev = (table.semitones[key] - key) * 100.0;
        if (!std::isfinite(dev) || std::fabs(dev - cents[key % 12]) > 1e-6) return false;
        if (dev <= -100.0 || dev >= 100.0) return false;
    }
    return true;
}

} // namespace

// The offset shifts every key by the same amount: 50 cents puts key 60 at 60.5.
KeyTable KeyTable::equal(double offset_cents) noexcept {
    KeyTable t;
    for (int key = 0; key < 128; ++key) t.semitones[key] = key + offset_cents / 100.0;
    return t;
}

TunedOutPort::TunedOutPort(std::shared_ptr<MidiOutPort> inner, std::string name,
                           OutputProtocol protocol, const MtsSettings& settings)
    : inner_(std::move(inner)), name_(std::move(name)), protocol_(protocol), settings_(settings),
      table_(KeyTable::equal()) {}

// Switching protocol drops voices, bends and the record of sent pitches, so nothing from the old
// mode is assumed to hold on the device.
void TunedOutPort::set_protocol(OutputProtocol protocol) {
    std::lock_guard lk(mutex_);
    protocol_.store(protocol);
    voices_ = {};
    key_owner_ = {};
    bend_cents_ = {};
    sent_known_.reset();
    octave_sent_ = false;
}

MtsSettings TunedOutPort::mts_settings() const {
    std::lock_guard lk(mutex_);
    return settings_;
}

// exchange lets only the first clamp on this port log, even when several threads note clamps.
void TunedOutPort::note_clamp(bool clamped) {
    if (clamped && !clamp_logged_.exchange(true))
        log_warning("Orlune", "MIDI output " + name_ +
                                  ": a key's pitch lies outside what MIDI tuning messages can say "
                                  "(notes 0 to 127); it is clamped (told once per output)");
}

// Caller holds mutex_. A key owned by a voice takes that voice's out_note plus its bend: out_note
// 64 with a bend of 30 cents gives 64.3. Any other key takes the table's pitch.
MtsPitch TunedOutPort::wanted_locked(int key) {
    double semitones = table_.semitones[static_cast<std::size_t>(key)];
    if (const int owner = key_owner_[static_cast<std::size_t>(key)]) {
        const Voice& v = voices_[static_cast<std::size_t>(owner)];
        semitones = v.out_note + bend_cents_[static_cast<std::size_t>(owner)] / 100.0;
    }
    bool clamped = false;
    const MtsPitch pitch = mts_pitch(semitones, &clamped);
    note_clamp(clamped);
    return pitch;
}

// No message is sent when the key was already told exactly this pitch, so a repeated bend to the
// same value costs nothing.
void TunedOutPort::send_key_locked(int key, MtsPitch pitch) {
    const auto k = static_cast<std::size_t>(key);
    if (sent_known_[k] && sent_[k] == pitch) return;
    const MtsKeyPitch kp{static_cast<std::uint8_t>(key), pitch};
    std::array<std::uint8_t, MTS_SINGLE_NOTE_MAX_BYTES> buffer;
    const std::size_t n = mts_single_note_message({&kp, 1}, settings_.device, settings_.program, buffer);
    inner_->send_sysex({buffer.data(), n});
    sent_[k] = pitch;
    sent_known_.set(k);
}

// force resends even when every key already matches, as mts_setup requires.
void TunedOutPort::send_all_keys_locked(bool force) {
    std::array<MtsPitch, 128> wanted;
    bool changed = force;
    for (int key = 0; key < 128; ++key) {
        const auto k = static_cast<std::size_t>(key);
        wanted[k] = wanted_locked(key);
        if (!sent_known_[k] || sent_[k] != wanted[k]) changed = true;
    }
    if (!changed) return;

    std::array<double, 12> cents{};
    const bool any_sounding =
        std::any_of(key_owner_.begin(), key_owner_.end(), [](std::uint8_t v) { return v != 0; });
    // The compact form carries only the table's 12 deviations and not a voice's own pitch, so it
    // is used only while no key is owned by a voice.
    if (settings_.octave_form && !any_sounding && octave_form_fits(table_, cents)) {
        std::array<std::uint8_t, MTS_OCTAVE_2BYTE_BYTES> buffer;
        // Mask 0xFFFF addresses all 16 channels.
        const std::size_t n = mts_octave_2byte_message(cents, 0xFFFF, settings_.device, buffer);
        octave_sent_ = true;
        inner_->send_sysex({buffer.data(), n});
        // The compact form is exact to 0.012 cents; the keys count as told.
        sent_ = wanted;
        sent_known_.set();
        return;
    }
    send_keys_locked(wanted);
}

// The 128 keys go out as 8 messages of 16 keys each, after which every key counts as told.
void TunedOutPort::send_keys_locked(const std::array<MtsPitch, 128>& pitches) {
    std::array<MtsKeyPitch, MTS_KEYS_PER_MESSAGE> batch;
    std::array<std::uint8_t, MTS_SINGLE_NOTE_MAX_BYTES> buffer;
    for (int first = 0; first < 128; first += MTS_KEYS_PER_MESSAGE) {
        for (int i = 0; i < MTS_KEYS_PER_MESSAGE; ++i)
            batch[static_cast<std::size_t>(i)] = {static_cast<std::uint8_t>(first + i),
                                                  pitches[static_cast<std::size_t>(first + i)]};
        const std::size_t n =
            mts_single_note_message(batch, settings_.device, settings_.program, buffer);
        inner_->send_sysex({buffer.data(), n});
    }
    sent_ = pitches;
    sent_known_.set();
}

// An empty optional keeps the current table. Bank and program selection go to every channel before
// any key pitches are sent.
void TunedOutPort::mts_setup(const std::optional<KeyTable>& table) {
    std::lock_guard lk(mutex_);
    if (table) table_ = *table;
    if (!is_mts()) return;
    for (int ch = 1; ch <= 16; ++ch)
        for (const MidiMessage& m : mts_select_messages(ch, settings_.bank, settings_.program))
            inner_->send(m);
    send_all_keys_locked(/*force=*/true);
}

void TunedOutPort::mts_set_table(const KeyTable& table) {
    std::lock_guard lk(mutex_);
    table_ = table;
    if (!is_mts()) return;
    send_all_keys_locked(/*force=*/false);
}

// Ownership moves to this voice. The key is retuned before its note-on so the note starts at its
// pitch, and the channel is clamped to 1..16.
void TunedOutPort::mts_note_on(int voice, int out_note, int velocity, int key, int channel) {
    if (!valid_voice(voice) || key < 0 || key > 127) return;
    std::lock_guard lk(mutex_);
    if (!is_mts()) return;
    Voice& v = voices_[static_cast<std::size_t>(voice)];
    // A voice taken again before its note-off reached us gives its key up first.
    if (v.sounding && key_owner_[v.key] == voice) key_owner_[v.key] = 0;
    v = {true, static_cast<std::uint8_t>(key), static_cast<std::uint8_t>(std::clamp(channel, 1, 16)),
         out_note};
    key_owner_[static_cast<std::size_t>(key)] = static_cast<std::uint8_t>(voice);
    send_key_locked(key, wanted_locked(key));
    inner_->send(MidiMessage::note_on(v.channel, key, velocity));
}

// Ownership is cleared only when this voice still owns the key, so a voice that took the key in
// the meantime keeps it.
void TunedOutPort::mts_note_off(int voice, NoteRelease release) {
    if (!valid_voice(voice)) return;
    std::lock_guard lk(mutex_);
    if (!is_mts()) return;
    Voice& v = voices_[static_cast<std::size_t>(voice)];
    if (!v.sounding) return;
    v.sounding = false;
    // The key keeps its pitch through the release; the next note on it sets its own.
    if (key_owner_[v.key] == voice) key_owner_[v.key] = 0;
    inner_->send(release.message(v.channel, v.key));
}

// The bend is stored even when the voice is silent or the port is in MPE mode; wanted_locked uses
// it the next time this voice owns a key.
void TunedOutPort::mts_bend(int voice, double cents) {
    if (!valid_voice(voice) || !std::isfinite(cents)) return;
    std::lock_guard lk(mutex_);
    bend_cents_[static_cast<std::size_t>(voice)] = cents;
    if (!is_mts()) return;
    const Voice& v = voices_[static_cast<std::size_t>(voice)];
    if (v.sounding && key_owner_[v.key] == voice) send_key_locked(v.key, wanted_locked(v.key));
}

// Pressure goes out as polyphonic key pressure on the voice's key and channel.
void TunedOutPort::mts_pressure(int voice, int value) {
    if (!valid_voice(voice)) return;
    std::lock_guard lk(mutex_);
    if (!is_mts()) return;
    const Voice& v = voices_[static_cast<std::size_t>(voice)];
    if (v.sounding) inner_->send(MidiMessage::poly_pressure(v.channel, v.key, value));
}

// Drops voices and key ownership without sending note-offs. The record of sent pitches stays, so
// the keys still count as told.
void TunedOutPort::mts_forget_voices() {
    std::lock_guard lk(mutex_);
    voices_ = {};
    key_owner_ = {};
}

// Does nothing when no key has been told. After the octave reset, every key is told its own note
// number with fraction 0.
void TunedOutPort::mts_restore_equal() {
    std::lock_guard lk(mutex_);
    if (!is_mts() || sent_known_.none()) return;
    const bool octave = octave_sent_;
    // Untold from here on, also when a send below fails (the port is dropped then).
    sent_known_.reset();
    octave_sent_ = false;
    if (octave) {
        // The octave form tunes channels, not a program: each gets an equal octave back.
        std::array<std::uint8_t, MTS_OCTAVE_2BYTE_BYTES> buffer;
        const std::size_t n = mts_octave_2byte_message({}, 0xFFFF, settings_.device, buffer);
        inner_->send_sysex({buffer.data(), n});
    }
    // Which tuning program a channel had before the set-up selected ours cannot be known, and
    // MIDI has no "no tuning" to select: the selection stays and the program itself is made
    // equal, which is what a synthesiser that never had a program selected plays.
    std::array<MtsPitch, 128> equal;
    for (int key = 0; key < 128; ++key)
        equal[static_cast<std::size_t>(key)] = {static_cast<std::uint8_t>(key), 0};
    send_keys_locked(equal);
    // send_keys_locked marked every key told, so the record is cleared again.
    sent_known_.reset();
}

// Gives nullopt for a key outside 0..127 or one not told since the record was last cleared.
std::optional<MtsPitch> TunedOutPort::mts_sent_pitch(int key) const {
    if (key < 0 || key > 127) return std::nullopt;
    std::lock_guard lk(mutex_);
    if (!sent_known_[static_cast<std::size_t>(key)]) return std::nullopt;
    return sent_[static_cast<std::size_t>(key)];
}

} // namespace orlune
