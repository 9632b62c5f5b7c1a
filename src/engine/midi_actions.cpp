// MIDI bindings at work: the learn capture that binds the next message to an action, and the
// actions a bound message applies (switching modes and temperaments, the tonic, the ports).
#include <algorithm>
#include <cctype>
#include <chrono>
#include <thread>

#include "core/i18n.hpp"
#include "core/log.hpp"
#include "engine/engine.hpp"
#include "engine/mpe.hpp"
#include "tuning/temperament_library.hpp"
#include "tuning/tuning_tables.hpp"

namespace orlune {

namespace {

// How long learn_capture keeps reading the port after the first message, and how long it sleeps
// between reads when no repeat came.
constexpr auto CAPTURE_WINDOW = std::chrono::milliseconds(150);
constexpr auto CAPTURE_POLL = std::chrono::milliseconds(10);

// Strips leading and trailing whitespace and lowers each byte; all-whitespace text gives an empty
// string.
std::string trimmed_lower(const std::string& text) {
    auto begin = text.find_first_not_of(" \t\r\n\f\v");
    if (begin == std::string::npos) return {};
    auto end = text.find_last_not_of(" \t\r\n\f\v");
    std::string out = text.substr(begin, end - begin + 1);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

bool one_of(const std::string& value, std::initializer_list<std::string_view> words) {
    return std::find(words.begin(), words.end(), value) != words.end();
}

// A non-array gives an empty list and non-string items are skipped, so for set_open_inputs or
// set_open_outputs a malformed list means closing every port.
std::vector<std::string> strings_of(const nlohmann::ordered_json& list) {
    std::vector<std::string> out;
    if (!list.is_array()) return out;
    for (const auto& item : list)
        if (item.is_string()) out.push_back(item.get<std::string>());
    return out;
}

} // namespace

void Engine::load_midi_bindings() {
    // A missing or damaged file leaves the map empty.
    run_logged("Orlune", "Loading the MIDI bindings", [this] { bindings_->load_from_disk(); });
}

// The action is stored before the pending flag is raised, so a capture that sees the flag finds it
// in place; an old status is cleared.
void Engine::start_midi_learn(nlohmann::ordered_json action) {
    {
        std::lock_guard lk(learn_mutex_);
        learn_action_ = std::move(action);
        learn_status_.clear();
    }
    set_midi_learn_pending(true);
}

std::string Engine::get_midi_learn_status() const {
    std::lock_guard lk(learn_mutex_);
    return learn_status_;
}

// Used for success and failure alike: the action and pending flag are cleared and the status is
// both kept for get_midi_learn_status and posted.
void Engine::finish_learn(std::string status) {
    {
        std::lock_guard lk(learn_mutex_);
        learn_status_ = status;
        learn_action_ = nullptr;
    }
    learn_pending_.store(false);
    learn_was_active_ = false;
    post(UiStatus{std::move(status)});
}

void Engine::learn_capture(const MidiMessage& m, std::string_view device, MidiInPort* port) {
    try {
        const KeyParts parts = msg_to_key_parts(m);
        // Repeats of the message (a controller being moved, the key's release) belong to the
        // gesture; anything else read in the window is dropped.
        const auto until = std::chrono::steady_clock::now() + CAPTURE_WINDOW;
        // With a null port the loop is skipped and the first message alone is bound.
        while (port && std::chrono::steady_clock::now() < until) {
            bool repeat = false;
            MidiMessage next;
            // Drains all waiting messages; non-matching ones are discarded, and a matching one
            // skips the sleep so the drain repeats at once.
            while (port->read(next)) {
                const KeyParts p = msg_to_key_parts(next);
                if (p.type == parts.type && p.channel == parts.channel && p.number == parts.number)
                    repeat = true;
            }
            if (!repeat) std::this_thread::sleep_for(CAPTURE_POLL);
        }
        std::vector<std::string> keys;
        const std::string_view type = parts.type;
        // A note binding is stored under note_on whichever of note_on or note_off was caught.
        if (type == "note_on" || type == "note_off") {
            keys.push_back(build_key(device, "note_on", parts.channel, parts.number));
        } else if (type == "control_change") {
            keys.push_back(build_key(device, type, parts.channel, parts.number));
            // A controller is bound twice: under the device's name and under "*".
            keys.push_back(build_key("*", type, parts.channel, parts.number));
        } else {
            keys.push_back(build_key(device, type, parts.channel, parts.number));
        }
        nlohmann::ordered_json action;
        {
            std::lock_guard lk(learn_mutex_);
            // Copied under the lock so a new start_midi_learn cannot change the action while the
            // keys are bound.
            action = learn_action_;
        }
        for (const auto& key : keys)
            bindings_->bind(key, action);
        // Written once after all keys; a throw from bind or save reaches the catch and is reported
        // through finish_learn as a failure.
        bindings_->save_to_disk();
        std::string joined;
        for (std::size_t i = 0; i < keys.size(); ++i)
            joined += (i ? ", " : "") + keys[i];
        finish_learn(fill_placeholders(_("midi_learn_bound"), {{"name", joined}}));
    } catch (const std::exception& e) {
        finish_learn(fill_placeholders(_("midi_learn_failed"), {{"error", e.what()}}));
    }
}

// Returns the canonical path only for a plain file name directly inside data_dir_/tunings;
// anything else, or a filesystem error, gives nullopt.
std::optional<std::filesystem::path> Engine::tuning_file_path(const std::string& name) const {
    // A binding names a file in the tunings folder and nothing else: no separators, no parent
    // steps, no absolute paths, no link that leads out of the folder.
    if (name.empty() || name == "." || name == ".." ||
        name.find_first_of("/\\") != std::string::npos || name.find('\0') != std::string::npos)
        return std::nullopt;
    const std::filesystem::path folder = data_dir_ / "tunings";
    std::error_code ec;
    const auto base = std::filesystem::weakly_canonical(folder, ec);
    if (ec) return std::nullopt;
    const auto target = std::filesystem::weakly_canonical(folder / name, ec);
    // weakly_canonical resolves links and dot steps, so the parent check refuses a link that leads
    // elsewhere and a name that resolves into a subfolder.
    if (ec || target.parent_path() != base) return std::nullopt;
    return target;
}

// An action is one object or an array of them, applied in order; non-object items are skipped.
void Engine::apply_midi_action(const nlohmann::ordered_json& action, UiSink* window, bool release) {
    log_debug("MIDIActions", "apply_midi_action kalla med action: " + action.dump());
    const bool many = action.is_array();
    const std::size_t count = many ? action.size() : 1;
    for (std::size_t i = 0; i < count; ++i) {
        const auto& item = many ? action[i] : action;
        if (!item.is_object()) continue;
        apply_one_action(item, window, release);
    }
}

// release only holds back panic; every other part of the action is applied on release as well.
void Engine::apply_one_action(const nlohmann::ordered_json& a, UiSink* window, bool release) {
    // Silence first, so that a mode switched in the same action starts from nothing.
    if (!release && a.contains("panic") && a["panic"].is_boolean() && a["panic"].get<bool>())
        panic();
    // The exact sets of open ports.
    if (a.contains("midi_inputs")) set_open_inputs(strings_of(a["midi_inputs"]));
    if (a.contains("midi_outputs")) set_open_outputs(strings_of(a["midi_outputs"]));
    // One more output.
    if (a.contains("out_bus") && a["out_bus"].is_string()) {
        const std::string name = a["out_bus"].get<std::string>();
        // The second value returned by connect_output is what send_mpe_setup receives.
        if (const auto [ok, opened] = ports_->connect_output(name); ok) {
            post(UiStatus{_("midi_output_prefix") + " " + name});
            send_mpe_setup(opened);
        }
    }
    // A tuning preset from the tunings folder (the window loads presets).
    if (window && a.contains("temper_local") && a["temper_local"].is_string()) {
        const std::string name = a["temper_local"].get<std::string>();
        if (auto path = tuning_file_path(name)) {
            run_logged("MIDIActions", "Loading the tuning file '" + name + "'",
                       [&] { window->load_tuning_preset(*path); });
        } else {
            log_warning("MIDIActions", "Refused the tuning file name '" + name +
                                           "': it must name a file in the tunings folder");
        }
    }
    // A Scala scale (and mapping) from the tunings folder, with or without a window.
    if (a.contains("scala") && a["scala"].is_string()) apply_scala_action(a, window);
    // The mode or temperament.
    bool tonic_ignored = false;
    if (a.contains("temper") && a["temper"].is_string())
        tonic_ignored = apply_temper_action(a["temper"].get<std::string>(), window);
    // The tonic ("-", the dialog's "no tonic", clears it; other names change nothing).
    if (!tonic_ignored && a.contains("tonic") && a["tonic"].is_string()) {
        const std::string name = a["tonic"].get<std::string>();
        // A name that pitch_class_from_name does not know and that is not "-" leaves the tonic as
        // it is.
        if (auto pc = pitch_class_from_name(name)) {
            set_current_tonic(*pc);
            post(UiTonic{});
        } else if (name == "-") {
            set_current_tonic(std::nullopt);
            post(UiTonic{});
        }
    }
    // The mode line is refreshed after every action object, whether or not anything changed.
    if (window) window->refresh_mode_label();
}

void Engine::apply_scala_action(const nlohmann::ordered_json& a, UiSink* window) {
    const std::string scl_name = a["scala"].get<std::string>();
    const bool has_kbm = a.contains("kbm") && a["kbm"].is_string();
    const std::string kbm_name = has_kbm ? a["kbm"].get<std::string>() : std::string();
    const auto scl = tuning_file_path(scl_name);
    const auto kbm = has_kbm ? tuning_file_path(kbm_name) : std::nullopt;
    // Either name refused stops the whole Scala part; when both fail the .scl name is the one
    // reported.
    if (!scl || (has_kbm && !kbm)) {
        const std::string& refused = !scl ? scl_name : kbm_name;
        log_warning("MIDIActions", "Refused the Scala file name '" + refused +
                                       "': it must name a file in the tunings folder");
        post(UiStatus{fill_placeholders(_("scala_outside_folder"), {{"filename", refused}})});
        return;
    }
    // Scala files are small (at most 1 MiB, read whole): the worker reads them itself.
    try {
        load_scale_files(*scl, kbm, window);
        // The status names the mode read from tuning() after loading, so it shows the scale now in
        // force.
        post(UiStatus{fill_placeholders(_("scala_loaded"), {{"name", tuning()->mode_name}})});
    } catch (const std::exception& e) {
        log_warning("MIDIActions",
                    std::string("The bound Scala scale was not loaded: ") + e.what());
        post(UiStatus{fill_placeholders(_("scala_error"), {{"error", e.what()}})});
    }
}

void Engine::set_open_inputs(const std::vector<std::string>& wanted) {
    // An input lost earlier is still in the recorded selection: it leaves it too.
    auto unwanted = ports_->list_inputs();
    for (const auto& name : ports_->lost_inputs())
        if (std::find(unwanted.begin(), unwanted.end(), name) == unwanted.end())
            unwanted.push_back(name);
    for (const auto& name : unwanted)
        if (std::find(wanted.begin(), wanted.end(), name) == wanted.end())
            // Its notes and pedal are released too.
            run_logged("MIDIActions", "Closing the input " + name, [&] { disconnect_in(name); });
    for (const auto& name : wanted)
        run_logged("MIDIActions", "Opening the input " + name,
                   [&] { ports_->connect_input(name); });
    // Posted once after all opens and closes, so the window rereads the input list a single time.
    post(UiRefreshMidiInputs{});
}

void Engine::set_open_outputs(const std::vector<std::string>& wanted) {
    // An output lost earlier is still in the recorded selection: it leaves it too.
    auto unwanted = ports_->list_outputs();
    for (const auto& name : ports_->lost_outputs())
        if (std::find(unwanted.begin(), unwanted.end(), name) == unwanted.end())
            unwanted.push_back(name);
    for (const auto& name : unwanted)
        if (std::find(wanted.begin(), wanted.end(), name) == wanted.end())
            run_logged("MIDIActions", "Closing the output " + name, [&] { disconnect_out(name); });
    for (const auto& name : wanted)
        run_logged("MIDIActions", "Opening the output " + name, [&] {
            const auto result = ports_->connect_output(name);
            // Only a successful open is followed by send_mpe_setup.
            if (result.ok) send_mpe_setup(result.message);
        });
    post(UiRefreshMidiOutputs{});
}

bool Engine::apply_temper_action(const std::string& exact, UiSink* window) {
    // Aliases are compared trimmed and lower-cased, while library names are looked up with the
    // exact text.
    const std::string t = trimmed_lower(exact);
    if (one_of(t, {"tavren autoreint", "tavren auto-reint", "tavren auto", "tavren"})) {
        activate_tavren_auto(window);
    } else if (one_of(t, {"mild konsonans", "flytande konsonans", "flytande"})) {
        activate_mild_consonance(window);
        return true;
    } else if (one_of(t, {"streng konsonans", "absolutt konsonans", "absolutt"})) {
        activate_strict_consonance(window);
        return true;
    } else if (one_of(t, {"12-tet", "12tet", "tilbakestill"})) {
        // Without a window the 12-TET words do nothing.
        if (window) temper_intervals_12tet(window);
    } else if (one_of(t, {"eigendefinert", "custom"})) {
        // Only set_mode_name is called here; no targets are applied.
        set_mode_name(std::string(MODE_CUSTOM), window);
    } else if (find_temperament(exact)) {
        select_temperament(exact, window);
    } else if (find_world_temperament(exact)) {
        select_world_temperament(exact, window);
    }
    return false;
}

} // namespace orlune
