#include "gui/window_seams.hpp"

#include "tuning/tuning_tables.hpp"

namespace orlune {

std::string note_name_with_octave(int note) {
    // The double modulo keeps the index in 0..11 for negative notes: note -1 gives index 11 and
    // octave -1; note 60 gives index 0, octave 4.
    return std::string(note_names[static_cast<std::size_t>(((note % 12) + 12) % 12)]) +
           std::to_string(note / 12 - 1);
}

NoteRecordKeeper::NoteRecordKeeper() : widget_(new QWidget) {
    widget_->setObjectName("keyboard_view");
    widget_->setFixedHeight(140);
}

void NoteRecordKeeper::note_on(int note, double cents, std::optional<int> variant, int velocity,
                               int out_note, double time) {
    // A repeated note_on for the same key replaces the earlier record.
    notes_[note] = KeyRecord{note_name_with_octave(note), cents, variant, velocity, time, out_note};
}

void NoteRecordKeeper::update_note(int note, double cents, std::optional<int> variant) {
    auto it = notes_.find(note);
    if (it == notes_.end()) return;
    it->second.cents = cents;
    // An empty variant keeps the one already recorded.
    if (variant) it->second.variant = variant;
}

void NoteRecordKeeper::set_canvas_height(int px) {
    widget_->setFixedHeight(px);
}

SliderPanelPlaceholder::SliderPanelPlaceholder() : widget_(new QWidget) {
    widget_->setObjectName("slider_panel");
    widget_->setMinimumHeight(180);
}

void SliderPanelPlaceholder::slider_update(int note, double cents, bool instant) {
    updates.push_back({note, cents, instant});
}

} // namespace orlune
