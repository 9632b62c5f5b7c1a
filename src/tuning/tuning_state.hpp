// The stored tuning settings shared by the engine's operations: reference A4, active mode name,
// custom-target flag and targets, the analysed tuning and the loaded preset name. Values only;
// it sends and saves nothing. Thread rule: any thread (one lock guards every field).
#pragma once

#include <array>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>

namespace orlune {

class TuningState {
public:
    TuningState();

    double get_a4_hz() const;
    void set_a4_hz(double hz);
    // 1200 * log2(A4 / 440); 0.0 when that cannot be computed.
    double get_global_offset_cents() const;
    double get_prev_global_offset() const;
    void set_prev_global_offset(double cents);

    std::string get_mode_name() const;
    void set_mode_name(std::string name);
    bool is_custom_mode() const;
    void set_custom_mode(bool on);

    std::array<double, 12> get_custom_targets() const;
    // Throws std::invalid_argument("custom_targets must have exactly 12 values") otherwise.
    void set_custom_targets(std::span<const double> targets);
    double get_custom_target(int pitch_class) const;
    void set_custom_target(int pitch_class, double cents);

    void set_analyzed_tuning(std::map<int, double> offsets, std::string filename);
    void clear_analyzed_tuning();
    bool is_analyzed_active() const;
    std::optional<std::map<int, double>> get_analyzed_offsets() const;
    std::optional<std::string> get_analyzed_filename() const;

    void set_loaded_preset_name(std::optional<std::string> name);
    std::optional<std::string> get_loaded_preset_name() const;

    void reset_to_defaults();

private:
    void reset_locked();

    mutable std::mutex mutex_;
    double a4_hz_;
    double prev_global_offset_;
    std::string mode_name_;
    bool custom_mode_;
    std::array<double, 12> custom_targets_;
    std::optional<std::map<int, double>> analyzed_offsets_;
    bool analyzed_active_;
    std::optional<std::string> analyzed_filename_;
    std::optional<std::string> loaded_preset_name_;
};

// 1200 * log2(a4 / 440), or 0.0 when a4 is not a positive finite number.
double global_offset_for_a4(double a4_hz) noexcept;

} // namespace orlune
