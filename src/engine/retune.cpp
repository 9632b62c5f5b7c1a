// The interval-target operations (apply, apply while a slider moves, reset, switch to the
// custom mode) and the two retunes that move sounding notes onto new targets.
#include <algorithm>
#include <cmath>
#include <sstream>
#include <thread>

#include "core/log.hpp"
#include "engine/engine.hpp"
#include "engine/mpe.hpp"
#include "tuning/tavren_tables.hpp"
#include "tuning/tuning_tables.hpp"

namespace orlune {

namespace {

// True only when none of the twelve values is NaN or infinite. Both interval-target entry points
// then refuse the whole array rather than any part of it.
bool all_finite(const std::array<double, 12>& values) {
    return std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); });
}

} // namespace

// Builds the record from the current tonic (stored as its note name), the active scale and A4,
// together with the given mode, targets and preset name. With deferred set, the record goes
// straight to the deferred save; otherwise save_last_tuning chooses by thread.
void Engine::save_last_tuning_now(const std::string& mode, const std::array<double, 12>& targets,
                                  std::optional<std::string> preset_name, bool deferred) {
    LastTuningSave save;
    save.mode = mode;
    if (auto tonic = get_current_tonic()) save.tonic = std::string(note_names[*tonic]);
    save.custom_intervals = targets;
    if (const auto scale = active_scale()) save.scale = saved_scale(*scale);
    save.a4_hz = get_a4();
    save.preset_name = std::move(preset_name);
    if (deferred)
        prefs_.save_last_tuning_deferred(save);
    else
        save_last_tuning(save);
}

void Engine::save_last_tuning(const LastTuningSave& save) {
    // The MIDI worker (a bound action switching the tuning) must not wait for the disk.
    if (std::this_thread::get_id() == worker_thread_id_.load())
        prefs_.save_last_tuning_deferred(save);
    else
        prefs_.save_last_tuning(save);
}

// Refused input changes nothing. Otherwise the targets are entered, the window is told of the
// tonic, and only then is the mode named and saved as custom.
void Engine::apply_custom_intervals(const std::array<double, 12>& values, UiSink* window) {
    if (!all_finite(values)) {
        log_warning("Retune", "Ignored interval targets that are not all numbers");
        return;
    }
    enter_fixed_mode(values, window);
    if (window) window->post(UiTonic{});
    set_mode_name(std::string(MODE_CUSTOM), window);
    save_last_tuning_now(std::string(MODE_CUSTOM), values);
}

// Only the stored custom targets change: no mode is entered, no sounding note is retuned, and the
// record keeps the current mode name.
void Engine::apply_custom_intervals_realtime(const std::array<double, 12>& values) {
    if (!all_finite(values)) {
        log_warning("Orlune", "Ignored interval targets that are not all numbers");
        return;
    }
    update_tuning([&](TuningSnapshot& t) { t.custom_targets = values; });
    // A drag saves every 30 ms: the disk must not hold up the window.
    save_last_tuning_now(tuning()->mode_name, values, std::nullopt, /*deferred=*/true);
}

// Returns to the just targets without saving; sounding notes are retuned only when a window is
// given.
void Engine::reset_custom_intervals(UiSink* window) {
    enter_fixed_mode(JUST_TARGETS, window);
    if (window) {
        window->post(UiTonic{});
        retune_active_notes(window);
    }
}

void Engine::activate_custom_mode(UiSink* window) {
    const std::array<double, 12> targets = tuning()->custom_targets;
    enter_fixed_mode(targets, window);
    set_mode_name(std::string(MODE_CUSTOM), window);
    if (window) window->post(UiTonic{});
    save_last_tuning_now(std::string(MODE_CUSTOM), targets);
}

// Each note is looked up again under the engine lock, which is taken once per note rather than for
// the whole loop, because the snapshot may be stale by the time that note's turn comes.
void Engine::retune_active_notes(UiSink* window) {
    const auto notes = active_notes_snapshot();
    if (notes.empty()) return;
    const auto t = tuning();
    const double offset = t->global_offset_cents();
    const bool keyboard = window && window->has_keyboard_view();
    try {
        for (const auto& e : notes) {
            // A key without a fixed offset sounds at its grid pitch.
            const double delta = fixed_key_cents(*t, e.note).value_or(0.0);
            int channel = 0;
            {
                std::lock_guard lk(engine_mutex_);
                ActiveNote* r = notes_.find(e.note);
                // The note ended meanwhile, or the key now sounds as a new note.
                if (!r || r->channel != e.record.channel) continue;
                channel = r->channel;
                // The bend is relative to the note actually sent: key 60 sent as out_note 61, with
                // a delta of -14 and an offset of 0, gives -14 - 100 + 0 = -114 cents.
                const double bend = delta - 100.0 * (r->out_note - e.note) + offset;
                // A glide still running on the channel (an A4 change) would undo the retune.
                if (GlideManager* glide = glide_manager())
                    glide->send_direct(channel, bend);
                else
                    broadcast(
                        [channel, bend](MidiOutPort& p) { mpe_pitchbend(&p, channel, bend); });
                // Stores the key's own cents, not the bend, so shift_notes can rebuild the sent
                // pitch from cents, out_note and the offset.
                r->cents = delta;
            }
            if (keyboard) window->update_key(e.note, delta, std::nullopt);
        }
    } catch (const std::exception& e) {
        log_error("Orlune", std::string("retune_active_notes failed: ") + e.what());
    }
}

namespace {

// Which notes a Tavren retune moves, for the debug log.
void log_tavren_retune_start(const ActiveNotesSnapshot& notes) {
    std::vector<int> channels;
    std::ostringstream names;
    bool first = true;
    for (const auto& e : notes) {
        channels.push_back(e.record.channel);
        names << (first ? "" : ", ") << midi_to_note_name(e.note) << ":V"
              << (e.record.variant ? std::to_string(*e.record.variant) : "None");
        first = false;
    }
    // Channels are listed sorted; the names stay in snapshot order.
    std::sort(channels.begin(), channels.end());
    std::ostringstream ch;
    ch << "[";
    for (std::size_t i = 0; i < channels.size(); ++i)
        ch << (i ? ", " : "") << channels[i];
    ch << "]";
    log_debug("Retune",
              "[RETUNE] Starting: " + std::to_string(notes.size()) + " notes on CH" + ch.str());
    log_debug("Retune", "[RETUNE] Active notes: " + names.str());
}

} // namespace

// The variant cache is filled in one locked pass first. Each note then takes its class's cached
// variant under its own lock and is bent to that variant's table cents plus the offset, with no
// out_note term.
void Engine::retune_active_notes_tavren(UiSink* window) {
    const auto notes = active_notes_snapshot();
    if (notes.empty()) return;
    try {
        log_tavren_retune_start(notes);
        {
            std::lock_guard lk(engine_mutex_);
            cache_nearest_variants_locked(notes);
        }
        const double offset = tuning()->global_offset_cents();
        const bool keyboard = window && window->has_keyboard_view();
        for (const auto& e : notes) {
            const int pc = e.record.pitch_class;
            double base = 0.0;
            int variant = 1;
            int channel = 0;
            {
                std::lock_guard lk(engine_mutex_);
                ActiveNote* r = notes_.find(e.note);
                if (!r || r->channel != e.record.channel) continue;
                auto& cached = variant_by_class_[static_cast<std::size_t>(pc)];
                // A class that was cleared between the two locked passes, as by
                // reset_variant_cache, falls back to variant 1.
                if (!cached) cached = 1;
                variant = *cached;
                if (variant < 0 || variant >= VARIANT_COUNT) continue;
                base = tavren_tuning[static_cast<std::size_t>(pc)][variant];
                channel = r->channel;
                r->variant = variant;
                r->cents = base;
            }
            // Without the glides the bend goes out directly.
            if (!run_logged("Retune", "Setting the bend through the glides",
                            [&] { glide_set_now(channel, base + offset); }))
                broadcast([channel, bend = base + offset](MidiOutPort& p) {
                    // Reached only when run_logged reports that setting the bend through the
                    // glides failed.
                    mpe_pitchbend(&p, channel, bend);
                });
            post(UiUpdate{e.note, base, std::nullopt, {}});
            if (keyboard) window->update_key(e.note, base, variant);
        }
    } catch (const std::exception& e) {
        log_error("Orlune", std::string("retune_active_notes_tavren failed: ") + e.what());
    }
}

// Requires the engine lock. Each class without a cached variant gets the allowed variant whose
// table value lies nearest to 0 cents, and ties go to the earlier one in the set: allowed values
// of -20 and +10 pick the +10 variant. A class that appears twice is chosen only once.
void Engine::cache_nearest_variants_locked(const ActiveNotesSnapshot& notes) {
    for (const auto& e : notes) {
        const int pc = e.record.pitch_class;
        auto& cached = variant_by_class_[static_cast<std::size_t>(pc)];
        if (cached) continue;
        const VariantSet allowed = get_allowed_variants(pc, tavren_);
        const auto& row = tavren_tuning[static_cast<std::size_t>(pc)];
        int best = allowed.front();
        for (int v : allowed)
            if (std::abs(row[v]) < std::abs(row[best])) best = v;
        cached = best;
    }
}

// Clears the per-class counts too, unlike the field change in tavren_follow_relay, which keeps
// them.
void Engine::reset_variant_cache() {
    std::lock_guard lk(engine_mutex_);
    variant_by_class_.fill(std::nullopt);
    active_count_by_class_.fill(0);
}

} // namespace orlune
