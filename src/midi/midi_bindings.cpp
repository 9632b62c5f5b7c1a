/*
 * Maps incoming MIDI events to bound actions stored in one ordered JSON object. Keys have the form
 * "device|type:channel:number", optionally followed by ":edge" and ":value". A bit index over
 * type, channel and number is rebuilt whenever the map changes, and it lets a lookup give up
 * before building any key strings. mutex_ guards map_ and index_. write_mutex_ orders file writes,
 * so disk I/O never holds the map lock. Maps loaded from a file or set from outside pass the same
 * object and nesting-depth checks, and anything unusable becomes an empty map.
 */
#include "midi/midi_bindings.hpp"

#include "core/data_file.hpp"
#include "core/i18n.hpp"
#include "core/log.hpp"

#include <charconv>
#include <stdexcept>

namespace orlune {

namespace {

namespace fs = std::filesystem;
using OJson = nlohmann::ordered_json;

// Copying and writing JSON recurse once per nesting level; a map set from outside (the bind
// dialog, a test) is checked against the same limit as a file.
bool deeper_than(const OJson& root, std::size_t limit) {
    // The root counts as depth 1 and scalars add no level: {"a":{"b":1}} has depth 2, so the limit
    // 1 answers true and the limit 2 answers false.
    std::vector<std::pair<const OJson*, std::size_t>> stack{{&root, 1}};
    // Explicit stack: this check must not recurse itself.
    while (!stack.empty()) {
        const auto [node, depth] = stack.back();
        stack.pop_back();
        if (!node->is_structured()) continue;
        if (depth > limit) return true;
        for (const auto& child : *node)
            stack.emplace_back(&child, depth + 1);
    }
    return false;
}

std::string too_deep_text() {
    return "JSON nested deeper than " + std::to_string(MAX_JSON_DEPTH) + " levels";
}

// The object a file holds, or nullopt with the reason (`missing` tells an absent file).
std::optional<OJson> read_object(const fs::path& path, std::string& why, bool& missing) {
    OrderedJsonReadResult read = read_ordered_json_file(path);
    missing = read.status == JsonReadStatus::missing;
    if (missing) {
        why = "no such file: " + path.string();
        return std::nullopt;
    }
    if (read.status != JsonReadStatus::ok) {
        why = read.error;
        return std::nullopt;
    }
    if (!read.value.is_object()) {
        why = _("bindings_preset_not_object");
        return std::nullopt;
    }
    return std::move(read.value);
}

std::optional<MidiType> type_from_name(std::string_view name) {
    // Assumes the MidiType values run contiguously from 0 to other.
    for (std::size_t i = 0; i <= static_cast<std::size_t>(MidiType::other); ++i) {
        const auto type = static_cast<MidiType>(i);
        if (midi_type_name(type) == name) return type;
    }
    return std::nullopt;
}

std::optional<int> parse_int(std::string_view text) {
    int v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // The whole text must be a number: "12a" and "" are rejected, while "-3" parses and is
    // range-checked by the caller.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return v;
}

} // namespace

KeyParts msg_to_key_parts(const MidiMessage& m) {
    KeyParts parts;
    const MidiType type = m.type();
    parts.type = midi_type_name(type);
    // Messages without a channel are keyed as channel 1.
    parts.channel = m.has_channel() ? m.channel() : 1;
    switch (type) {
    case MidiType::note_on:
        parts.number = m.note();
        // A note_on with velocity 0 is a release and gets the same OFF edge as note_off.
        parts.edge = m.velocity() > 0 ? "ON" : "OFF";
        parts.value = m.velocity();
        break;
    case MidiType::note_off:
        parts.number = m.note();
        parts.edge = "OFF";
        parts.value = m.velocity();
        break;
    case MidiType::polytouch:
        parts.number = m.note();
        parts.value = m.value();
        break;
    case MidiType::aftertouch: parts.value = m.value(); break;
    case MidiType::control_change: parts.number = m.control(); break;
    case MidiType::program_change: parts.number = m.value(); break;
    case MidiType::pitchwheel:
    case MidiType::other: break;
    }
    return parts;
}

std::string build_key(std::string_view device, std::string_view type, int channel, int number,
                      std::optional<std::string_view> edge, std::optional<int> value) {
    // An empty device becomes the wildcard: ("", "note_on", 1, 60, "ON", 100) gives
    // "*|note_on:1:60:ON:100". A value without an edge is dropped.
    std::string key(device.empty() ? std::string_view("*") : device);
    key += '|';
    key += type;
    key += ':';
    key += std::to_string(channel);
    key += ':';
    key += std::to_string(number);
    if (edge) {
        key += ':';
        key += *edge;
        if (value) {
            key += ':';
            key += std::to_string(*value);
        }
    }
    return key;
}

std::vector<std::string> candidate_keys(std::string_view device, std::string_view type, int channel,
                                        int number, std::optional<std::string_view> edge,
                                        std::optional<int> value) {
    std::vector<std::string> keys;
    keys.reserve(6);
    // Keys run from the most specific to the least, device before wildcard. With an empty device
    // both passes produce "*" keys; the repeats are harmless because the first hit wins.
    for (const std::string_view dev :
         {device.empty() ? std::string_view("*") : device, std::string_view("*")}) {
        if (edge && value) keys.push_back(build_key(dev, type, channel, number, edge, value));
        if (edge) keys.push_back(build_key(dev, type, channel, number, edge));
        keys.push_back(build_key(dev, type, channel, number));
    }
    return keys;
}

static_assert(static_cast<std::size_t>(MidiType::other) < 8, "one index plane per message type");

MidiBindings::MidiBindings(fs::path current_json) : current_json_(std::move(current_json)) {}

MidiBindings::TripleIndex MidiBindings::index_of(const OJson& map) {
    TripleIndex index;
    if (!map.is_object()) return index;
    for (const auto& item : map.items()) {
        const std::string& key = item.key();
        // Device names may themselves hold "|"; type names never do.
        const auto bar = key.rfind('|');
        if (bar == std::string::npos) continue;
        const std::string_view rest = std::string_view(key).substr(bar + 1);
        const auto c1 = rest.find(':');
        if (c1 == std::string_view::npos) continue;
        const auto c2 = rest.find(':', c1 + 1);
        if (c2 == std::string_view::npos) continue;
        auto c3 = rest.find(':', c2 + 1);
        if (c3 == std::string_view::npos) c3 = rest.size();
        const auto type = type_from_name(rest.substr(0, c1));
        const auto channel = parse_int(rest.substr(c1 + 1, c2 - c1 - 1));
        const auto number = parse_int(rest.substr(c2 + 1, c3 - c2 - 1));
        // Anything a message cannot produce can never match, so it needs no bit.
        if (!type || !channel || !number || *channel < 1 || *channel > 16 || *number < 0 ||
            *number >= NUMBER_COUNT)
            continue;
        // Bit layout: (type * 16 + channel - 1) * NUMBER_COUNT + number, one plane of 16 channels
        // per type. A set bit means some key may match; a clear bit means none can.
        index.set((static_cast<std::size_t>(*type) * 16 + (*channel - 1)) * NUMBER_COUNT + *number);
    }
    return index;
}

bool MidiBindings::indexed_locked(MidiType type, int channel, int number) const {
    // Out-of-range values answer false before the index is touched. Callers hold mutex_.
    if (channel < 1 || channel > 16 || number < 0 || number >= NUMBER_COUNT) return false;
    return index_.test((static_cast<std::size_t>(type) * 16 + (channel - 1)) * NUMBER_COUNT +
                       number);
}

void MidiBindings::replace_map_locked(OJson new_map) {
    const bool usable = new_map.is_object() && !deeper_than(new_map, MAX_JSON_DEPTH);
    // A non-object or over-deep map becomes empty, and the index is always rebuilt so it never
    // describes an older map.
    map_ = usable ? std::move(new_map) : OJson::object();
    index_ = index_of(map_);
}

void MidiBindings::load_from_disk(std::optional<fs::path> path) {
    std::string why;
    bool missing = false;
    // The file is read before the lock is taken, so lookups are not held up by disk I/O.
    const fs::path file = path ? *path : current_json_;
    std::optional<OJson> loaded = read_object(file, why, missing);
    // The map starts empty and is saved soon (an input opening retargets it): the user's file
    // must be out of the way by then.
    if (!loaded && !missing) keep_damaged_file(file, why);
    std::lock_guard lock(mutex_);
    replace_map_locked(loaded ? std::move(*loaded) : OJson::object());
}

void MidiBindings::save_to_disk(std::optional<fs::path> path) {
    try {
        // Failures are logged, not thrown, so callers that change the map keep their change in
        // memory.
        save_bindings_to(path ? *path : current_json_);
    } catch (const std::exception& e) {
        log_warning("Orlune", std::string("Klarte ikkje lagre MIDI-bindingar: ") + e.what());
    }
}

void MidiBindings::save_bindings_to(const fs::path& path) {
    // The copy is taken after the write lock, so whichever write lands last holds the newest map.
    std::lock_guard write_lock(write_mutex_);
    // get_map locks mutex_ only for the copy; the file write runs under write_mutex_ alone.
    const OJson snapshot = get_map();
    write_ordered_json_file_atomic(path, snapshot);
}

void MidiBindings::load_bindings_from(const fs::path& path) {
    std::string why;
    bool missing = false;
    std::optional<OJson> loaded = read_object(path, why, missing);
    if (!loaded) {
        // The user's preset stays where it is; a later save under its name moves it aside.
        if (!missing) mark_damaged(path);
        // On failure the current map is left unchanged.
        throw std::runtime_error(why);
    }
    {
        std::lock_guard lock(mutex_);
        replace_map_locked(std::move(*loaded));
    }
    // A loaded preset becomes the current bindings and is written to current_json_.
    save_to_disk();
}

OJson MidiBindings::get_map() const {
    std::lock_guard lock(mutex_);
    return map_;
}

void MidiBindings::set_map(OJson new_map) {
    {
        std::lock_guard lock(mutex_);
        // An unusable map is replaced by an empty one, and that empty map is what gets saved.
        replace_map_locked(std::move(new_map));
    }
    save_to_disk();
}

void MidiBindings::clear_all() {
    std::lock_guard lock(mutex_);
    // Unlike set_map, this does not save.
    replace_map_locked(OJson::object());
}

void MidiBindings::bind(const std::string& key, BindingAction action) {
    // The action sits one level below the map.
    if (deeper_than(action, MAX_JSON_DEPTH - 1)) throw std::invalid_argument(too_deep_text());
    std::lock_guard lock(mutex_);
    // An existing key is overwritten. The index is rebuilt from the whole map, so each bind costs
    // time in proportion to the map's size.
    map_[key] = std::move(action);
    index_ = index_of(map_);
}

void MidiBindings::retarget_to_device(const std::string& device) {
    if (device.empty()) return;
    {
        std::lock_guard lock(mutex_);
        OJson moved = OJson::object();
        for (auto& item : map_.items()) {
            const std::string& key = item.key();
            // Everything before the first "|" is replaced: with device "Pad",
            // "*|control_change:1:7" becomes "Pad|control_change:1:7". Keys without a "|" are
            // carried over unchanged.
            const auto bar = key.find('|');
            // Assigning to an existing key keeps its place and takes the later value.
            if (bar == std::string::npos)
                moved[key] = std::move(item.value());
            else
                moved[device + key.substr(bar)] = std::move(item.value());
        }
        replace_map_locked(std::move(moved));
    }
    save_to_disk();
}

std::optional<std::pair<std::string, BindingAction>>
MidiBindings::find_first_locked(const std::vector<std::string>& keys) const {
    for (const auto& key : keys) {
        const auto it = map_.find(key);
        // Returns the matching key with a copy of its action, so the caller may use it after the
        // lock is released.
        if (it != map_.end()) return std::make_pair(key, *it);
    }
    return std::nullopt;
}

std::optional<std::pair<std::string, BindingAction>>
MidiBindings::lookup_binding(std::string_view device, const MidiMessage& m) const {
    const KeyParts parts = msg_to_key_parts(m);
    const MidiType type = m.type();
    const bool is_note = type == MidiType::note_on || type == MidiType::note_off;

    std::lock_guard lock(mutex_);
    // Note bindings are stored as note_on without an edge and answer press and release alike.
    if (is_note && indexed_locked(MidiType::note_on, parts.channel, parts.number)) {
        const std::string_view dev = device.empty() ? std::string_view("*") : device;
        auto hit = find_first_locked({build_key(dev, "note_on", parts.channel, parts.number),
                                      build_key("*", "note_on", parts.channel, parts.number)});
        if (hit) return hit;
    }
    // The message's own plane is checked separately: a note_off binding is found only if note_off
    // bits are set.
    if (!indexed_locked(type, parts.channel, parts.number)) return std::nullopt;
    return find_first_locked(
        candidate_keys(device, parts.type, parts.channel, parts.number, parts.edge, parts.value));
}

bool MidiBindings::empty() const {
    std::lock_guard lock(mutex_);
    return map_.empty();
}

} // namespace orlune
