// Outputs that speak the MIDI Tuning Standard: the key table the tuning gives them, and
// switching an output between MPE and MTS while it is connected.
#include "core/i18n.hpp"
#include "core/log.hpp"
#include "engine/engine.hpp"
#include "engine/mpe.hpp"

namespace orlune {

KeyTable key_table(const TuningSnapshot& t) {
    KeyTable table;
    const bool fixed = t.is_fixed();
    table.fixed = fixed;
    for (int key = 0; key < 128; ++key) {
        const double cents = fixed ? fixed_key_cents(t, key).value_or(0.0) : 0.0;
        table.semitones[static_cast<std::size_t>(key)] =
            key + (cents + t.global_offset_cents()) / 100.0;
    }
    return table;
}

void Engine::set_output_protocol(const std::string& name, OutputProtocol protocol) {
    if (name.empty()) return;
    // Recorded at once, so that a port opened later (the command line's) opens in it.
    if (!ports_->set_output_protocol(name, protocol)) return; // not open: nothing to switch
    enqueue(Command::set_protocol, name, protocol == OutputProtocol::mts ? 1 : 0);
    restart_worker_if_stopped();
}

void Engine::switch_output_protocol(const std::string& name, OutputProtocol protocol) {
    const auto tuned = ports_->set_output_protocol(name, protocol);
    if (!tuned || tuned->protocol() == protocol) return;
    const bool ok = run_logged("Orlune", "Switching " + name + " to another protocol", [&] {
        // What sounds there ends as it started: MPE notes on their member channels, MTS notes
        // on their keys.
        for (const auto& e : active_notes_snapshot())
            mpe_note_off(tuned.get(), e.record.channel, e.record.out_note);
        mpe_all_notes_off(tuned.get());
        // A synthesiser Orlune no longer tunes gets equal temperament back before MPE bends
        // go on top of it.
        if (protocol == OutputProtocol::mpe) mpe_restore_tuning(tuned.get());
        if (protocol == OutputProtocol::mts) {
            // The MPE set-up left a bend on the member channels and a range of 48 semitones,
            // where the keyboard's own notes and pitch wheel now arrive.
            for (int ch = 1; ch <= 16; ++ch) {
                tuned->send(MidiMessage::pitch_bend_wire(ch, 8192));
                send_rpn_pitchbend_range(tuned.get(), ch, 2);
            }
        }
        tuned->set_protocol(protocol);
    });
    if (!ok) return;
    send_mpe_setup(name);
    const std::string text(protocol == OutputProtocol::mts ? "MTS" : "MPE");
    log_info("Orlune", "MIDI output " + name + " now speaks " + text);
    post(UiStatus{fill_placeholders(_("midi_protocol_set"), {{"name", name}, {"protocol", text}})});
}

} // namespace orlune
