// The Tavren automat's field selector, modelled on an electromechanical relay panel. It watches
// which keys are down and decides which of the twelve pitch fields is active. A change runs
// through a fixed sequence: keys pressed (TH), the chord rests for the SM window, a new field
// is preselected, the SH delay runs, and the field is switched in (Pi, L/O buses) while the
// old one falls away after a short glide. The harmony analyzer (Z and Py relays, permission)
// and the voting system (field energies, recommendation) refine the choice when present;
// without them a plain count of supporting fields decides. A tonic lock keeps the choice to
// the tonic's three fields.
//
// Time is an argument: note_on, note_off and update take monotonic seconds from the caller.
// The collaborators read the clock given in the options, which must be the same clock.
//
// The tonic it follows without a lock is read from the engine's TavrenState given in the
// options. Key events and updates allocate nothing: keys, classes and fields are fixed sets.
//
// Thread rule: any thread. One mutex guards the whole state; the field-change listener and
// the variant-cache reset hook run after it is released, so they may call back in.
#pragma once

#include <array>
#include <bitset>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "adaptive/field_voting.hpp"
#include "adaptive/harmony_analyzer.hpp"
#include "core/clock.hpp"
#include "tuning/tavren_tables.hpp"

namespace orlune {

struct RelayState {
    bool energized = false;
    bool hold_active = false;
    double activation_time = 0.0; // seconds
};

// Every pitch class is wired to two fields; the first is its primary field. Index = class.
inline constexpr std::array<std::array<PitchField, 2>, 12> R_GROUPS = {{
    {PitchField::RF1, PitchField::RF9},   // C
    {PitchField::RF7, PitchField::RF8},   // C#
    {PitchField::RF3, PitchField::RF12},  // D
    {PitchField::RF10, PitchField::RF7},  // D#
    {PitchField::RF5, PitchField::RF1},   // E
    {PitchField::RF12, PitchField::RF10}, // F
    {PitchField::RF7, PitchField::RF11},  // F#
    {PitchField::RF2, PitchField::RF12},  // G
    {PitchField::RF9, PitchField::RF5},   // G#
    {PitchField::RF4, PitchField::RF1},   // A
    {PitchField::RF11, PitchField::RF10}, // A#
    {PitchField::RF6, PitchField::RF2},   // B
}};

// Steps around the circle of fifths between two fields, 0 to 6.
int ring_distance(PitchField a, PitchField b) noexcept;

// The switch-over glide for a field change over the given ring distance: 18 ms for
// neighbours, 8 ms more per step, at most 50 ms. In seconds.
double field_glide_duration(int ring_distance) noexcept;

enum class Relay { TH, SM, SH, Pi, TA, TG, Z, Py };

// The whole state of the automat, as returned for inspection.
struct FieldRelayState {
    struct PendingChange {
        PitchField field;
        double initiated; // seconds
    };
    struct Glide {
        bool active = false;
        double start = 0.0;
        double duration = 0.0; // seconds
        std::optional<PitchField> from_field, to_field;
    };

    std::array<RelayState, 12> field_relays{}; // index = field number - 1
    std::array<RelayState, 8> relays{};        // index = Relay
    bool l_bus = false, o_bus = false;
    std::optional<PitchField> active_field, preselected_field;
    bool tonic_lock = false;
    std::optional<std::array<PitchField, 3>> allowed_fields; // the tonic's three, when locked
    KeySet active_keys;                                      // MIDI notes whose keys are down
    double last_note_time = 0.0;
    std::optional<double> last_note_off_time; // none until a key is released
    bool needs_field_evaluation = false;
    bool needs_compensation_check = false;
    std::optional<PendingChange> pending_change;
    Glide glide;

    const RelayState& relay(Relay r) const { return relays[static_cast<std::size_t>(r)]; }
    RelayState& relay(Relay r) { return relays[static_cast<std::size_t>(r)]; }
    const RelayState& field_relay(PitchField f) const {
        return field_relays[static_cast<std::size_t>(pitch_field_number(f) - 1)];
    }
    RelayState& field_relay(PitchField f) {
        return field_relays[static_cast<std::size_t>(pitch_field_number(f) - 1)];
    }
};

struct FieldRelayOptions {
    const Clock* clock = nullptr; // the steady clock when null
    bool with_harmony_analyzer = true;
    bool with_field_voting = true;
    std::optional<PitchField> initial_field; // none: no active field until one is chosen
    // The engine's automat state, whose tonic restricts the choice when no lock is set; must
    // outlive the relay system. Null: no tonic.
    const TavrenState* tavren = nullptr;
};

class FieldRelaySystem {
public:
    static constexpr double SH_DELAY = 0.05;         // preselection to switch-in
    static constexpr double SM_HOLD_TIME = 0.3;      // the chord must rest this long
    static constexpr double Z_LOCK_TIME = 0.12;      // a Z set by a field change drops after this
    static constexpr double GRACE_PERIOD = 0.3;      // quiet time after the last key-up
    static constexpr double GATE_RELEASE_TIME = 0.1; // no switch this soon after a key-up
    static constexpr std::size_t GATE_MAX_KEYS = 16;
    static constexpr int VOTE_VELOCITY = 80; // every key votes alike, whatever its velocity

    using FieldChangeListener =
        std::function<void(std::optional<PitchField> old_field, PitchField new_field)>;
    using CacheResetHook = std::function<void()>;
    using AllowedVariantSets = std::array<ClassSet, VARIANT_COUNT>; // Sm, Z, Sh; bit = class

    using Options = FieldRelayOptions;

    explicit FieldRelaySystem(Options options = {});
    // With collaborators built by the caller; either may be null. The clock must be theirs.
    FieldRelaySystem(std::unique_ptr<TavrenHarmonyAnalyzer> analyzer,
                     std::unique_ptr<TavrenFieldVotingSystem> voting, Options options = {});
    FieldRelaySystem(const FieldRelaySystem&) = delete;
    FieldRelaySystem& operator=(const FieldRelaySystem&) = delete;

    // A key went down at t; returns the active field, which this call never changes. Keys
    // outside 0..127 are ignored.
    std::optional<PitchField> note_on(int midi_note, double t);
    std::optional<PitchField> note_on(int midi_note); // at the clock's present
    void note_off(int midi_note, double t);
    // Advances the automat to t: relay timeouts, harmony, evaluation once the chord has
    // rested, compensation after a key-up, completion of a pending change, glide end.
    void update(double t);

    std::optional<PitchField> get_active_field() const;
    // Sets the active field without a relay sequence or cache reset (start-up, tonic change)
    // and returns the previous one; with notify, the listener hears (previous, field).
    std::optional<PitchField> set_active_field_directly(PitchField field, bool notify = true);
    // The display name ("C-dur / A-moll" for RF1, ...).
    std::string get_field_name(PitchField field) const;
    // Pitch classes whose variant 0 (Sm), 1 (Z) and 2 (Sh) the active field allows; all empty
    // without an active field.
    AllowedVariantSets get_allowed_variants_from_field() const;
    // Pitch classes of the keys that are down.
    ClassSet get_active_pitch_classes() const;

    // Restricts the choice to the tonic's three fields and moves the active field into them
    // at once (no relay sequence, listener or cache reset). False, with a warning, for a class
    // outside 0..11; the lock then stays as it was.
    bool set_tonic_lock(int tonic);
    void clear_tonic_lock();

    // The listener hears every completed change (old, new) with old != new.
    void set_on_field_change(FieldChangeListener listener);
    // Runs on every completed change, before the listener; the engine installs its reset of
    // the per-class variant cache.
    void set_on_variant_cache_reset(CacheResetHook hook);

    FieldRelayState state() const;
    // True while update() can change nothing until the next key event: no key down, Z not
    // energized, no evaluation outstanding. The timing thread sleeps then.
    bool is_quiescent() const;
    // Active field, number of keys down, energized relays among TH, SM, SH and Pi, and the
    // preselected field.
    std::string to_string() const;

private:
    struct Notices; // callbacks owed once the mutex is released

    void update_locked(double t, Notices& notices);
    // The SM-window evaluation and the compensation after a key-up; false ends the update.
    bool evaluate_locked(double t, bool z_locked, Notices& notices);
    bool compensate_locked(double t, Notices& notices);
    void initiate_change_locked(PitchField field, double t, Notices& notices);
    void complete_change_locked(PitchField field, double t, Notices& notices);
    PitchField fallback_selection_locked() const;
    // The allowed fields, or with no lock the engine's tonic's three fields, or none.
    std::optional<std::array<PitchField, 3>> restriction_locked() const;
    // Bit = field number - 1.
    std::bitset<12> supporting_fields_locked() const;
    void deliver(Notices& notices) const;

    const Clock* clock_;
    const TavrenState* tavren_;
    std::unique_ptr<TavrenHarmonyAnalyzer> analyzer_;
    std::unique_ptr<TavrenFieldVotingSystem> voting_;
    mutable std::mutex mutex_;
    FieldRelayState s_;
    FieldChangeListener on_field_change_;
    CacheResetHook on_variant_cache_reset_;
};

} // namespace orlune
