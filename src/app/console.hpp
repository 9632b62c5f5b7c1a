// What the program itself says on the console (standard output and standard error). The
// console speaks English whatever the interface language, as --help, the manual page, the
// command line's errors and --analyze do: the window speaks the language the user chose, the
// console one language that scripts and bug reports can rely on.
#pragma once

#include <filesystem>
#include <iosfwd>
#include <mutex>
#include <optional>
#include <string>

#include "engine/sounding_a.hpp"
#include "engine/ui_events.hpp"

namespace orlune {

class Engine;

// The mode in English: the consonance modes and the scale mode by their English names, a fixed
// mode by its temperament's English display name (an analysed recording or a loaded preset by
// its file or preset name) with the tonic, Tavren with the tonic. The custom or 12-TET mode on
// equal-tempered targets (the first run's tuning) is "equal temperament".
std::string console_mode_text(Engine& engine);

// The reference pitch and what key A4 sounds at, for example
// "Reference pitch A4 442.00 Hz; A sounds at 443.75 Hz."
std::string console_pitch_text(double a4_hz, const SoundingA& a);

// The line of a second start on a data folder that another process holds.
std::string already_running_text(std::optional<long> pid, const std::filesystem::path& data_dir);

// Without a window: status texts to standard output (and the log); the mode and the pitch of
// A once at start-up and again whenever either changes (a binding may switch the temperament
// or the tonic). Any thread.
class ConsoleSink final : public UiSink {
public:
    explicit ConsoleSink(std::ostream& out);

    // The start-up lines; from then on a changed mode or pitch of A is told.
    void print_start(Engine& engine);
    // Stops telling changes (before the engine goes).
    void detach();

    void post(UiEvent event) override;
    void refresh_mode_label() override;

private:
    std::ostream& out_;
    std::mutex mutex_;
    Engine* engine_ = nullptr;
    std::string mode_text_, pitch_text_;
};

} // namespace orlune
