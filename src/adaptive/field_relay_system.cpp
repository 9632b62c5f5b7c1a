/*
 * Runs the relay-panel field selector. note_on and note_off record keys, feed the voting system
 * and raise the evaluation or compensation flags, and update drives the timed sequence from those
 * flags. A change is first initiated: the field is preselected, its field relay, Z and SH are
 * energized, and a pending change is recorded. SH_DELAY later it is completed: Pi and the buses
 * switch the field in, and a glide lets the old field go. Every method takes the one mutex;
 * field-change and cache-reset callbacks are gathered in a Notices list during the locked work and
 * delivered after the lock is released.
 */
#include "adaptive/field_relay_system.hpp"

#include <algorithm>
#include <exception>
#include <sstream>

#include "core/log.hpp"
#include "tuning/tuning_tables.hpp"

namespace orlune {
namespace {

constexpr std::string_view TAG = "FieldRelay";

std::string field_label(PitchField f) {
    return "RF" + std::to_string(pitch_field_number(f));
}

// Both fields wired to the note's pitch class, primary first; every octave of a class shares one
// group.
const std::array<PitchField, 2>& r_group_of(int midi_note) {
    return R_GROUPS[static_cast<std::size_t>(pitch_class_of(midi_note))];
}

bool contains(const std::array<PitchField, 3>& fields, PitchField f) {
    return std::find(fields.begin(), fields.end(), f) != fields.end();
}

// Bit index for a field: RF1 is bit 0 and RF12 is bit 11, the layout supporting_fields_locked and
// compensate_locked use.
std::size_t bit_of(PitchField f) {
    return static_cast<std::size_t>(pitch_field_number(f) - 1);
}

// Maps back by enum value: bit 0 gives the field whose value is 1.
PitchField field_of_bit(std::size_t bit) {
    return static_cast<PitchField>(bit + 1);
}

// Key events outside the MIDI range change nothing.
bool valid_key(int midi_note) {
    return midi_note >= 0 && midi_note < 128;
}

} // namespace

// Takes the shorter way round the twelve-field ring: RF1 and RF11 differ by 10 one way and 2 the
// other, so the distance is 2.
int ring_distance(PitchField a, PitchField b) noexcept {
    const int d = std::abs(pitch_field_number(a) - pitch_field_number(b));
    return std::min(d, 12 - d);
}

double field_glide_duration(int ring_distance) noexcept {
    // 10 ms plus 8 ms per step, capped at 50 ms: distance 1 gives 18 ms, 4 gives 42 ms, and 5 or 6
    // hit the cap; distance 0 gives 10 ms.
    return std::min(ring_distance * 8 + 10, 50) / 1000.0;
}

// Callbacks owed by one locked pass, stored together with copies of the callbacks so they can run
// after the mutex is released.
struct FieldRelaySystem::Notices {
    struct Change {
        std::optional<PitchField> old_field;
        PitchField new_field = PitchField::RF1;
        bool reset_cache = false;
        bool notify = false;
    };
    // One update completes at most an evaluation's, a compensation's and a pending change;
    // a fixed list keeps the update free of allocation.
    std::array<Change, 4> changes{};
    std::size_t count = 0;
    FieldChangeListener listener;
    CacheResetHook reset;

    void add(const Change& change) {
        // A fifth entry is dropped silently, so the fixed array bounds how many changes one pass
        // can report.
        if (count < changes.size()) changes[count++] = change;
    }
};

FieldRelaySystem::FieldRelaySystem(Options options) : FieldRelaySystem(nullptr, nullptr, options) {
    // The delegated constructor resolves the clock first, so the collaborators built here share
    // clock_ with the relay system.
    if (options.with_harmony_analyzer) analyzer_ = std::make_unique<TavrenHarmonyAnalyzer>(*clock_);
    if (options.with_field_voting) voting_ = std::make_unique<TavrenFieldVotingSystem>(*clock_);
}

FieldRelaySystem::FieldRelaySystem(std::unique_ptr<TavrenHarmonyAnalyzer> analyzer,
                                   std::unique_ptr<TavrenFieldVotingSystem> voting, Options options)
    : clock_(options.clock ? options.clock : &steady_clock_instance()), tavren_(options.tavren),
      analyzer_(std::move(analyzer)), voting_(std::move(voting)) {
    // No relay sequence runs for the initial field; none leaves the automat fieldless until the
    // first change completes.
    s_.active_field = options.initial_field;
}

// ---- key events ----------------------------------------------------------------------------

std::optional<PitchField> FieldRelaySystem::note_on(int midi_note, double t) {
    std::lock_guard lock(mutex_);
    // An invalid key still reports the field, keeping the return contract.
    if (!valid_key(midi_note)) return s_.active_field;
    auto& th = s_.relay(Relay::TH);
    // TH follows the latest press; note_off drops it again on any release.
    th.energized = true;
    th.activation_time = t;
    s_.active_keys.set(static_cast<std::size_t>(midi_note));
    if (voting_) {
        std::array<PitchField, 2> fields{};
        std::size_t count = 0;
        // Under a tonic lock, only the key's wired fields inside the lock get its vote, and a key
        // whose two fields both lie outside casts none. Without a lock both fields vote, whatever
        // tavren's tonic is.
        for (PitchField f : r_group_of(midi_note))
            if (!s_.tonic_lock || !s_.allowed_fields || contains(*s_.allowed_fields, f))
                fields[count++] = f;
        if (count > 0) voting_->note_on(midi_note, VOTE_VELOCITY, std::span(fields.data(), count));
    }
    // The press restarts the SM window and asks for an evaluation; a compensation check pending
    // from an earlier release is dropped.
    s_.last_note_time = t;
    s_.needs_field_evaluation = true;
    s_.needs_compensation_check = false;
    return s_.active_field;
}

std::optional<PitchField> FieldRelaySystem::note_on(int midi_note) {
    return note_on(midi_note, clock_->now());
}

void FieldRelaySystem::note_off(int midi_note, double t) {
    std::lock_guard lock(mutex_);
    if (!valid_key(midi_note)) return;
    // The key leaves both the set and the voting system's per-note entry.
    s_.active_keys.reset(static_cast<std::size_t>(midi_note));
    if (voting_) voting_->note_off(midi_note);
    // The release also restarts the SM window and starts the grace period in update_locked and the
    // release gate in evaluate_locked.
    s_.last_note_time = t;
    s_.last_note_off_time = t;
    // TH drops on any key-up, even with other keys still down; SM drops only when none remain.
    s_.relay(Relay::TH).energized = false;
    if (s_.active_keys.none()) s_.relay(Relay::SM).energized = false;
    // Compensation runs on a later update, and only while an evaluation is outstanding.
    s_.needs_compensation_check = true;
}

// ---- the timed sequence --------------------------------------------------------------------

void FieldRelaySystem::update(double t) {
    // Locked work and delivery are split so a listener may call back into the system without
    // deadlocking on mutex_.
    Notices notices;
    {
        std::lock_guard lock(mutex_);
        update_locked(t, notices);
    }
    deliver(notices);
}

void FieldRelaySystem::update_locked(double t, Notices& notices) {
    auto& z = s_.relay(Relay::Z);
    // Z drops Z_LOCK_TIME after its activation time, which complete_change_locked restarts at
    // switch-in.
    if (z.energized && t - z.activation_time >= Z_LOCK_TIME) z.energized = false;

    // While keys are down, the analyzer overrides Z and Py on every update, so its verdict can
    // re-energize Z after the timeout above.
    if (analyzer_ && s_.active_keys.any()) {
        const auto context = analyzer_->analyze_current_harmony(s_.active_keys);
        z.energized = analyzer_->z_relay_energized();
        s_.relay(Relay::Py).energized = analyzer_->py_relay_energized();
        if (voting_) voting_->set_harmonic_context(context);
    }

    // With no key down and the last key-up under GRACE_PERIOD ago, nothing else runs: key-up at
    // 1.0 s and an update at 1.2 s returns here.
    if (s_.active_keys.none() && s_.last_note_off_time && t - *s_.last_note_off_time < GRACE_PERIOD)
        return;
    // Z is read after the analyzer's verdict, so a harmonic Z blocks switching just as one set by
    // a change does.
    const bool z_locked = z.energized;
    // Pending changes, compensation and glide ends wait for an outstanding evaluation, that
    // is from a note-on until the SM window has been evaluated.
    if (!s_.needs_field_evaluation) return;

    // Evaluation waits SM_HOLD_TIME after the last press or release: with the last event at 2.0 s,
    // an update at 2.25 s skips it and one at 2.3 s runs it.
    if (s_.active_keys.any() && t - s_.last_note_time >= SM_HOLD_TIME)
        if (!evaluate_locked(t, z_locked, notices)) return;
    // A false return from either step ends this pass before the pending change and glide are
    // handled.
    if (!compensate_locked(t, notices)) return;

    // Switch-in after SH_DELAY: a change initiated at 3.00 s completes on the first update at or
    // after 3.05 s.
    if (s_.pending_change && t - s_.pending_change->initiated >= SH_DELAY) {
        const PitchField field = s_.pending_change->field;
        s_.pending_change.reset();
        complete_change_locked(field, t, notices);
    }

    auto& glide = s_.glide;
    // At glide end the old field's relay and hold both drop, and the whole glide resets to
    // inactive.
    if (glide.active && t - glide.start >= glide.duration) {
        if (glide.from_field) {
            auto& from = s_.field_relay(*glide.from_field);
            from.energized = false;
            from.hold_active = false;
        }
        glide = {};
    }
}

bool FieldRelaySystem::evaluate_locked(double t, bool z_locked, Notices& notices) {
    // The flag is cleared first, so each note-on gets at most one evaluation, whatever the
    // outcome.
    s_.needs_field_evaluation = false;
    // A single key chooses no field and ends the pass.
    if (s_.active_keys.count() < 2) return false;
    // A change already under way is left to complete, and the pass continues.
    if (s_.pending_change) return true;

    std::optional<PitchField> best;
    if (voting_) {
        std::optional<std::span<const PitchField>> allowed;
        if (s_.allowed_fields) allowed = std::span<const PitchField>(*s_.allowed_fields);
        best = voting_->evaluate_field_change(allowed, s_.active_field);
    }
    // With voting present but no recommendation, the automat stays on its field. The plain count
    // in fallback_selection_locked decides only when there is no active field or no voting system.
    if (!best) best = voting_ ? s_.active_field : std::nullopt;
    if (!best) best = fallback_selection_locked();
    if (*best == s_.active_field) return true;

    // Preselection is recorded even when the Z lock below blocks the change.
    s_.preselected_field = best;
    if (z_locked) return false;

    bool safe = true;
    if (analyzer_) {
        const auto context = analyzer_->analyze_current_harmony(s_.active_keys);
        const bool permitted = analyzer_->should_allow_field_change(*best, context);
        std::string reasons;
        // The gate collects reasons: more than GATE_MAX_KEYS keys, or a key-up no more than
        // GATE_RELEASE_TIME ago. A key-up at 5.00 s and an evaluation at 5.08 s gives the second
        // reason; exactly 0.1 s still blocks.
        if (s_.active_keys.count() > GATE_MAX_KEYS) reasons = "for_mange_notar";
        if (s_.last_note_off_time && !(t - *s_.last_note_off_time > GATE_RELEASE_TIME))
            reasons += std::string(reasons.empty() ? "" : ", ") + "grace_period";
        // Without an analyzer, safe stays true.
        safe = permitted && reasons.empty();
        if (!safe) log_warning(TAG, "RELAY-GATING BLOKKERT (" + reasons + ")");
    }
    // Without the voting system the plain count decides and the gate is only reported.
    if (!voting_ || safe)
        initiate_change_locked(*best, t, notices);
    else
        log_warning(TAG, "FELTBYTTE BLOKKERT: Harmonisk utrygt - " + field_label(*best));
    return true;
}

bool FieldRelaySystem::compensate_locked(double t, Notices& notices) {
    // With no request, no active field or no keys down there is nothing to compensate, and the
    // pass carries on.
    if (!s_.needs_compensation_check || !s_.active_field || s_.active_keys.none()) return true;
    // A Z lock cancels the request outright and ends the pass; only the next key-up asks again.
    if (s_.relay(Relay::Z).energized) {
        s_.needs_compensation_check = false;
        return false;
    }
    // Candidates are the fields wired to any held key, narrowed to the lock's fields or the engine
    // tonic's fields.
    std::bitset<12> candidates = supporting_fields_locked();
    if (const auto restriction = restriction_locked()) {
        std::bitset<12> allowed;
        for (PitchField f : *restriction)
            allowed.set(bit_of(f));
        candidates &= allowed;
    }
    // The active field lost all support: move to the nearest field that has some, the lower
    // field number winning a tie.
    if (candidates.any() && !candidates[bit_of(*s_.active_field)]) {
        std::optional<PitchField> nearest;
        for (std::size_t b = 0; b < 12; ++b) {
            if (!candidates[b]) continue;
            const PitchField f = field_of_bit(b);
            // The strict comparison keeps the earlier, lower field: from RF1 with candidates RF3
            // and RF11, both two steps away, RF3 wins.
            if (!nearest ||
                ring_distance(f, *s_.active_field) < ring_distance(*nearest, *s_.active_field))
                nearest = f;
        }
        initiate_change_locked(*nearest, t, notices);
    }
    s_.needs_compensation_check = false;
    return true;
}

void FieldRelaySystem::initiate_change_locked(PitchField field, double t, Notices& notices) {
    // With no active field there is nothing to switch away from, so the field completes at once,
    // without SH delay or Z.
    if (!s_.active_field) {
        complete_change_locked(field, t, notices);
        return;
    }
    s_.preselected_field = field;
    // The target's field relay, Z and SH energize together. Z then holds off evaluation and
    // compensation until it times out.
    for (RelayState* r : {&s_.field_relay(field), &s_.relay(Relay::Z), &s_.relay(Relay::SH)}) {
        r->energized = true;
        r->activation_time = t;
    }
    // update_locked completes this after SH_DELAY; set_tonic_lock may cancel it first.
    s_.pending_change = FieldRelayState::PendingChange{field, t};
}

void FieldRelaySystem::complete_change_locked(PitchField field, double t, Notices& notices) {
    const auto old_field = s_.active_field;
    auto& pi = s_.relay(Relay::Pi);
    pi.energized = true;
    pi.activation_time = t;
    // Restarting Z's time here holds the Z lock for Z_LOCK_TIME after switch-in, not after
    // initiation.
    s_.relay(Relay::Z).activation_time = t;
    s_.l_bus = true;
    s_.o_bus = true;

    // A glide starts only for a real change between two fields; a first field or the same field
    // switches in without one.
    if (old_field && *old_field != field) {
        // A glide still running from an earlier change lets its old field go now.
        if (s_.glide.active && s_.glide.from_field && *s_.glide.from_field != field) {
            auto& earlier = s_.field_relay(*s_.glide.from_field);
            earlier.energized = false;
            earlier.hold_active = false;
        }
        // The glide runs over the ring distance, so RF1 to RF2, one step, takes 18 ms. The old
        // field stays energized until update_locked ends the glide.
        s_.glide = {true, t, field_glide_duration(ring_distance(*old_field, field)), old_field,
                    field};
    }
    s_.active_field = field;
    s_.field_relay(field).hold_active = true;
    s_.relay(Relay::SH).energized = false;

    // The cache reset is owed on every completion, the listener only when the field differs; both
    // callbacks are copied under the lock.
    notices.add({old_field, field, true, old_field != field});
    notices.listener = on_field_change_;
    notices.reset = on_variant_cache_reset_;
}

void FieldRelaySystem::deliver(Notices& notices) const {
    for (std::size_t i = 0; i < notices.count; ++i) {
        const auto& change = notices.changes[i];
        try {
            // For each change the reset hook runs before the listener.
            if (change.reset_cache && notices.reset) notices.reset();
            if (change.notify && notices.listener)
                notices.listener(change.old_field, change.new_field);
        } catch (const std::exception& e) {
            log_error(TAG, std::string("Field-change callback failed: ") + e.what());
        } catch (...) {
            log_error(TAG, "Field-change callback failed");
        }
    }
}

// ---- field choice --------------------------------------------------------------------------

std::bitset<12> FieldRelaySystem::supporting_fields_locked() const {
    // ORs both wired fields of every held key: C and G held give RF1, RF9, RF2 and RF12, which are
    // bits 0, 8, 1 and 11.
    std::bitset<12> fields;
    for (std::size_t key = 0; key < s_.active_keys.size(); ++key)
        if (s_.active_keys[key])
            for (PitchField f : r_group_of(static_cast<int>(key)))
                fields.set(bit_of(f));
    return fields;
}

std::optional<std::array<PitchField, 3>> FieldRelaySystem::restriction_locked() const {
    // An explicit lock outranks the engine's tonic.
    if (s_.tonic_lock && s_.allowed_fields) return s_.allowed_fields;
    // Without tavren, or with no tonic set, the choice is unrestricted.
    if (tavren_)
        if (const auto tonic = tavren_->tonic()) return tonic_to_fields(*tonic);
    return std::nullopt;
}

PitchField FieldRelaySystem::fallback_selection_locked() const {
    const std::bitset<12> all = supporting_fields_locked();
    const auto allowed = restriction_locked();
    // Ascending field order, as the supporting fields come.
    std::array<PitchField, 12> filtered{};
    std::size_t filtered_count = 0;
    for (std::size_t b = 0; b < 12; ++b)
        if (all[b] && (!allowed || contains(*allowed, field_of_bit(b))))
            filtered[filtered_count++] = field_of_bit(b);

    // Counts held keys wired to f in either slot, so octaves of one class count separately.
    auto support = [&](PitchField f) {
        long n = 0;
        for (std::size_t key = 0; key < s_.active_keys.size(); ++key) {
            if (!s_.active_keys[key]) continue;
            const auto& group = r_group_of(static_cast<int>(key));
            if (group[0] == f || group[1] == f) ++n;
        }
        return n;
    };
    // When the restriction excludes every supporting field, the most-supported allowed field is
    // taken, or else the first allowed field.
    if (allowed && filtered_count == 0) {
        std::optional<PitchField> best;
        long best_support = 0;
        for (PitchField f : *allowed)
            if (support(f) > best_support) {
                best = f;
                best_support = support(f);
            }
        return best ? *best : allowed->front();
    }
    // No keys and no restriction gives RF1.
    if (filtered_count == 0) return PitchField::RF1;

    long top = 0;
    for (std::size_t i = 0; i < filtered_count; ++i)
        top = std::max(top, support(filtered[i]));
    // Leaders are the filtered fields with the top count. C4 and E4 held support RF1 twice and RF5
    // and RF9 once each, so RF1 alone leads.
    std::bitset<12> leaders;
    for (std::size_t i = 0; i < filtered_count; ++i)
        if (support(filtered[i]) == top) leaders.set(bit_of(filtered[i]));
    // Keys in ascending order: the lowest key whose primary field leads decides; otherwise the
    // lowest leading field.
    for (std::size_t key = 0; key < s_.active_keys.size(); ++key)
        if (s_.active_keys[key]) {
            // D and A held, D the lower key, give RF3, RF12, RF4 and RF1 one key each. All four
            // lead, and D's primary RF3 is taken.
            const PitchField primary = r_group_of(static_cast<int>(key))[0];
            if (leaders[bit_of(primary)]) return primary;
        }
    for (std::size_t b = 0; b < 12; ++b)
        if (leaders[b]) return field_of_bit(b);
    return filtered[0];
}

// ---- queries and settings ------------------------------------------------------------------

std::optional<PitchField> FieldRelaySystem::get_active_field() const {
    std::lock_guard lock(mutex_);
    return s_.active_field;
}

std::optional<PitchField> FieldRelaySystem::set_active_field_directly(PitchField field,
                                                                      bool notify) {
    Notices notices;
    std::optional<PitchField> previous;
    {
        std::lock_guard lock(mutex_);
        previous = s_.active_field;
        // Only the field changes: no relays, glide, pending change or cache reset are touched.
        s_.active_field = field;
        if (notify) {
            // The listener hears this call even when field equals the previous one, unlike a
            // completed change.
            notices.add({previous, field, false, true});
            notices.listener = on_field_change_;
        }
    }
    deliver(notices);
    return previous;
}

std::string FieldRelaySystem::get_field_name(PitchField field) const {
    return std::string(pitch_field_display_name(field));
}

FieldRelaySystem::AllowedVariantSets FieldRelaySystem::get_allowed_variants_from_field() const {
    AllowedVariantSets sets{};
    std::lock_guard lock(mutex_);
    if (!s_.active_field) return sets;
    const PitchFieldRecord& record = pitch_field_record(*s_.active_field);
    // Inverts the record's per-class variant lists into one class set per variant; every listed
    // variant must lie below VARIANT_COUNT.
    for (std::size_t pc = 0; pc < 12; ++pc)
        for (int v : record.allowed_variants[pc])
            sets[static_cast<std::size_t>(v)].set(pc);
    return sets;
}

ClassSet FieldRelaySystem::get_active_pitch_classes() const {
    ClassSet classes;
    std::lock_guard lock(mutex_);
    for (std::size_t key = 0; key < s_.active_keys.size(); ++key)
        if (s_.active_keys[key])
            classes.set(static_cast<std::size_t>(pitch_class_of(static_cast<int>(key))));
    return classes;
}

bool FieldRelaySystem::set_tonic_lock(int tonic) {
    // Validated before locking, so an invalid tonic leaves the lock and state untouched.
    const auto fields = tonic_to_fields(tonic);
    if (!fields) {
        log_warning(TAG, " TONIC-LOCK: Ugyldig tonic '" + std::to_string(tonic) + "'");
        return false;
    }
    std::lock_guard lock(mutex_);
    s_.tonic_lock = true;
    s_.allowed_fields = *fields;
    // An active field that is missing or outside the lock jumps straight to the tonic's first
    // field.
    if (!s_.active_field || !contains(*s_.allowed_fields, *s_.active_field))
        s_.active_field = (*fields)[0];
    // A change set in motion before the lock must not carry the automat outside it.
    if (s_.pending_change && !contains(*s_.allowed_fields, s_.pending_change->field)) {
        // The target's relay drops unless it is the field now active. Z is left to time out.
        if (s_.pending_change->field != s_.active_field)
            s_.field_relay(s_.pending_change->field).energized = false;
        s_.pending_change.reset();
        s_.preselected_field.reset();
        s_.relay(Relay::SH).energized = false;
    }
    return true;
}

void FieldRelaySystem::clear_tonic_lock() {
    std::lock_guard lock(mutex_);
    if (s_.tonic_lock)
        log_info(TAG, "TONIC-LOCK DEAKTIVERT - Full automatisk feltval (alle 12 felt)");
    s_.tonic_lock = false;
    // Dropping allowed_fields lets the engine's tonic in restriction_locked apply again to
    // compensation and fallback.
    s_.allowed_fields.reset();
}

void FieldRelaySystem::set_on_field_change(FieldChangeListener listener) {
    std::lock_guard lock(mutex_);
    on_field_change_ = std::move(listener);
}

void FieldRelaySystem::set_on_variant_cache_reset(CacheResetHook hook) {
    std::lock_guard lock(mutex_);
    on_variant_cache_reset_ = std::move(hook);
}

FieldRelayState FieldRelaySystem::state() const {
    std::lock_guard lock(mutex_);
    // A copy taken under the lock, so all fields agree at one instant.
    return s_;
}

bool FieldRelaySystem::is_quiescent() const {
    std::lock_guard lock(mutex_);
    return s_.active_keys.none() && !s_.relay(Relay::Z).energized && !s_.needs_field_evaluation;
}

std::string FieldRelaySystem::to_string() const {
    std::lock_guard lock(mutex_);
    std::ostringstream out;
    out << "FieldRelaySystem(felt: "
        << (s_.active_field ? pitch_field_display_name(*s_.active_field) : "ingen")
        << ", tangentar nede: " << s_.active_keys.count() << ", relé:";
    bool any = false;
    // Only these four relays are listed; field relays, Z and Py are not.
    for (auto [relay, name] : {std::pair{Relay::TH, "TH"}, std::pair{Relay::SM, "SM"},
                               std::pair{Relay::SH, "SH"}, std::pair{Relay::Pi, "Pi"}})
        if (s_.relay(relay).energized) {
            out << " " << name;
            any = true;
        }
    if (!any) out << " ingen";
    out << ", førevalt: " << (s_.preselected_field ? field_label(*s_.preselected_field) : "ingen")
        << ")";
    return out.str();
}

} // namespace orlune
