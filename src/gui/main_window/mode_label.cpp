#include "gui/main_window/mode_label.hpp"

#include "core/constants.hpp"
#include "core/i18n.hpp"
#include "tuning/tavren_tables.hpp"
#include "tuning/tuning_tables.hpp"

namespace orlune {

std::string mode_label_text(const ModeLabelInputs& in) {
    if (in.consonance) return _(in.strict ? "mode_strict_consonance" : "mode_mild_consonance");

    // A scale's own name, without a tonic: its keys do not follow one.
    if (in.scale_mode) return fill_placeholders(_("mode_scale"), {{"name", in.mode_name}});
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

} // namespace orlune
