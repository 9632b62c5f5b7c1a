/*
 * Implements the locked accessors of TuningState: each getter and setter holds the one mutex only
 * for its own read or write, and getters hand back copies, so no caller keeps a reference into
 * guarded fields. The defaults live in reset_locked, which the constructor and reset_to_defaults
 * share, and the global offset is derived from A4 on each read instead of being stored.
 */
#include "tuning/tuning_state.hpp"

#include <cmath>
#include <stdexcept>

#include "core/constants.hpp"
#include "tuning/tuning_tables.hpp"

namespace orlune {

double global_offset_for_a4(double a4_hz) noexcept {
    // The negated comparison also catches NaN, which fails every comparison, and isfinite catches
    // the infinities; any other A4 gives signed cents from the default reference, so an A4 twice
    // the default gives 1200.
    if (!(a4_hz > 0.0) || !std::isfinite(a4_hz)) return 0.0;
    return 1200.0 * std::log2(a4_hz / MIDI_DEFAULT_A4_HZ);
}

TuningState::TuningState() {
    // No lock here: no other thread can reach the object before its constructor returns.
    reset_locked();
}

// Expects the caller to hold mutex_, or to be the constructor; locking inside would deadlock
// reset_to_defaults, since std::mutex is not recursive.
void TuningState::reset_locked() {
    a4_hz_ = MIDI_DEFAULT_A4_HZ;
    prev_global_offset_ = 0.0;
    mode_name_ = std::string(MODE_TAVREN);
    custom_mode_ = false;
    custom_targets_ = JUST_TARGETS;
    analyzed_offsets_.reset();
    analyzed_active_ = false;
    analyzed_filename_.reset();
    loaded_preset_name_.reset();
}

void TuningState::reset_to_defaults() {
    std::lock_guard lk(mutex_);
    reset_locked();
}

double TuningState::get_a4_hz() const {
    std::lock_guard lk(mutex_);
    return a4_hz_;
}

void TuningState::set_a4_hz(double hz) {
    std::lock_guard lk(mutex_);
    // Stored unchecked; a non-positive or non-finite value reads back as a global offset of 0.
    a4_hz_ = hz;
}

double TuningState::get_global_offset_cents() const {
    return global_offset_for_a4(get_a4_hz());
}

double TuningState::get_prev_global_offset() const {
    std::lock_guard lk(mutex_);
    return prev_global_offset_;
}

void TuningState::set_prev_global_offset(double cents) {
    std::lock_guard lk(mutex_);
    prev_global_offset_ = cents;
}

std::string TuningState::get_mode_name() const {
    std::lock_guard lk(mutex_);
    return mode_name_;
}

void TuningState::set_mode_name(std::string name) {
    std::lock_guard lk(mutex_);
    mode_name_ = std::move(name);
}

bool TuningState::is_custom_mode() const {
    std::lock_guard lk(mutex_);
    return custom_mode_;
}

void TuningState::set_custom_mode(bool on) {
    std::lock_guard lk(mutex_);
    custom_mode_ = on;
}

std::array<double, 12> TuningState::get_custom_targets() const {
    std::lock_guard lk(mutex_);
    return custom_targets_;
}

void TuningState::set_custom_targets(std::span<const double> targets) {
    // Checked before locking, so a wrong count throws with the stored targets untouched; the copy
    // then runs under one lock, so a reader sees either all twelve old values or all twelve new
    // ones.
    if (targets.size() != 12)
        throw std::invalid_argument("custom_targets must have exactly 12 values");
    std::lock_guard lk(mutex_);
    for (std::size_t i = 0; i < 12; ++i)
        custom_targets_[i] = targets[i];
}

double TuningState::get_custom_target(int pitch_class) const {
    std::lock_guard lk(mutex_);
    return custom_targets_[static_cast<std::size_t>(pitch_class_of(pitch_class))];
}

void TuningState::set_custom_target(int pitch_class, double cents) {
    std::lock_guard lk(mutex_);
    custom_targets_[static_cast<std::size_t>(pitch_class_of(pitch_class))] = cents;
}

void TuningState::set_analyzed_tuning(std::map<int, double> offsets, std::string filename) {
    std::lock_guard lk(mutex_);
    analyzed_offsets_ = std::move(offsets);
    analyzed_filename_ = std::move(filename);
    analyzed_active_ = true;
}

void TuningState::clear_analyzed_tuning() {
    std::lock_guard lk(mutex_);
    // Only the flag drops: the offsets and file name stay, and their getters keep returning them
    // until set_analyzed_tuning replaces them or a reset clears them.
    analyzed_active_ = false;
}

bool TuningState::is_analyzed_active() const {
    std::lock_guard lk(mutex_);
    return analyzed_active_;
}

std::optional<std::map<int, double>> TuningState::get_analyzed_offsets() const {
    std::lock_guard lk(mutex_);
    return analyzed_offsets_;
}

std::optional<std::string> TuningState::get_analyzed_filename() const {
    std::lock_guard lk(mutex_);
    return analyzed_filename_;
}

void TuningState::set_loaded_preset_name(std::optional<std::string> name) {
    std::lock_guard lk(mutex_);
    loaded_preset_name_ = std::move(name);
}

std::optional<std::string> TuningState::get_loaded_preset_name() const {
    std::lock_guard lk(mutex_);
    return loaded_preset_name_;
}

} // namespace orlune
