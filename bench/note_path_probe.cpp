// Counts what one note-on and one note-off cost the engine in every mode: heap allocations
// (operator new replaced) and mutex locks (pthread_mutex_lock interposed; the program exports
// its symbols, so the standard library's own locks are counted too). Three keys are held and
// each key is played once before counting, so first-use costs stay out. Prints a table.
#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <new>

#include "engine/engine.hpp"
#include "midi/memory_backend.hpp"

namespace {
// Set only around the single timed note-on and the single timed note-off in main, so engine
// set-up, warm-up and printing stay out of both counts.
std::atomic<bool> counting{false};
std::atomic<long> allocations{0};
std::atomic<long> locks{0};
} // namespace

// Every global allocation goes to malloc; a zero size is raised to one byte, so that a size-0
// request still returns a distinct non-null pointer as operator new must.
void* operator new(std::size_t size) {
    if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1);
    return std::malloc(size ? size : 1);
}
// The array forms forward to the scalar ones, so each new[] is counted exactly once.
void* operator new[](std::size_t size) {
    return operator new(size);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
    return operator new(size, tag);
}
// Every delete form uses free, to match the malloc inside the replaced operator new.
void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}

// The real function is looked up once with RTLD_NEXT, on the first call, and kept in a
// function-local static. The count is taken before the real lock runs, so a lock that has to wait
// still counts as one.
extern "C" int pthread_mutex_lock(pthread_mutex_t* m) {
    using Lock = int (*)(pthread_mutex_t*);
    static Lock real = reinterpret_cast<Lock>(dlsym(RTLD_NEXT, "pthread_mutex_lock"));
    if (counting.load(std::memory_order_relaxed)) locks.fetch_add(1);
    return real(m);
}

using namespace orlune;

int main() {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("orlune-probe-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    // A printed label paired with a callback that puts a freshly built engine into that mode.
    struct Mode {
        const char* name;
        std::function<void(Engine&)> enter;
    };
    const Mode modes[] = {
        {"temperament, tonic D",
         [](Engine& e) {
             e.select_temperament("Werckmeister III (1691)", nullptr);
             e.set_current_tonic(2);
         }},
        {"world tuning",
         [](Engine& e) { e.select_world_temperament("1/4-komma Meantone (1500-tal)", nullptr); }},
        {"Tavren, no tonic", [](Engine& e) { e.activate_tavren_auto(nullptr); }},
        {"Tavren, tonic D",
         [](Engine& e) {
             e.activate_tavren_auto(nullptr);
             e.set_current_tonic(2);
             e.on_tonic_changed_with_pitch_field_update("D", nullptr);
         }},
        {"mild consonance", [](Engine& e) { e.activate_mild_consonance(nullptr); }},
        {"strict consonance", [](Engine& e) { e.activate_strict_consonance(nullptr); }},
    };
    std::printf("%-22s %14s %14s %12s %12s\n", "mode", "allocs note-on", "allocs note-off",
                "locks on", "locks off");
    // Each mode gets its own backend and engine, so no state from one mode reaches the next; all
    // of them share the same data folder.
    for (const Mode& mode : modes) {
        auto backend = std::make_shared<MemoryMidiBackend>();
        backend->add_output("synth");
        backend->set_recording(false);
        EngineConfig config;
        config.data_dir = dir;
        config.backend = backend;
        config.start_glide_ticker = false;
        Engine engine(config);
        engine.apply_saved_settings();
        engine.create_relay_system();
        engine.restore_last_mode(nullptr);
        engine.ports().connect_output("synth");
        mode.enter(engine);
        // These three keys stay held through the counted note, so it sounds inside a chord.
        for (int key : {48, 55, 64})
            engine.handle_message(MidiMessage::note_on(1, key, 100), "kbd", 1);
        const int key = 67;
        engine.handle_message(MidiMessage::note_on(1, key, 100), "kbd", 1);
        engine.handle_message(MidiMessage::note_off(1, key, 0), "kbd", 1);

        // Both counters are zeroed before the flag is raised, so nothing counted during warm-up
        // remains.
        allocations = 0;
        locks = 0;
        counting = true;
        engine.handle_message(MidiMessage::note_on(1, key, 100), "kbd", 1);
        counting = false;
        // exchange reads the note-on counts and zeroes them in one step, so the note-off counts
        // start from zero without a separate store.
        const long on_allocs = allocations.exchange(0), on_locks = locks.exchange(0);
        counting = true;
        engine.handle_message(MidiMessage::note_off(1, key, 0), "kbd", 1);
        counting = false;
        std::printf("%-22s %14ld %14ld %12ld %12ld\n", mode.name, on_allocs, allocations.load(),
                    on_locks, locks.load());
        // The engine is shut down here, before it leaves scope at the end of the loop body.
        engine.shutdown();
    }
    // The folder is removed only after the loop, because every mode's engine uses it.
    std::filesystem::remove_all(dir);
    return 0;
}
