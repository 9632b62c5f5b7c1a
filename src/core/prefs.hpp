// The two preference files of the user data folder: midi_ports.json (the open MIDI ports) and
// last_tuning.json (mode, tonic, targets, A4, preset name and the four engine settings), with
// the in-memory cache of the last tuning record. A missing or damaged file means defaults.
#pragma once

#include <array>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace orlune {

// The MIDI Tuning Standard settings of the outputs that speak it (midi_ports.json "mts"): the
// tuning bank and program the set-up selects and the real-time messages address, the device ID
// (0x7F: every device), and whether octave-repeating tunings near equal temperament go out in
// the compact scale/octave form.
struct MtsSettings {
    int bank = 0;      // 0..127
    int program = 0;   // 0..127
    int device = 0x7F; // 0..127
    bool octave_form = false;

    bool operator==(const MtsSettings&) const = default;
};

struct MidiPrefs {
    std::optional<std::string> in;  // primary input
    std::optional<std::string> out; // primary output
    std::vector<std::string> active_inputs;
    std::vector<std::string> active_outputs;
    bool virtual_ports = false; // the program's own ports are on (absent in older files: off)
    // The outputs that speak MTS instead of MPE (absent in older files: every output MPE).
    std::vector<std::string> mts_outputs;
    MtsSettings mts;
};

// A loaded Scala scale as last_tuning.json keeps it: the files' texts themselves (so that a
// restart restores the scale even when the files moved), their names and the A4 at loading.
struct SavedScale {
    std::string scl_name;
    std::string scl;
    std::string kbm_name; // empty without a .kbm
    std::optional<std::string> kbm;
    double load_a4_hz = 440.0;

    bool operator==(const SavedScale&) const = default;
};

// One last_tuning.json record. Values that were missing or unusable in the file are absent
// (or at their default); `custom_intervals_invalid` tells a damaged intervals entry from a
// missing one, because start-up treats them differently.
struct LastTuning {
    std::string mode{"Eigendefinert"};
    std::optional<std::string> tonic;
    std::optional<std::array<double, 12>> custom_intervals;
    bool custom_intervals_invalid = false;
    std::optional<SavedScale> scale; // the scale mode
    bool scale_invalid = false;
    double a4_hz = 440.0;
    std::optional<std::string> preset_name;
    std::optional<bool> glide_enabled;
    std::optional<double> glide_time; // seconds
    std::optional<bool> lock_lowest_bass;
    std::optional<bool> snap_back_enabled;

    bool glide_enabled_or_default() const;
    double glide_time_or_default() const;
    bool lock_lowest_bass_or_default() const;
    bool snap_back_or_default() const;
};

// What a writer of last_tuning.json passes; unset settings come from the cache or defaults.
struct LastTuningSave {
    std::string mode;
    std::optional<std::string> tonic;
    std::optional<std::array<double, 12>> custom_intervals;
    std::optional<SavedScale> scale;
    double a4_hz = 440.0;
    std::optional<std::string> preset_name;
    std::optional<bool> glide_enabled;
    std::optional<double> glide_time;
    std::optional<bool> lock_lowest_bass;
    std::optional<bool> snap_back_enabled;
};

// A stored record's tuning (mode, tonic, targets, A4, preset) as a save request; the four
// settings are left unset, so a save keeps the cached ones.
LastTuningSave tuning_of(const LastTuning& record);

// Thread rule: any thread. Writes of one file never interleave.
class Prefs {
public:
    explicit Prefs(std::filesystem::path dir);

    const std::filesystem::path& dir() const { return dir_; }
    std::filesystem::path midi_ports_path() const;
    std::filesystem::path last_tuning_path() const;

    MidiPrefs load_midi_prefs();
    // Empty or absent names are written as null; an absent list or setting is left out.
    // Failures are ignored (logged at debug level only).
    void save_midi_prefs(const std::optional<std::string>& in,
                         const std::optional<std::string>& out,
                         const std::optional<std::vector<std::string>>& active_inputs,
                         const std::optional<std::vector<std::string>>& active_outputs,
                         std::optional<bool> virtual_ports = std::nullopt,
                         const std::optional<std::vector<std::string>>& mts_outputs = std::nullopt,
                         const std::optional<MtsSettings>& mts = std::nullopt) noexcept;

    // Reads the file and makes the result the cached record (none on any failure).
    std::optional<LastTuning> load_last_tuning();
    std::optional<LastTuning> get_cached_last_tuning() const;
    // Writes the record; on success it becomes the cached record and true is returned. On
    // failure logs "Kunne ikkje lagre tuning-prefs: {e}" and keeps the cache.
    bool save_last_tuning(const LastTuningSave& save);
    // For saves made many times a second (a slider drag): the record becomes the cached one at
    // once and a background writer puts the newest record into the file, so the caller never
    // waits for the disk and a burst of saves costs one write.
    void save_last_tuning_deferred(const LastTuningSave& save);
    // Waits until the newest record is in the file (or its write failed).
    void flush_last_tuning();

    ~Prefs();
    Prefs(const Prefs&) = delete;
    Prefs& operator=(const Prefs&) = delete;

private:
    void ensure_dir_once();
    std::shared_ptr<const LastTuning> merge_with_cache(const LastTuningSave& save) const;
    bool write_last_tuning(const LastTuning& record);
    void writer_main();

    std::filesystem::path dir_;
    std::once_flag dir_once_;
    std::mutex midi_file_mutex_;
    std::mutex tuning_file_mutex_;
    mutable std::mutex cache_mutex_;
    std::shared_ptr<const LastTuning> cache_;

    // The deferred writer.
    std::mutex writer_mutex_;
    std::condition_variable writer_cv_;
    bool writer_dirty_ = false;
    bool writer_busy_ = false;
    bool writer_stop_ = false;
    std::thread writer_;
};

} // namespace orlune
