#include "gui/main_window/mode_label.hpp"

#include "core/i18n.hpp"
#include "engine/engine.hpp"
#include "tuning/tavren_tables.hpp"
#include "tuning/tuning_tables.hpp"

namespace orlune {

std::string mode_label_text(const ModeLabelInputs& in) {
    if (in.consonance) return _(in.strict ? "mode_strict_consonance" : "mode_mild_consonance");

    if (in.custom_intervals) {
        const std::string base = translate_temperament_name(in.mode_name);
        if (in.mode_name == MODE_CUSTOM) {
            if (in.analyzed_active && in.analyzed_filename && !in.analyzed_filename->empty())
                return fill_placeholders(_("mode_analyzed"), {{"filename", *in.analyzed_filename}});
            if (in.loaded_preset_name && !in.loaded_preset_name->empty())
                return fill_placeholders(_("mode_custom_with_name"),
                                         {{"name", *in.loaded_preset_name}});
        }
        if (in.tonic)
            return fill_placeholders(_("mode_custom_with_tonic"),
                                     {{"mode", base}, {"tonic", *in.tonic}});
        return base;
    }

    // The Tavren mode. Without a relay system the tables' own field is all there is; with
    // neither, a dash keeps the sentence readable.
    const std::string field = in.relay_field ? *in.relay_field : in.current_field.value_or("-");
    if (in.tonic)
        return fill_placeholders(_("mode_tavren_with_tonic"),
                                 {{"tonic", *in.tonic}, {"field", field}});
    return fill_placeholders(_("mode_tavren_auto"), {{"field", field}});
}

ModeLabelInputs mode_label_inputs(Engine& engine) {
    const auto t = engine.tuning();
    ModeLabelInputs in;
    in.consonance = t->hyper_tuning_mode;
    in.strict = t->hyper_tuning_total;
    in.custom_intervals = t->custom_intervals_enabled;
    in.mode_name = t->mode_name;
    in.analyzed_active = t->analyzed_active;
    in.analyzed_filename = engine.tuning_state().get_analyzed_filename();
    in.loaded_preset_name = t->last_loaded_tuning_name;
    if (t->tonic) in.tonic = std::string(note_names[static_cast<std::size_t>(*t->tonic)]);
    if (FieldRelaySystem* relay = engine.relay_system())
        if (auto field = relay->get_active_field())
            in.relay_field = std::string(pitch_field_display_name(*field));
    in.current_field = get_current_pitch_field();
    return in;
}

} // namespace orlune
