// The four glide and bass settings the window changes, and their saving.
#include "core/log.hpp"
#include "engine/engine.hpp"

namespace orlune {

// Rewrites the cached last-tuning record with one setting changed; without a cached record
// nothing is written (a first run saves nothing until a mode is chosen).
void Engine::save_settings_change(const LastTuningSave& changes) {
    auto cached = prefs_.get_cached_last_tuning();
    if (!cached) return;
    LastTuningSave save = tuning_of(*cached);
    save.glide_enabled = changes.glide_enabled.value_or(cached->glide_enabled_or_default());
    save.glide_time = changes.glide_time.value_or(cached->glide_time_or_default());
    save.lock_lowest_bass =
        changes.lock_lowest_bass.value_or(cached->lock_lowest_bass_or_default());
    save.snap_back_enabled = changes.snap_back_enabled.value_or(cached->snap_back_or_default());
    prefs_.save_last_tuning(save);
}

void Engine::toggle_glide_and_save(bool enabled) {
    glide_enabled_.store(enabled);
    LastTuningSave change;
    change.glide_enabled = enabled;
    save_settings_change(change);
}

void Engine::update_glide_time_and_save(double ms) {
    glide_time_ms_.store(ms);
    if (GlideManager* glide = glide_mgr_ptr_.load()) glide->set_time(ms);
    LastTuningSave change;
    change.glide_time = ms / 1000.0;
    save_settings_change(change);
}

void Engine::set_snap_back_and_save(bool enabled) {
    snap_back_enabled_.store(enabled);
    LastTuningSave change;
    change.snap_back_enabled = enabled;
    save_settings_change(change);
}

void Engine::toggle_lock_bass_and_save(bool enabled) {
    lock_lowest_bass_.store(enabled);
    LastTuningSave change;
    change.lock_lowest_bass = enabled;
    save_settings_change(change);
}

} // namespace orlune
