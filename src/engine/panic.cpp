// The panic: everything the engine and the synthesisers hold as sounding is let go at once,
// whatever state a lost message, a stuck key or a confused synthesiser left behind.
#include <array>
#include <set>

#include "core/i18n.hpp"
#include "core/log.hpp"
#include "engine/engine.hpp"
#include "engine/mpe.hpp"

namespace orlune {

void Engine::request_panic() {
    // The worker owns the notes; without one nothing else touches them.
    if (worker_alive_.load())
        enqueue(Command::panic, {});
    else
        panic();
}

void Engine::panic() {
    std::array<int, 128> ended{};
    std::array<SoundingNote, 128> sounding{};
    std::size_t count = 0;
    bool pedal_was_down = false;
    {
        std::lock_guard lk(engine_mutex_);
        for (const auto& e : notes_.snapshot()) {
            sounding[count] = {e.record.channel, e.record.out_note};
            ended[count++] = e.note;
            notes_.erase(e.note);
        }
        sustained_pending_off_.reset();
        pedal_was_down = sustain_down_;
        sustain_down_ = false;
        sustain_source_ = 0;
        // Every channel gets its pedal lifted below.
        thru_pedal_down_ = 0;
        variant_by_class_.fill(std::nullopt);
        active_count_by_class_.fill(0);
    }
    // No glide may send a bend after the centred one.
    if (GlideManager* glide = glide_mgr_ptr_.load())
        for (int ch = 1; ch <= 16; ++ch)
            glide->clear_channel(ch);
    // The reference notes end with their own note-offs; the pool is whole again.
    reference_notes_->end_all_and_free_pool();

    // One pass per output: the known notes' own note-offs
    // first (a synthesiser that ignores the channel messages still hears them), then the
    // channel messages and the set-up, which "reset all controllers" may have undone.
    const std::span<const SoundingNote> notes(sounding.data(), count);
    run_logged("Orlune", "Panic", [&] {
        broadcast([notes](MidiOutPort& port) {
            for (const SoundingNote& n : notes)
                mpe_note_off(&port, n.channel, n.out_note);
            mpe_panic(&port);
            mpe_init(&port);
        });
    });

    // The automat and the strategy forget the keys as at their release, and the consonance
    // solver starts the next chord without the memory of these.
    const double now = clock_.now();
    if (FieldRelaySystem* relay = relay_system()) {
        run_logged("FieldRelay", "Relay note-offs of a panic", [&] {
            const KeySet down = relay->state().active_keys;
            for (int key = 0; key < static_cast<int>(down.size()); ++key)
                if (down[static_cast<std::size_t>(key)]) relay->note_off(key, now);
        });
        wake_relay_thread();
    }
    clear_consonance_memory();

    for (std::size_t i = 0; i < count; ++i)
        post(UiOff{ended[i]});
    if (pedal_was_down) post(UiSustain{false});
    post(UiStatus{_("panic_done")});
    if (UiSink* w = window(); w && w->has_relay_panel()) refresh_relay_status(false);
    log_info("Orlune", "Panic: " + std::to_string(count) +
                           " sounding notes ended, every output "
                           "silenced");
}

} // namespace orlune
