// The messages the engine sends to the window, and the narrow interface through which it
// sends them. The window implements UiSink; the headless program has none.
#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace orlune {

struct UiOn {
    int note = 0;
    double cents = 0.0;
    std::optional<int> variant;
    int velocity = 0;
    int out_note = 0;
};
struct UiOff {
    int note = 0;
};
struct UiSustain {
    bool down = false;
};
struct UiTonic {};
struct UiStatus {
    std::string text;
};
struct UiUpdate {
    int note = 0;
    double cents = 0.0;
    std::optional<double> extra; // ignored by the window
    // Fields beyond the third. A well-formed message has none; the window logs and drops one
    // that has.
    std::vector<double> surplus;
};
struct UiGlideUpdate {
    int note = 0;
    double cents = 0.0;
};
struct UiAnalysisDone {
    std::string text;
};
struct UiInSelected {
    std::string port;
};
struct UiOutSelected {
    std::string port;
};
struct UiRefreshMidiInputs {};
struct UiRefreshMidiOutputs {};

using UiEvent =
    std::variant<UiOn, UiOff, UiSustain, UiTonic, UiStatus, UiUpdate, UiGlideUpdate, UiAnalysisDone,
                 UiInSelected, UiOutSelected, UiRefreshMidiInputs, UiRefreshMidiOutputs>;

// The type text of a message: "on", "off", "sustain", ...
std::string_view ui_event_type(const UiEvent& event) noexcept;

// What the relay panel shows; handed to the window as a whole.
struct RelayStatus {
    std::optional<int> active_field;                         // 1..12
    std::set<int> sm_notes, z_notes, sh_notes, active_notes; // pitch classes
    std::array<std::optional<int>, 12> active_notes_with_variants{};
};

// The engine's way to the window. Every method may be called from any thread and returns
// without waiting for the UI thread; the engine never holds one of its locks while calling.
class UiSink {
public:
    virtual ~UiSink() = default;
    virtual void post(UiEvent event) = 0;

    // Window elements the engine asks about; the defaults describe a window without them.
    virtual bool has_relay_panel() const { return false; }
    virtual bool has_keyboard_view() const { return false; }
    virtual bool glide_check_box_on() const { return false; }
    virtual void set_glide_check_box(bool /*on*/) {}
    virtual void refresh_mode_label() {}
    virtual void set_tavren_mode_active(bool /*active*/) {}
    virtual void update_tavren_relay_status(const RelayStatus& /*status*/) {}
    // The keyboard view's stored cents (and Tavren variant) of a sounding key, recoloured.
    virtual void update_key(int /*note*/, double /*cents*/, std::optional<int> /*variant*/) {}
    // The A4 field shows the reference pitch in force.
    virtual void show_a4(double /*hz*/) {}
    // The adaptive modes: sliders back to zero, and the sliders follow the sounding notes.
    virtual void reset_interval_sliders() {}
    virtual void start_auto_mode_display() {}
    // The tonic display shows the engine's tonic.
    virtual void sync_tonic_display() {}
    // The views that depend on the tonic: the sliders' step labels, the keyboard's colours.
    virtual void refresh_tonic_views() {}
    virtual void refresh_sounding_notes() {}
    virtual void show_error(const std::string& /*title*/, const std::string& /*text*/) {}
    // Runs fn on the UI thread (the window queues it behind its pending work). Without a
    // window loop it runs at once, on the caller's thread.
    virtual void run_on_ui(std::function<void()> fn) { fn(); }
    // Loads a tuning preset file as the window's own preset loader does.
    virtual void load_tuning_preset(const std::filesystem::path& /*path*/) {}
};

} // namespace orlune
