/*
 * Gives each UI message its type text, chosen by the index of its alternative in the UiEvent
 * variant. The names must therefore follow the variant's alternatives in the same order.
 */
#include "engine/ui_events.hpp"

namespace orlune {

std::string_view ui_event_type(const UiEvent& event) noexcept {
    static constexpr std::string_view names[] = {"on",
                                                 "off",
                                                 "sustain",
                                                 "tonic",
                                                 "status",
                                                 "update",
                                                 "flux_update",
                                                 "analysis_done",
                                                 "in_selected",
                                                 "out_selected",
                                                 "refresh_midi_inputs",
                                                 "refresh_midi_outputs"};
    // This checks only the count. A reordered variant still compiles but gets the wrong names.
    static_assert(std::size(names) == std::variant_size_v<UiEvent>);
    return names[event.index()];
}

} // namespace orlune
