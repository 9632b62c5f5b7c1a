/*
 * Builds the English lines the headless console prints, and the sink that prints them.
 * console_mode_text and console_pitch_text describe an engine's current tuning. ConsoleSink prints
 * both at start, keeps the last texts it printed, and on each refresh prints only the lines that
 * changed. A mutex guards the stream and the engine pointer, which print_start sets and detach
 * clears; a refresh before print_start or after detach prints nothing.
 */
#include "app/console.hpp"

#include <cmath>
#include <cstdio>
#include <ostream>

#include "core/constants.hpp"
#include "core/i18n.hpp"
#include "core/log.hpp"
#include "engine/engine.hpp"
#include "tuning/tuning_tables.hpp"

namespace orlune {

namespace {

// The console always uses the English texts, whatever the interface language is.
constexpr std::string_view CONSOLE_LANGUAGE = "en";

std::string en(std::string_view key) {
    return text_in(CONSOLE_LANGUAGE, key);
}

std::string hz_text(double hz) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f", hz);
    return buf;
}

// True when each target lies within 1e-9 cents of its index times 100, that is 0, 100, ..., 1100.
bool equal_tempered(const std::array<double, 12>& targets) {
    for (std::size_t i = 0; i < targets.size(); ++i)
        if (std::abs(targets[i] - 100.0 * static_cast<double>(i)) > 1e-9) return false;
    return true;
}

} // namespace

// Checks run in a fixed order and the first that fits names the mode: consonance, scale, Tavren,
// an analysed file, a loaded tuning's name, then equal temperament or the mode's menu text. The
// tonic is appended only in the Tavren branch and at the end.
std::string console_mode_text(Engine& engine) {
    const auto t = engine.tuning();
    if (t->is_consonance())
        return en(t->mode == TuningMode::strict_consonance ? "mode_strict_consonance"
                                                           : "mode_mild_consonance");
    if (t->scale) return fill_placeholders(en("mode_scale"), {{"name", t->mode_name}});
    const std::optional<std::string> tonic =
        t->tonic ? std::optional<std::string>(note_names[static_cast<std::size_t>(*t->tonic)])
                 : std::nullopt;
    if (t->is_tavren_mode()) {
        const std::string tavren = en("mode_tavren");
        return tonic ? fill_placeholders(en("mode_custom_with_tonic"),
                                         {{"mode", tavren}, {"tonic", *tonic}})
                     : tavren;
    }
    const bool custom = t->mode_name == MODE_CUSTOM;
    if (custom && t->analyzed_active)
        if (const auto& file = t->analyzed_filename; file && !file->empty())
            return fill_placeholders(en("mode_analyzed"), {{"filename", *file}});
    if (custom && t->last_loaded_tuning_name && !t->last_loaded_tuning_name->empty())
        return fill_placeholders(en("mode_custom_with_name"),
                                 {{"name", *t->last_loaded_tuning_name}});
    std::string base;
    // Custom or 12-TET targets that are exactly equal show the literal "equal temperament" instead
    // of a menu text. A mode with no text under "temp_" plus its name is shown as it stands.
    if ((custom || t->mode_name == MODE_EQUAL) && equal_tempered(t->custom_targets))
        base = "equal temperament";
    else if (custom)
        base = en("mode_custom");
    else if (t->mode_name == MODE_EQUAL)
        base = en("mode_12tet");
    else if (const std::string key = "temp_" + t->mode_name, text = en(key); text != key)
        base = text;
    else
        base = t->mode_name;
    return tonic ? fill_placeholders(en("mode_custom_with_tonic"),
                                     {{"mode", base}, {"tonic", *tonic}})
                 : base;
}

std::string console_pitch_text(double a4_hz, const SoundingA& a) {
    std::string text = "Reference pitch A4 " + hz_text(a4_hz) + " Hz; ";
    switch (a.kind) {
    case SoundingA::Kind::fixed: text += "A sounds at " + hz_text(a.hz) + " Hz."; break;
    case SoundingA::Kind::silent: text += "key A4 is silent in this scale."; break;
    case SoundingA::Kind::adaptive: text += "A is tuned anew with each chord."; break;
    }
    return text;
}

std::string already_running_text(std::optional<long> pid, const std::filesystem::path& data_dir) {
    const std::string who = pid ? "Orlune is already running (process " + std::to_string(*pid) + ")"
                                : "Orlune is already running";
    return who + " with the data folder " + data_dir.string() +
           "; a second one would play every note twice. Set ORLUNE_HOME to another folder to "
           "run one more on purpose.";
}

ConsoleSink::ConsoleSink(std::ostream& out) : out_(out) {}

void ConsoleSink::print_start(Engine& engine) {
    std::lock_guard lk(mutex_);
    engine_ = &engine;
    mode_text_ = console_mode_text(engine);
    pitch_text_ = console_pitch_text(engine.get_a4(), engine.sounding_a());
    out_ << "Orlune " << APP_VERSION << " running headless (mode: " << mode_text_
         << "). Stop with Ctrl+C.\n"
         << pitch_text_ << std::endl;
}

void ConsoleSink::detach() {
    std::lock_guard lk(mutex_);
    engine_ = nullptr;
}

// Only UiStatus events reach the console, and every other event is dropped. The text goes to the
// log before the lock is taken, then to the stream.
void ConsoleSink::post(UiEvent event) {
    if (auto* status = std::get_if<UiStatus>(&event)) {
        log_info("Orlune", status->text);
        std::lock_guard lk(mutex_);
        out_ << status->text << std::endl;
    }
}

void ConsoleSink::refresh_mode_label() {
    std::lock_guard lk(mutex_);
    if (!engine_) return;
    std::string mode = console_mode_text(*engine_);
    std::string pitch = console_pitch_text(engine_->get_a4(), engine_->sounding_a());
    // Each line prints only when its text differs from the last one printed, so a refresh that
    // changes nothing prints nothing. The cached texts are updated either way.
    if (mode != mode_text_) out_ << "Mode: " << mode << "." << std::endl;
    if (pitch != pitch_text_) out_ << pitch << std::endl;
    mode_text_ = std::move(mode);
    pitch_text_ = std::move(pitch);
}

} // namespace orlune
