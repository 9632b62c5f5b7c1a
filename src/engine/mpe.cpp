/*
 * Turns the engine's MPE-shaped calls into MIDI messages for one output port. Cents become signed
 * 14-bit pitch-bend values. Each call either sends channel messages or, when the port's tuned side
 * is in MTS mode, hands the same call to that side instead; calls on a null port do nothing. MPE
 * channel messages go out only on channels 1 to 16. The range mpe_init sends is the same constant
 * pitch_cents_to_bend defaults to, so sent bends and the synthesiser's range agree.
 */
#include "engine/mpe.hpp"

#include <algorithm>
#include <cmath>

#include "midi/tuned_output.hpp"

namespace orlune {

namespace {

// NaN gives lo; other values are clamped and then truncated toward zero, so 127.9 gives 127 and
// -3.0 gives lo.
int clamp_to_int(double v, int lo, int hi) noexcept {
    if (std::isnan(v)) return lo;
    return static_cast<int>(std::clamp(v, static_cast<double>(lo), static_cast<double>(hi)));
}

// Voices beyond the member channels exist for MTS outputs only.
constexpr bool mpe_channel(int ch) noexcept {
    return ch >= 1 && ch <= 16;
}

// The output's MTS side when the user chose MTS for it.
TunedOutPort* mts_of(MidiOutPort* port) noexcept {
    TunedOutPort* tuned = port->tuned();
    return tuned && tuned->is_mts() ? tuned : nullptr;
}

} // namespace

double round_half_even(double x) noexcept {
    double r = std::round(x); // halves away from zero
    // std::round takes ties away from zero, so an exact half is redone as twice the rounded half:
    // 2.5 gives 2*round(1.25)=2, -2.5 gives -2 and 3.5 gives 4.
    if (std::fabs(x - std::trunc(x)) == 0.5) r = 2.0 * std::round(x / 2.0);
    return r;
}

int pitch_cents_to_bend(double cents, int range_semitones) noexcept {
    const double m = static_cast<double>(range_semitones) * 100.0;
    // A range of zero or below, or NaN cents, gives a centred bend of 0.
    if (!(m > 0.0) || std::isnan(cents)) return 0;
    const double c = std::clamp(cents, -m, m);
    // The full range maps to ±8191, so the result stays in -8191..8191; with 48 semitones
    // (m=4800), 50 cents gives 50/4800*8191≈85.3, rounded to 85.
    return static_cast<int>(round_half_even(c / m * 8191.0));
}

void send_rpn_pitchbend_range(MidiOutPort* port, int ch, double semis) {
    if (!port) return;
    const int s = clamp_to_int(semis, 0, 96);
    // Controllers 101 and 100 select registered parameter 0,0 (pitch-bend sensitivity); data entry
    // 6 then carries whole semitones (0..96 after clamping) and 38 carries zero cents.
    port->send(MidiMessage::control_change(ch, 101, 0));
    port->send(MidiMessage::control_change(ch, 100, 0));
    port->send(MidiMessage::control_change(ch, 6, s));
    port->send(MidiMessage::control_change(ch, 38, 0));
    // Null parameter number, so later data entry cannot change the range by accident.
    port->send(MidiMessage::control_change(ch, 101, 127));
    port->send(MidiMessage::control_change(ch, 100, 127));
    // Controller 10 (pan) is also set to its centre value 64 on the channel.
    port->send(MidiMessage::control_change(ch, 10, 64));
}

void mpe_init(MidiOutPort* port) {
    if (!port) return;
    if (TunedOutPort* mts = mts_of(port)) {
        mts->mts_setup();
        return;
    }
    // Every channel from the master through the last member gets the range, so one bend value
    // means the same cents on each.
    for (int ch = MPE_MASTER_CH; ch <= MPE_LAST_MEMBER_CH; ++ch)
        send_rpn_pitchbend_range(port, ch, MIDI_PB_RANGE_SEMITONES);
}

// A key below 0 makes the MTS side use the note itself; an MPE output drops notes on channels
// outside 1..16.
void mpe_note_on(MidiOutPort* port, int ch, int note, int vel, int key, int in_channel) {
    if (!port) return;
    if (TunedOutPort* mts = mts_of(port))
        mts->mts_note_on(ch, note, vel, key < 0 ? note : key, in_channel);
    else if (mpe_channel(ch))
        port->send(MidiMessage::note_on(ch, note, vel));
}

void mpe_note_off(MidiOutPort* port, int ch, int note, NoteRelease release) {
    if (!port) return;
    if (TunedOutPort* mts = mts_of(port))
        mts->mts_note_off(ch, release);
    else if (mpe_channel(ch))
        port->send(release.message(ch, note));
}

void mpe_pitchbend(MidiOutPort* port, int ch, double cents) {
    if (!port) return;
    // Every output remembers the channel's bend: an MTS output tunes the key with it, and one
    // switched to MTS later starts from it.
    if (TunedOutPort* tuned = port->tuned()) {
        tuned->mts_bend(ch, cents);
        if (tuned->is_mts()) return;
    }
    // Adding 8192 turns the signed value into the wire's unsigned form: 0 cents gives 8192, and
    // the full range gives 1..16383.
    if (mpe_channel(ch))
        port->send(MidiMessage::pitch_bend_wire(ch, pitch_cents_to_bend(cents) + 8192));
}

void mpe_ch_pressure(MidiOutPort* port, int ch, double value) {
    if (!port) return;
    if (TunedOutPort* mts = mts_of(port))
        mts->mts_pressure(ch, clamp_to_int(value, 0, 127));
    else if (mpe_channel(ch))
        port->send(MidiMessage::channel_pressure(ch, clamp_to_int(value, 0, 127)));
}

void mpe_cc74(MidiOutPort* port, int ch, double value) {
    if (port)
        port->send(MidiMessage::control_change(ch, MIDI_CC_TIMBRE, clamp_to_int(value, 0, 127)));
}

void mpe_all_notes_off(MidiOutPort* port) {
    if (!port) return;
    // The tuned side's voices are cleared whether or not the port is in MTS mode, then controller
    // 123 goes to all 16 channels.
    if (TunedOutPort* tuned = port->tuned()) tuned->mts_forget_voices();
    for (int ch = 1; ch <= 16; ++ch)
        port->send(MidiMessage::control_change(ch, 123, 0));
}

void mpe_spread_sound_choice(MidiOutPort* port, const MidiMessage& passed) {
    // MTS outputs and messages that choose no sound return without sending; the choice is copied
    // to member channels only, skipping the channel it already arrived on.
    if (!port || mts_of(port)) return;
    const MidiType type = passed.type();
    const bool chooses_sound =
        type == MidiType::program_change ||
        (type == MidiType::control_change &&
         (passed.control() == MIDI_CC_BANK_MSB || passed.control() == MIDI_CC_BANK_LSB));
    if (!chooses_sound) return;
    for (int ch = MPE_FIRST_MEMBER_CH; ch <= MPE_LAST_MEMBER_CH; ++ch)
        if (ch != passed.channel()) port->send(passed.with_channel(ch));
}

void mpe_restore_tuning(MidiOutPort* port) {
    if (TunedOutPort* mts = port ? mts_of(port) : nullptr) mts->mts_restore_equal();
}

void mpe_panic(MidiOutPort* port) {
    if (!port) return;
    if (TunedOutPort* tuned = port->tuned()) tuned->mts_forget_voices();
    for (int ch = 1; ch <= 16; ++ch) {
        // Sustain is lifted first, because under the MIDI standard notes held by the pedal keep
        // sounding after all notes off.
        port->send(MidiMessage::control_change(ch, MIDI_CC_SUSTAIN, 0));
        port->send(MidiMessage::control_change(ch, 120, 0));
        port->send(MidiMessage::control_change(ch, 123, 0));
        port->send(MidiMessage::control_change(ch, 121, 0));
        // The wire centre 8192 leaves every channel unbent after the controllers were reset.
        port->send(MidiMessage::pitch_bend_wire(ch, 8192));
    }
}

} // namespace orlune
