// A recording from outside, decoded from memory through the same reading, format checks and
// resampling as a file: any bytes either give samples or a decoding error, never a crash, a
// hang or memory out of proportion to the input.
#include "audio/audio_decoder.hpp"
#include "fuzz_support.hpp"

#include <cmath>

using namespace orlune;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::fuzz_folder();
    AudioDecodeReport report;
    try {
        const AudioSamples samples =
            decode_audio_buffer({data, size}, AUDIO_DECODE_RATE, &report, "fuzz input");
        for (const float s : samples)
            if (!std::isfinite(s)) fuzz::fail("a decoded sample is not a finite number");
    } catch (const AudioDecodeError&) {
        // Refused with a reason: the expected answer to most inputs.
    }
    return 0;
}
