// Opens a keyboard port and a synthesiser port on JACK and waits, so that a running Orlune
// can connect to them while nothing is played. Prints "ready" once the ports exist.
#include <RtMidi.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <thread>

namespace {
volatile std::sig_atomic_t stop = 0;
void on_signal(int) {
    stop = 1;
}
} // namespace

int main(int argc, char** argv) {
    const std::string prefix = argc > 1 ? argv[1] : "idlepeer";
    std::signal(SIGTERM, on_signal);
    std::signal(SIGINT, on_signal);
    RtMidiOut kbd(RtMidi::UNIX_JACK, prefix + "-kbd");
    kbd.openVirtualPort("out");
    RtMidiIn synth(RtMidi::UNIX_JACK, prefix + "-synth");
    synth.openVirtualPort("in");
    std::printf("ready %s-kbd:out %s-synth:in\n", prefix.c_str(), prefix.c_str());
    std::fflush(stdout);
    while (!stop)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return 0;
}
