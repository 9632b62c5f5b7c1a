/*
 * Loads and saves two preference files in the given folder: the MIDI port choices and the last
 * tuning. Loading reads each file as one JSON object and checks every member through Reader. A
 * damaged member is replaced by its default with a warning, so a partly damaged file still yields
 * the rest. The last tuning is also held as a shared immutable cache, and saves fill unset
 * settings from it. The direct save writes the file and then swaps the cache, while the deferred
 * save swaps it at once and leaves the write to a background thread started on first use; the
 * destructor stops that thread after it writes what is pending.
 */
#include "core/prefs.hpp"

#include "core/constants.hpp"
#include "core/data_file.hpp"
#include "core/json_file.hpp"
#include "core/log.hpp"
#include "core/paths.hpp"

#include <algorithm>
#include <cmath>
#include <string_view>

namespace orlune {
namespace {

constexpr std::string_view COMPONENT = "Orlune";
// Caps each port list read from the file. A longer list is cut, with one note.
constexpr std::size_t MAX_PORT_NAMES = 256;
// Bound on the absolute value of each custom interval, for either sign.
constexpr double MAX_INTERVAL_CENTS = 10000.0;
// Upper bound in seconds for the glide time; the lower bound is 0.
constexpr double MAX_GLIDE_TIME_S = 60.0;

// A tonic is accepted only if it is exactly one of these. Only sharps are listed and the match is
// case-sensitive, so "Db" or "c" is rejected.
constexpr std::array<std::string_view, 12> NOTE_NAMES = {"C",  "C#", "D",  "D#", "E",  "F",
                                                         "F#", "G",  "G#", "A",  "A#", "B"};

// Reads one preference file and reports the members it had to replace by defaults.
class Reader {
public:
    // Holds a reference, so the object must outlive the Reader. file is the prefix of every
    // warning; for the nested mts object it also names that member.
    Reader(const Json& object, std::string file) : object_(object), file_(std::move(file)) {}

    // The member, or null when it is missing. A JSON null counts as missing where the writer
    // itself stores null (nullable); elsewhere it is damage.
    const Json* member(std::string_view key, bool nullable) const {
        // A missing key returns nullptr with no warning, and the caller's default applies.
        const auto it = object_.find(key);
        if (it == object_.end()) return nullptr;
        if (it->is_null()) {
            if (!nullable) bad(key, "null");
            return nullptr;
        }
        return &*it;
    }

    // One warning per rejected member, naming the file, the key and the reason; the caller then
    // keeps its default.
    void bad(std::string_view key, std::string_view why) const {
        log_warning(COMPONENT, file_ + ": ugyldig \"" + std::string(key) + "\" (" +
                                   std::string(why) + "), brukar standardverdien");
    }

    void note(std::string_view text) const {
        log_warning(COMPONENT, file_ + ": " + std::string(text));
    }

    // Missing, null and non-string all give nullopt. Only a non-string, or a null that is not
    // nullable, warns.
    std::optional<std::string> string(std::string_view key, bool nullable) const {
        const Json* v = member(key, nullable);
        if (!v) return std::nullopt;
        if (!v->is_string()) {
            bad(key, "ikkje tekst");
            return std::nullopt;
        }
        return v->get<std::string>();
    }

    // Booleans are never nullable, so a null warns.
    std::optional<bool> boolean(std::string_view key) const {
        const Json* v = member(key, false);
        if (!v) return std::nullopt;
        if (!v->is_boolean()) {
            bad(key, "ikkje sann/usann");
            return std::nullopt;
        }
        return v->get<bool>();
    }

    // A finite number within [lo, hi].
    std::optional<double> number(std::string_view key, double lo, double hi) const {
        // Both ends are inclusive, and integers count: 440 reads as 440.0. The warning shows the
        // bounds through format.
        const Json* v = member(key, false);
        if (!v) return std::nullopt;
        const auto n = finite_number(*v);
        if (!n || *n < lo || *n > hi) {
            bad(key, "ikkje eit tal mellom " + format(lo) + " og " + format(hi));
            return std::nullopt;
        }
        return n;
    }

    // Shared with intervals_from and scale_from, which reject whole values without a warning per
    // member.
    static std::optional<double> finite_number(const Json& v) {
        if (!v.is_number()) return std::nullopt;
        const double d = v.get<double>();
        if (!std::isfinite(d)) return std::nullopt;
        return d;
    }

private:
    // std::to_string prints six decimals; trailing zeros and then a bare point are removed. 127.0
    // gives "127.000000" and then "127", 2.5 gives "2.5", and 0.0 gives "0".
    static std::string format(double d) {
        std::string s = std::to_string(d);
        s.erase(s.find_last_not_of('0') + 1);
        if (!s.empty() && s.back() == '.') s.pop_back();
        return s;
    }

    const Json& object_;
    std::string file_;
};

// Reads the file as one JSON object; nullopt when the file is missing or unusable. An unusable
// file is moved aside (and said so) before any save could replace it.
std::optional<Json> read_object(const std::filesystem::path& path) {
    // A top level that is not an object, such as an array or a number, is treated as damage like
    // unparsable text. A missing file only gives defaults. The return after the switch is reached
    // only for a status outside the enum.
    auto result = read_json_file(path);
    switch (result.status) {
    case JsonReadStatus::ok:
        if (result.value.is_object()) return std::move(result.value);
        keep_damaged_file(path, "not a JSON object");
        return std::nullopt;
    case JsonReadStatus::missing: return std::nullopt;
    case JsonReadStatus::unreadable:
    case JsonReadStatus::invalid: keep_damaged_file(path, result.error); return std::nullopt;
    }
    return std::nullopt;
}

// An empty name means no port, the same as null. A non-string warns through Reader::string.
std::optional<std::string> port_name(const Reader& r, std::string_view key) {
    auto name = r.string(key, true);
    if (name && name->empty()) return std::nullopt;
    return name;
}

// Entries that are not strings are skipped and counted instead of rejecting the whole list.
// Reading stops at 256 kept names, so entries after that are neither kept nor counted. Example:
// 300 strings keep the first 256 and give one note naming 300.
std::vector<std::string> port_names(const Reader& r, std::string_view key) {
    std::vector<std::string> names;
    const Json* v = r.member(key, true);
    if (!v) return names;
    if (!v->is_array()) {
        r.bad(key, "ikkje ei liste");
        return names;
    }
    std::size_t skipped = 0;
    for (const auto& item : *v) {
        if (names.size() == MAX_PORT_NAMES) break;
        if (item.is_string())
            names.push_back(item.get<std::string>());
        else
            ++skipped;
    }
    // One warning per list, however many entries are bad: a damaged file must not flood the log.
    if (skipped > 0)
        r.note("hoppa over " + std::to_string(skipped) + " namn som ikkje er tekst i \"" +
               std::string(key) + "\"");
    if (v->size() > MAX_PORT_NAMES)
        r.note("\"" + std::string(key) + "\" har " + std::to_string(v->size()) +
               " namn, brukar berre dei " + std::to_string(MAX_PORT_NAMES) + " første");
    return names;
}

// All or nothing: exactly 12 finite numbers, each within ±MAX_INTERVAL_CENTS. One bad entry
// rejects the whole array, for example 11 entries or a value of 10000.5.
std::optional<std::array<double, 12>> intervals_from(const Json& v) {
    if (!v.is_array() || v.size() != 12) return std::nullopt;
    std::array<double, 12> cents{};
    for (std::size_t i = 0; i < 12; ++i) {
        const auto n = Reader::finite_number(v[i]);
        if (!n || std::abs(*n) > MAX_INTERVAL_CENTS) return std::nullopt;
        cents[i] = *n;
    }
    return cents;
}

// The stored texts are checked as Scala files only when the scale is loaded again.
std::optional<SavedScale> scale_from(const Json& v) {
    // Requires scl_name and scl as strings and load_a4_hz within A4_MIN_HZ..A4_MAX_HZ; anything
    // missing or wrong rejects the whole scale. kbm is optional, and absent or null means none.
    // Once kbm is present, both it and kbm_name must be text; without kbm, kbm_name is not read.
    if (!v.is_object()) return std::nullopt;
    const auto text = [&](const char* key) -> const std::string* {
        const auto it = v.find(key);
        return it != v.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
    };
    const std::string* scl_name = text("scl_name");
    const std::string* scl = text("scl");
    const auto a4 = v.find("load_a4_hz");
    if (!scl_name || !scl || a4 == v.end()) return std::nullopt;
    const auto load_a4 = Reader::finite_number(*a4);
    if (!load_a4 || *load_a4 < A4_MIN_HZ || *load_a4 > A4_MAX_HZ) return std::nullopt;
    SavedScale s;
    s.scl_name = *scl_name;
    s.scl = *scl;
    s.load_a4_hz = *load_a4;
    if (const auto it = v.find("kbm"); it != v.end() && !it->is_null()) {
        const std::string* kbm = text("kbm");
        const std::string* kbm_name = text("kbm_name");
        if (!kbm || !kbm_name) return std::nullopt;
        s.kbm = *kbm;
        s.kbm_name = *kbm_name;
    }
    return s;
}

// With no keyboard mapping, kbm_name and kbm are both written as null, which scale_from reads back
// as none.
Json to_json(const SavedScale& s) {
    Json j = Json::object();
    j["scl_name"] = s.scl_name;
    j["scl"] = s.scl;
    j["kbm_name"] = s.kbm ? Json(s.kbm_name) : Json(nullptr);
    j["kbm"] = s.kbm ? Json(*s.kbm) : Json(nullptr);
    j["load_a4_hz"] = s.load_a4_hz;
    return j;
}

// mode is not nullable, so a null warns; a missing mode keeps LastTuning's default. Bad custom
// intervals or scale set the *_invalid flags, which mark a damaged value apart from an absent one.
// The four settings stay nullopt when missing or bad, leaving their values to the *_or_default
// accessors. The file's "flux_" keys fill the glide fields.
LastTuning parse_last_tuning(const Reader& r) {
    LastTuning t;
    if (auto mode = r.string("mode", false)) t.mode = std::move(*mode);

    if (auto tonic = r.string("tonic", true)) {
        if (std::find(NOTE_NAMES.begin(), NOTE_NAMES.end(), *tonic) != NOTE_NAMES.end())
            t.tonic = std::move(*tonic);
        else
            r.bad("tonic", "ikkje eit tonenamn");
    }

    if (const Json* v = r.member("custom_intervals", true)) {
        t.custom_intervals = intervals_from(*v);
        if (!t.custom_intervals) {
            t.custom_intervals_invalid = true;
            r.bad("custom_intervals", "ikkje 12 tal innanfor ±10000 cent");
        }
    }

    if (const Json* v = r.member("scala", true)) {
        t.scale = scale_from(*v);
        if (!t.scale) {
            t.scale_invalid = true;
            r.bad("scala", "ikkje ein lagra Scala-skala");
        }
    }

    if (auto a4 = r.number("a4_hz", A4_MIN_HZ, A4_MAX_HZ)) t.a4_hz = *a4;

    t.preset_name = r.string("preset_name", true);
    t.glide_enabled = r.boolean("flux_enabled");
    t.glide_time = r.number("flux_time", 0.0, MAX_GLIDE_TIME_S);
    t.lock_lowest_bass = r.boolean("lock_lowest_bass");
    t.snap_back_enabled = r.boolean("snap_back_enabled");
    return t;
}

Json optional_json(const std::optional<std::string>& s) {
    return s ? Json(*s) : Json(nullptr);
}

// scala is left out when there is none, while the other optional members are written as null; both
// read back as absent. The four settings are always written, with defaults filled in.
Json to_json(const LastTuning& t) {
    Json j = Json::object();
    j["mode"] = t.mode;
    j["tonic"] = optional_json(t.tonic);
    j["custom_intervals"] = t.custom_intervals ? Json(*t.custom_intervals) : Json(nullptr);
    if (t.scale) j["scala"] = to_json(*t.scale);
    j["a4_hz"] = t.a4_hz;
    j["preset_name"] = optional_json(t.preset_name);
    j["flux_enabled"] = t.glide_enabled_or_default();
    j["flux_time"] = t.glide_time_or_default();
    j["lock_lowest_bass"] = t.lock_lowest_bass_or_default();
    j["snap_back_enabled"] = t.snap_back_or_default();
    return j;
}

} // namespace

// Each accessor returns the stored value, or its SAVED_*_DEFAULT when unset.
bool LastTuning::glide_enabled_or_default() const {
    return glide_enabled.value_or(SAVED_GLIDE_ENABLED_DEFAULT);
}
double LastTuning::glide_time_or_default() const {
    return glide_time.value_or(SAVED_GLIDE_TIME_S_DEFAULT);
}
bool LastTuning::lock_lowest_bass_or_default() const {
    return lock_lowest_bass.value_or(SAVED_LOCK_LOWEST_BASS_DEFAULT);
}
bool LastTuning::snap_back_or_default() const {
    return snap_back_enabled.value_or(SAVED_SNAP_BACK_DEFAULT);
}

// The folder is not created here; the first save creates it.
Prefs::Prefs(std::filesystem::path dir) : dir_(std::move(dir)) {}

std::filesystem::path Prefs::midi_ports_path() const {
    return dir_ / "midi_ports.json";
}
std::filesystem::path Prefs::last_tuning_path() const {
    return dir_ / "last_tuning.json";
}

// call_once means the folder is tried once per Prefs, even if that attempt fails. A failure then
// shows up as the write's exception.
void Prefs::ensure_dir_once() {
    std::call_once(dir_once_, [this] { ensure_dir(dir_); });
}

// A missing or unusable file gives a default MidiPrefs.
MidiPrefs Prefs::load_midi_prefs() {
    MidiPrefs prefs;
    const auto object = read_object(midi_ports_path());
    if (!object) return prefs;

    const Reader r(*object, midi_ports_path().filename().string());
    prefs.in = port_name(r, "in");
    prefs.out = port_name(r, "out");
    prefs.active_inputs = port_names(r, "active_inputs");
    prefs.active_outputs = port_names(r, "active_outputs");
    prefs.virtual_ports = r.boolean("virtual_ports").value_or(false);
    prefs.mts_outputs = port_names(r, "mts_outputs");
    if (const Json* mts = r.member("mts", true)) {
        if (!mts->is_object()) {
            r.bad("mts", "ikkje eit objekt");
        } else {
            const Reader m(*mts, midi_ports_path().filename().string() + " \"mts\"");
            // Each MTS number must be a whole value from 0 to 127. Out of range, it warns and
            // keeps the fallback. A fraction such as 3.5 passes the range check and falls back
            // without a warning.
            auto data = [&m](std::string_view key, int fallback) {
                const auto v = m.number(key, 0, 127);
                return v && *v == std::floor(*v) ? static_cast<int>(*v) : fallback;
            };
            prefs.mts.bank = data("bank", prefs.mts.bank);
            prefs.mts.program = data("program", prefs.mts.program);
            prefs.mts.device = data("device", prefs.mts.device);
            prefs.mts.octave_form = m.boolean("octave_form").value_or(false);
        }
    }
    // Files from before several ports could be open name only the primary ones.
    if (prefs.active_inputs.empty() && prefs.in) prefs.active_inputs.push_back(*prefs.in);
    if (prefs.active_outputs.empty() && prefs.out) prefs.active_outputs.push_back(*prefs.out);
    return prefs;
}

void Prefs::save_midi_prefs(const std::optional<std::string>& in,
                            const std::optional<std::string>& out,
                            const std::optional<std::vector<std::string>>& active_inputs,
                            const std::optional<std::vector<std::string>>& active_outputs,
                            std::optional<bool> virtual_ports,
                            const std::optional<std::vector<std::string>>& mts_outputs,
                            const std::optional<MtsSettings>& mts) noexcept {
    // Every failure, including the lock and folder creation, ends as a debug message only, never
    // an exception.
    try {
        std::lock_guard lock(midi_file_mutex_);
        ensure_dir_once();
        auto name = [](const std::optional<std::string>& n) {
            return n && !n->empty() ? Json(*n) : Json(nullptr);
        };
        Json j = Json::object();
        j["in"] = name(in);
        j["out"] = name(out);
        // Lists passed as nullopt are left out, while empty lists are written as []. An empty in
        // or out name is written as null.
        if (active_inputs) j["active_inputs"] = *active_inputs;
        if (active_outputs) j["active_outputs"] = *active_outputs;
        if (virtual_ports) j["virtual_ports"] = *virtual_ports;
        if (mts_outputs) j["mts_outputs"] = *mts_outputs;
        if (mts)
            j["mts"] = {{"bank", mts->bank},
                        {"program", mts->program},
                        {"device", mts->device},
                        {"octave_form", mts->octave_form}};
        // midi_file_mutex_ is held across the write, so concurrent saves are written one after the
        // other.
        write_json_file_atomic(midi_ports_path(), j);
    } catch (const std::exception& e) {
        log_debug(COMPONENT, std::string("Kunne ikkje lagre MIDI-prefs: ") + e.what());
    } catch (...) {
        log_debug(COMPONENT, "Kunne ikkje lagre MIDI-prefs");
    }
}

// The cache is replaced on every load. When the file is missing or unusable it becomes an empty
// pointer, so later merges start from defaults rather than from an older record.
std::optional<LastTuning> Prefs::load_last_tuning() {
    std::optional<LastTuning> record;
    if (const auto object = read_object(last_tuning_path())) {
        const Reader r(*object, last_tuning_path().filename().string());
        record = parse_last_tuning(r);
    }
    std::shared_ptr<const LastTuning> cached =
        record ? std::make_shared<const LastTuning>(*record) : nullptr;
    {
        std::lock_guard lock(cache_mutex_);
        cache_.swap(cached);
    }
    return record;
}

// Returns a copy. The lock is held only to copy the pointer.
std::optional<LastTuning> Prefs::get_cached_last_tuning() const {
    std::shared_ptr<const LastTuning> cached;
    {
        std::lock_guard lock(cache_mutex_);
        cached = cache_;
    }
    if (!cached) return std::nullopt;
    return *cached;
}

// Copies only the six tuning fields and leaves the four settings unset, so saving the result keeps
// what the cache holds for them.
LastTuningSave tuning_of(const LastTuning& record) {
    LastTuningSave save;
    save.mode = record.mode;
    save.tonic = record.tonic;
    save.custom_intervals = record.custom_intervals;
    save.scale = record.scale;
    save.a4_hz = record.a4_hz;
    save.preset_name = record.preset_name;
    return save;
}

// Example: with save.glide_time unset and a cached 2.0, the record gets 2.0; with no cache it gets
// SAVED_GLIDE_TIME_S_DEFAULT. Only the pointer copy happens under cache_mutex_, and the merge runs
// outside it.
std::shared_ptr<const LastTuning> Prefs::merge_with_cache(const LastTuningSave& save) const {
    std::shared_ptr<const LastTuning> cached;
    {
        std::lock_guard lock(cache_mutex_);
        cached = cache_;
    }
    auto record = std::make_shared<LastTuning>();
    record->mode = save.mode;
    record->tonic = save.tonic;
    record->custom_intervals = save.custom_intervals;
    record->scale = save.scale;
    record->a4_hz = save.a4_hz;
    record->preset_name = save.preset_name;
    // Given, else cached, else the default (filled in by the *_or_default accessors).
    const LastTuning fallback = cached ? *cached : LastTuning{};
    record->glide_enabled = save.glide_enabled ? save.glide_enabled : fallback.glide_enabled;
    record->glide_time = save.glide_time ? save.glide_time : fallback.glide_time;
    record->lock_lowest_bass =
        save.lock_lowest_bass ? save.lock_lowest_bass : fallback.lock_lowest_bass;
    record->snap_back_enabled =
        save.snap_back_enabled ? save.snap_back_enabled : fallback.snap_back_enabled;
    // The cached record holds what the file holds: all four settings present.
    record->glide_enabled = record->glide_enabled_or_default();
    record->glide_time = record->glide_time_or_default();
    record->lock_lowest_bass = record->lock_lowest_bass_or_default();
    record->snap_back_enabled = record->snap_back_or_default();
    return record;
}

// Only std::exception is caught; it warns and returns false. Both callers hold tuning_file_mutex_.
bool Prefs::write_last_tuning(const LastTuning& record) {
    try {
        ensure_dir_once();
        write_json_file_atomic(last_tuning_path(), to_json(record));
    } catch (const std::exception& e) {
        log_warning(COMPONENT, std::string("Kunne ikkje lagre tuning-prefs: ") + e.what());
        return false;
    }
    return true;
}

bool Prefs::save_last_tuning(const LastTuningSave& save) {
    // Held across read-cache, write and cache swap, so two savers cannot interleave and the
    // cache always matches the file that was written last.
    std::lock_guard file_lock(tuning_file_mutex_);
    std::shared_ptr<const LastTuning> published = merge_with_cache(save);
    // On failure the cache keeps the previous record, so the cache and the file still agree.
    if (!write_last_tuning(*published)) return false;
    {
        std::lock_guard lock(cache_mutex_);
        cache_.swap(published);
    }
    return true;
}

// The cache is updated at once, before any write, so get_cached_last_tuning sees the change
// immediately. The locks are taken in the same order as in writer_main: tuning_file_mutex_, then
// cache_mutex_. Since only a flag is set, several deferred saves made before the writer wakes
// collapse into one write of the newest record.
void Prefs::save_last_tuning_deferred(const LastTuningSave& save) {
    {
        std::lock_guard file_lock(tuning_file_mutex_);
        std::shared_ptr<const LastTuning> published = merge_with_cache(save);
        std::lock_guard lock(cache_mutex_);
        cache_.swap(published);
    }
    {
        std::lock_guard lk(writer_mutex_);
        writer_dirty_ = true;
        // The thread is started by the first deferred save, and never once the destructor has set
        // writer_stop_.
        if (!writer_.joinable() && !writer_stop_) writer_ = std::thread([this] { writer_main(); });
    }
    // The notify comes after writer_mutex_ is released, so the woken writer can take the lock at
    // once.
    writer_cv_.notify_all();
}

// Returns only when stop is set and nothing is dirty, so a pending record is written before the
// thread ends. writer_mutex_ is released during the write so savers can mark dirty meanwhile, and
// the loop then writes again. writer_busy_ lets flush_last_tuning wait for a write in progress,
// not just a pending one. A failed write is only logged by write_last_tuning.
void Prefs::writer_main() {
    std::unique_lock lk(writer_mutex_);
    for (;;) {
        writer_cv_.wait(lk, [this] { return writer_dirty_ || writer_stop_; });
        if (!writer_dirty_) return;
        writer_dirty_ = false;
        writer_busy_ = true;
        lk.unlock();
        {
            // Always the newest record: a later direct save can never be overwritten by an
            // older deferred one.
            std::lock_guard file_lock(tuning_file_mutex_);
            std::shared_ptr<const LastTuning> newest;
            {
                std::lock_guard lock(cache_mutex_);
                newest = cache_;
            }
            if (newest) write_last_tuning(*newest);
        }
        lk.lock();
        writer_busy_ = false;
        writer_cv_.notify_all();
    }
}

// Returns at once when no writer was ever started, since nothing can be pending then. Otherwise it
// waits until nothing is pending and no write is running; the writer notifies after each write.
void Prefs::flush_last_tuning() {
    std::unique_lock lk(writer_mutex_);
    if (!writer_.joinable()) return;
    writer_cv_.wait(lk, [this] { return !writer_dirty_ && !writer_busy_; });
}

// The thread is moved out under the lock and joined outside it. The writer needs writer_mutex_ to
// see the stop flag and finish, so joining while holding that lock would never return.
Prefs::~Prefs() {
    std::thread writer;
    {
        std::lock_guard lk(writer_mutex_);
        writer_stop_ = true;
        writer = std::move(writer_);
    }
    writer_cv_.notify_all();
    // The writer finishes a pending record before it ends.
    if (writer.joinable()) writer.join();
}

} // namespace orlune
