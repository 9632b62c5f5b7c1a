// Raw MIDI bytes as an input port receives them. The JACK, RtMidi and in-memory back ends all
// hand each event's bytes to an InputQueue, whose parser splits them into messages (running
// status, real-time bytes inside a message, SysEx, truncated events). The input is read as a
// sequence of events: a length byte, then that many bytes.
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "fuzz_support.hpp"
#include "midi/input_queue.hpp"
#include "midi/midi_bindings.hpp"
#include "midi/midi_parser.hpp"

using namespace orlune;

namespace {

// A message as the engine may receive it: a channel message of the right length with 7-bit
// data, or a one-byte real-time message.
void check_message(const MidiMessage& m) {
    if (m.size < 1 || m.size > 3 || m.bytes[0] < 0x80) fuzz::fail("not a message");
    if (m.bytes[0] >= 0xF8) {
        if (m.size != 1 || m.bytes[0] == 0xF9 || m.bytes[0] == 0xFD)
            fuzz::fail("a bad real-time message");
        return;
    }
    if (m.bytes[0] >= 0xF0) fuzz::fail("a system common message was passed on");
    const int kind = m.bytes[0] & 0xF0;
    const std::uint8_t want = (kind == 0xC0 || kind == 0xD0) ? 2 : 3;
    if (m.size != want) fuzz::fail("a channel message of the wrong length");
    for (std::uint8_t i = 1; i < m.size; ++i)
        if (m.bytes[i] >= 0x80) fuzz::fail("a data byte with its top bit set");
    if (m.channel() < 1 || m.channel() > 16) fuzz::fail("a channel outside 1-16");
    if (m.type() == MidiType::other) fuzz::fail("a channel message without a type");
    // The binding key the worker builds for it.
    const KeyParts parts = msg_to_key_parts(m);
    if (parts.number < 0 || parts.number > 127) fuzz::fail("a key number outside 0-127");
}

std::vector<MidiMessage> parse_all(const std::vector<std::uint8_t>& bytes) {
    std::vector<MidiMessage> out;
    MidiParser parser;
    parser.feed(bytes.data(), bytes.size(), [&](const MidiMessage& m) { out.push_back(m); });
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // One queue for the run (it is large). Its parser keeps running status from one event to the
    // next, so each input starts with an empty SysEx, which clears it as a port just opened.
    static InputQueue* queue = new InputQueue();
    static constexpr std::uint8_t fresh[] = {0xF0, 0xF7};
    queue->push_event(fresh, sizeof fresh);

    FuzzedDataProvider input(data, size);
    MidiParser parser;
    std::vector<MidiMessage> parsed;
    while (input.remaining_bytes() > 0) {
        const auto length = input.ConsumeIntegralInRange<std::size_t>(0, 48);
        const std::vector<std::uint8_t> event = input.ConsumeBytes<std::uint8_t>(length);
        parser.feed(event.data(), event.size(), [&](const MidiMessage& m) {
            check_message(m);
            parsed.push_back(m);
        });
        parser.end_of_event();
        queue->push_event(event.data(), event.size());
    }

    // The queue holds the same messages, without the real-time ones, in arrival order.
    std::size_t next = 0;
    MidiMessage m;
    while (queue->pop(m)) {
        while (next < parsed.size() && parsed[next].bytes[0] >= 0xF8)
            ++next;
        if (next == parsed.size() || !(parsed[next] == m))
            fuzz::fail("the input queue and the parser disagree");
        ++next;
    }
    while (next < parsed.size() && parsed[next].bytes[0] >= 0xF8)
        ++next;
    if (next != parsed.size()) fuzz::fail("the input queue lost messages");
    if (queue->take_overflow_count() != 0) fuzz::fail("the input queue overflowed");

    // The messages written out again, each with its status byte, read back the same.
    std::vector<std::uint8_t> wire;
    for (const auto& p : parsed)
        wire.insert(wire.end(), p.bytes.begin(), p.bytes.begin() + p.size);
    if (parse_all(wire) != parsed) fuzz::fail("re-sent messages read back differently");
    return 0;
}
