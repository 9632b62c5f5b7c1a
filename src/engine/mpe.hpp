// The MPE output format: conversion of cents to pitch-bend values and the exact message
// sequences the engine sends. Each operation writes to one port; an absent (null) port gets
// nothing. A failed send throws MidiError, so the port manager's broadcast can drop the port.
// An output the user set to MTS (midi/tuned_output.hpp) turns the same operations into notes
// on their incoming keys and channels and tuning messages for the keys: the engine speaks MPE
// to every output. Nothing here allocates: safe on the note path and from any thread.
#pragma once

#include "core/constants.hpp"
#include "midi/midi_backend.hpp"

namespace orlune {

// Round to nearest, ties to even.
double round_half_even(double x) noexcept;

// Signed bend value -8191..8191 for a deviation in cents under the given bend range.
int pitch_cents_to_bend(double cents, int range_semitones = MIDI_PB_RANGE_SEMITONES) noexcept;

void send_rpn_pitchbend_range(MidiOutPort* port, int ch, double semis);
// MPE: the bend range on every channel. MTS: the tuning program on every channel and the pitch
// of every key.
void mpe_init(MidiOutPort* port);
// A note on member channel ch sounding out_note (after the channel's bend). key and in_channel
// are where the note came in (the key itself when key is -1), which an MTS output plays.
void mpe_note_on(MidiOutPort* port, int ch, int note, int vel, int key = -1, int in_channel = 1);
// The note's end as its key was let go (a note-off with the release velocity, or a note-on with
// velocity 0).
void mpe_note_off(MidiOutPort* port, int ch, int note, NoteRelease release = {});
void mpe_pitchbend(MidiOutPort* port, int ch, double cents);
void mpe_ch_pressure(MidiOutPort* port, int ch, double value);
void mpe_cc74(MidiOutPort* port, int ch, double value);
void mpe_all_notes_off(MidiOutPort* port);
// A sound the keyboard chose (a program change, bank select MSB or LSB) that thru passed on
// its own channel: an MPE output gets it on every member channel too (2 to 16, lowest first,
// not again on the channel thru used), since the notes sound there; a General MIDI synthesiser
// would otherwise keep its default sound on them. An MTS output plays the notes on the
// keyboard's channels and needs nothing more; other messages send nothing.
void mpe_spread_sound_choice(MidiOutPort* port, const MidiMessage& passed);
// Orlune is done tuning the output (shutdown, a switch to MPE): an MTS output gives every key
// it tuned back to equal temperament (TunedOutPort::mts_restore_equal); an MPE output needs
// nothing (its bends end with its notes). Sent after the notes ended.
void mpe_restore_tuning(MidiOutPort* port);
// On channels 1 to 16: sustain off, all sound off, all notes off, reset all controllers and a
// centred bend; what a synthesiser needs to fall silent whatever it was told before.
void mpe_panic(MidiOutPort* port);

} // namespace orlune
