// The few pieces of main-window state that the keyboard view and the slider panel share with
// the window: which steps sound, whether glides drive the sliders, the records of the sounding
// notes, the visible key range, and where the window's engine messages go. The window owns one
// instance and hands it to both widgets; everything here belongs to the UI thread.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>

namespace orlune {

class EngineApi;
class UiSink;

// One sounding note as the window shows it (the list of sounding notes reads these).
struct NoteRecord {
    std::string name;           // note name with octave of the incoming key, "C4"
    double cents = 0.0;         // deviation from the key's equal-tempered pitch
    std::optional<int> variant; // Tavren variant 0..2
    int velocity = 0;
    double time = 0.0; // note-on, wall clock in seconds
    int out_note = 0;
};

struct SharedWindowState {
    // Slider steps (0..11 above the tonic) with at least one sounding note.
    std::set<int> active_steps;
    // Glide on: the glide controller moves the sliders, the automatic-mode poll stands aside.
    bool glide_enabled = false;
    // Incoming MIDI note -> record; written only by the keyboard view.
    std::map<int, NoteRecord> note_records;
    // Visible key range, both ends inclusive; the keyboard view moves it to follow notes.
    int window_octaves = 5;
    int lowest_key = 36;
    int highest_key = 36 + 12 * 5;
    // The window as the engine's message sink: retunes started by the sliders recolour the
    // sounding keys through its update_key. May be null (then keys are not recoloured).
    UiSink* window = nullptr;
    // The current tonic as a note name; when unset the engine's handler answers.
    std::function<std::optional<std::string>()> current_tonic;
};

// Pitch class of the current tonic, or none (no tonic, or a name that is not one of the twelve).
std::optional<int> tonic_pitch_class(const SharedWindowState& state, EngineApi& api);
// The step of a note above the tonic; the pitch class itself without a tonic.
int step_of(int note, std::optional<int> tonic_pc) noexcept;

} // namespace orlune
