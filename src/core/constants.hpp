// Application-wide constants: the engine's fixed numbers and switches' initial values.
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace orlune {

inline constexpr std::string_view APP_NAME = "Orlune";
inline constexpr std::string_view APP_LOG_NAME = "Orlune";
inline constexpr std::string_view APP_VERSION = ORLUNE_VERSION;

inline constexpr double MIDI_DEFAULT_A4_HZ = 440.0;
inline constexpr double A4_MIN_HZ = 300.0;
inline constexpr double A4_MAX_HZ = 500.0;

// Pitch-bend range announced to and assumed of the synthesiser.
inline constexpr int MIDI_PB_RANGE_SEMITONES = 48;

inline constexpr int MPE_MASTER_CH = 1;
inline constexpr int MPE_FIRST_MEMBER_CH = 2;
inline constexpr int MPE_LAST_MEMBER_CH = 16;
inline constexpr int MPE_MEMBER_COUNT = MPE_LAST_MEMBER_CH - MPE_FIRST_MEMBER_CH + 1;
// Notes beyond the fifteen member channels sound only on MTS outputs, which play every note on
// its own key: the engine gives them voices 17.. ENGINE_LAST_VOICE instead of a channel (one
// per key at most), which no MPE output ever hears.
inline constexpr int MTS_FIRST_EXTRA_VOICE = 17;
inline constexpr int ENGINE_LAST_VOICE = MTS_FIRST_EXTRA_VOICE + 127;

// Controller numbers the engine acts on itself.
inline constexpr int MIDI_CC_SUSTAIN = 64; // sustain pedal
inline constexpr int MIDI_CC_TIMBRE = 74;  // the MPE timbre controller
inline constexpr int MIDI_CC_BANK_MSB = 0; // bank select, sent before a program change
inline constexpr int MIDI_CC_BANK_LSB = 32;

inline constexpr bool MIDI_THRU_ENABLED = true;
// Listed as passed by thru; every controller that is not blocked passes anyway.
inline constexpr std::array<int, 9> THRU_ALLOW_CCS = {1, 2, 4, 7, 10, 11, MIDI_CC_SUSTAIN, 91, 93};
// The engine sends its own timbre controller on the master channel.
inline constexpr std::array<int, 1> THRU_BLOCK_CCS = {MIDI_CC_TIMBRE};
// When set (1-16), thru moves every channel message to that channel.
inline constexpr std::optional<int> THRU_TARGET_CHANNEL = std::nullopt;

inline constexpr bool GLIDE_ENABLED = false;
inline constexpr double GLIDE_TIME_MS = 1500.0;
inline constexpr int GLIDE_TICK_MS = 10;

// Defaults of the four engine settings when a saved record lacks them.
inline constexpr bool SAVED_GLIDE_ENABLED_DEFAULT = true;
inline constexpr double SAVED_GLIDE_TIME_S_DEFAULT = 0.8;
inline constexpr bool SAVED_LOCK_LOWEST_BASS_DEFAULT = false;
inline constexpr bool SAVED_SNAP_BACK_DEFAULT = false;

inline constexpr std::string_view MODE_CUSTOM = "Eigendefinert";
inline constexpr std::string_view MODE_EQUAL = "12TET (temperert)";
inline constexpr std::string_view MODE_TAVREN = "Tavren";
inline constexpr std::string_view MODE_MILD_CONSONANCE = "Mild Konsonans";
inline constexpr std::string_view MODE_STRICT_CONSONANCE = "Streng Konsonans";

} // namespace orlune
