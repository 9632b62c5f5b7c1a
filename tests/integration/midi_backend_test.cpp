// The MIDI back end (make_rtmidi_backend with ORLUNE_MIDI_API=jack) against a real JACK server. The
// test program plays the other side with RtMidi objects of its own: a keyboard ("tester<pid>:kbd",
// an output we read from) and a synth
// ("tester<pid>-synth:synth", an input we send to); the process id keeps test programs that run
// side by side on one server apart. The test script starts the server (scripts/jack.sh);
// without one every test fails.
#include <RtMidi.h>
#include <gtest/gtest.h>
#include <jack/jack.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <future>
#include <iomanip>
#include <latch>
#include <memory>
#include <mutex>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/log.hpp"
#include "integration/jack_peer.hpp"
#include "midi/input_queue.hpp"
#include "midi/rtmidi_backend.hpp"
#include "support/test_support.hpp"

namespace orlune {

void PrintTo(const MidiMessage& m, std::ostream* os) {
    *os << "[";
    for (int i = 0; i < m.size; ++i)
        *os << (i ? " " : "") << std::hex << std::setw(2) << std::setfill('0') << int(m.bytes[i]);
    *os << std::dec << "]";
}

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using test::wait_until;

const std::string kTester = "tester" + std::to_string(::getpid());
const std::string kKbd = kTester + ":kbd";
const std::string kSynth = kTester + "-synth:synth";

// The whole program logs into a temporary folder, so that the tests can read what was logged.
class LogEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        dir_ = std::make_unique<test::TempDir>();
        LogOptions options;
        options.folder = dir_->path();
        log_setup(options);
    }
    void TearDown() override {
        log_shutdown();
        dir_.reset();
    }

private:
    std::unique_ptr<test::TempDir> dir_;
};
[[maybe_unused]] auto* const log_environment =
    ::testing::AddGlobalTestEnvironment(new LogEnvironment);

std::string log_text() {
    return test::read_text_file(log_file_path());
}

MidiMessage raw(std::initializer_list<std::uint8_t> bytes) {
    MidiMessage m;
    std::copy(bytes.begin(), bytes.end(), m.bytes.begin());
    m.size = static_cast<std::uint8_t>(bytes.size());
    return m;
}

Bytes bytes_of(const MidiMessage& m) {
    return Bytes(m.bytes.begin(), m.bytes.begin() + m.size);
}

// Counts the JACK server's process cycles with a client of its own, without ports.
class JackCycles {
public:
    JackCycles() {
        client_ = jack_client_open((kTester + "-clock").c_str(), JackNoStartServer, nullptr);
        if (client_) {
            jack_set_process_callback(client_, &JackCycles::process, this);
            jack_activate(client_);
        }
    }
    ~JackCycles() {
        if (client_) jack_client_close(client_);
    }
    // Until `count` more cycles ran, or a second passed (a stopped server runs none).
    void wait(std::uint64_t count) const {
        const auto target = cycles_.load() + count;
        wait_until([&] { return cycles_.load() >= target; }, 1s);
    }

private:
    static int process(jack_nframes_t, void* self) {
        static_cast<JackCycles*>(self)->cycles_.fetch_add(1);
        return 0;
    }
    jack_client_t* client_ = nullptr;
    std::atomic<std::uint64_t> cycles_{0};
};

// The other side of the wire: a keyboard that sends raw JACK events and a synth that records
// every event it receives.
class Peer {
public:
    Peer() : kbd_(RtMidi::UNIX_JACK, kTester), synth_(kTester + "-synth", "synth") {
        kbd_.openVirtualPort("kbd");
    }
    // RtMidi's JACK objects free their buffers while their process callback may still be
    // running; with the port closed, a few cycles let it finish first.
    ~Peer() {
        kbd_.closePort();
        cycles_.wait(3);
    }

    // One JACK event with exactly these bytes, whatever they are.
    void send(const Bytes& event) { kbd_.sendMessage(event.data(), event.size()); }

    std::vector<Bytes> received() const {
        std::lock_guard lock(mutex_);
        synth_.drain(received_);
        return received_;
    }
    std::size_t received_count() const {
        std::lock_guard lock(mutex_);
        synth_.drain(received_);
        return received_.size();
    }

private:
    JackCycles cycles_;
    mutable std::mutex mutex_;
    mutable std::vector<Bytes> received_;
    RtMidiOut kbd_;
    // Records without lock or allocation on the JACK thread, so that a flood never makes it
    // late for a cycle.
    mutable test::JackMidiRecorder synth_;
};

class CountingWaker : public InputWaker {
public:
    void wake() noexcept override { wakes.fetch_add(1); }
    std::atomic<int> wakes{0};
};

bool contains(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Reads until `count` messages have arrived (or the deadline passed) and returns them all.
std::vector<MidiMessage> read_messages(MidiInPort& port, std::size_t count,
                                       std::chrono::milliseconds timeout = 20s) {
    std::vector<MidiMessage> got;
    wait_until(
        [&] {
            MidiMessage m;
            while (port.read(m))
                got.push_back(m);
            return got.size() >= count;
        },
        timeout);
    return got;
}

// Index of the first element where the two differ (or where the shorter one ends); -1 if equal.
// Long sequences read better this way than printed whole.
template <class T> long first_difference(const std::vector<T>& a, const std::vector<T>& b) {
    const auto n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i)
        if (!(a[i] == b[i])) return static_cast<long>(i);
    return a.size() == b.size() ? -1 : static_cast<long>(n);
}

class MidiBackendTest : public ::testing::Test {
protected:
    void SetUp() override {
        backend_ = make_rtmidi_backend();
        ASSERT_EQ(backend_->api_name(), "jack")
            << "no JACK server answers; start one first: source scripts/jack.sh && "
               "orlune_jack_start";
        peer_ = std::make_unique<Peer>();
        ASSERT_TRUE(wait_until([&] {
            return contains(backend_->list_inputs(), kKbd) &&
                   contains(backend_->list_outputs(), kSynth);
        })) << "the tester's ports never showed up";
    }

    test::ScopedEnv api_{"ORLUNE_MIDI_API", "jack"};
    std::unique_ptr<MidiBackend> backend_;
    std::unique_ptr<Peer> peer_;
};

TEST_F(MidiBackendTest, ListsThePeersPortsButNeverItsOwn) {
    EXPECT_FALSE(contains(backend_->list_inputs(), kSynth)) << "the synth is not a source";
    EXPECT_FALSE(contains(backend_->list_outputs(), kKbd)) << "the keyboard is not a sink";

    auto in = backend_->open_input(kKbd, nullptr);
    auto out = backend_->open_output(kSynth);

    // Our ports are there for everyone else to see...
    RtMidiIn sources(RtMidi::UNIX_JACK, kTester + "-lister");
    RtMidiOut sinks(RtMidi::UNIX_JACK, kTester + "-lister");
    auto all = [](RtMidi& midi) {
        std::vector<std::string> names;
        for (unsigned i = 0, n = midi.getPortCount(); i < n; ++i)
            names.push_back(midi.getPortName(i));
        return names;
    };
    // Any Orlune's: a port "Orlune in N" / "Orlune out N" of the client "Orlune" or "Orlune-01".
    auto is_ours = [](const std::string& name) {
        return name.starts_with("Orlune") && (name.find(":Orlune in") != std::string::npos ||
                                              name.find(":Orlune out") != std::string::npos);
    };
    auto find_ours = [&](const std::vector<std::string>& names, const std::string& port) {
        auto it = std::ranges::find_if(names, [&](const std::string& name) {
            return is_ours(name) && name.find(":Orlune " + port) != std::string::npos;
        });
        return it == names.end() ? std::string() : *it;
    };
    const std::string our_out = find_ours(all(sources), "out");
    const std::string our_in = find_ours(all(sinks), "in");
    ASSERT_FALSE(our_out.empty());
    ASSERT_FALSE(our_in.empty());

    // ...but not for us, so that nobody can wire the program into itself.
    auto inputs = backend_->list_inputs();
    auto outputs = backend_->list_outputs();
    EXPECT_TRUE(contains(inputs, kKbd));
    EXPECT_TRUE(contains(outputs, kSynth));
    for (const auto& name : inputs)
        EXPECT_FALSE(is_ours(name)) << name;
    for (const auto& name : outputs)
        EXPECT_FALSE(is_ours(name)) << name;
    // Nor by naming them.
    EXPECT_THROW(backend_->open_input(our_out, nullptr), MidiError);
    EXPECT_THROW(backend_->open_output(our_in), MidiError);
}

TEST_F(MidiBackendTest, TurnsIncomingEventsIntoMessages) {
    CountingWaker waker;
    auto in = backend_->open_input(kKbd, &waker);

    struct Step {
        Bytes event;
        std::vector<MidiMessage> expected;
    };
    const std::vector<Step> steps = {
        {{0x90, 60, 100}, {MidiMessage::note_on(1, 60, 100)}},
        // Running status inside one event and into the next one.
        {{0x90, 60, 100, 62, 0},
         {MidiMessage::note_on(1, 60, 100), MidiMessage::note_on(1, 62, 0)}},
        {{64, 80}, {MidiMessage::note_on(1, 64, 80)}},
        {{0xB1, 7, 100}, {MidiMessage::control_change(2, 7, 100)}},
        {{0xE2, 0x00, 0x40}, {MidiMessage::pitch_bend_wire(3, 8192)}},
        {{0xC3, 5}, {MidiMessage::program_change(4, 5)}},
        {{0xD4, 90}, {MidiMessage::channel_pressure(5, 90)}},
        {{0xA5, 60, 33}, {MidiMessage::poly_pressure(6, 60, 33)}},
        // Clock, active sensing and SysEx (whole, and split over two events) are ignored.
        {{0xF8}, {}},
        {{0xFE}, {}},
        {{0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7}, {}},
        {{0xF0, 0x01, 0x02}, {}},
        {{0x03, 0x04, 0xF7}, {}},
        // A SysEx that never ends must not make the port deaf.
        {{0xF0, 0x01}, {}},
        {{0x92, 61, 1}, {MidiMessage::note_on(3, 61, 1)}},
        // Garbage: nothing comes of it, and what follows it is not disturbed.
        {{0xF6}, {}},             // tune request: clears running status
        {{0x12, 0x34}, {}},       // stray data bytes
        {{0x91, 60}, {}},         // truncated
        {{0xF4, 0x01, 0x02}, {}}, // undefined status
        {{0xF9}, {}},             // undefined real-time byte
        {{0x80, 60, 0xF8, 64}, {MidiMessage::note_off(1, 60, 64)}}, // clock inside a message
        {{0x81, 0xFF, 61, 0}, {MidiMessage::note_off(2, 61, 0)}},   // reset inside a message
        {{0xF6}, {}},
    };
    std::vector<MidiMessage> expected;
    for (const auto& step : steps) {
        peer_->send(step.event);
        expected.insert(expected.end(), step.expected.begin(), step.expected.end());
    }

    // Random garbage events; a queue of our own, fed the same events, says what must come out.
    InputQueue oracle;
    std::mt19937 rng(1234);
    std::uniform_int_distribution<int> byte(0, 255), length(1, 12);
    for (int i = 0; i < 200; ++i) {
        Bytes event(static_cast<std::size_t>(length(rng)));
        for (auto& b : event)
            b = static_cast<std::uint8_t>(byte(rng));
        peer_->send(event);
        oracle.push_event(event.data(), event.size());
    }
    const Bytes last = {0xF6, 0x9F, 127, 127};
    peer_->send(last);
    oracle.push_event(last.data(), last.size());
    for (MidiMessage m; oracle.pop(m);)
        expected.push_back(m);
    ASSERT_EQ(expected.back(), MidiMessage::note_on(16, 127, 127));

    auto got = read_messages(*in, expected.size());
    EXPECT_EQ(got, expected);
    EXPECT_GT(waker.wakes.load(), 0);
    EXPECT_EQ(in->take_overflow_count(), 0u);
}

TEST_F(MidiBackendTest, SendsEachMessageAsOneEventInOrder) {
    auto out = backend_->open_output(kSynth);
    const std::vector<MidiMessage> messages = {
        MidiMessage::note_on(1, 60, 100),         MidiMessage::note_off(2, 61, 0),
        MidiMessage::control_change(16, 74, 127), MidiMessage::program_change(3, 5),
        MidiMessage::channel_pressure(4, 90),     MidiMessage::poly_pressure(5, 60, 33),
        MidiMessage::pitch_bend_wire(6, 0),       MidiMessage::pitch_bend_wire(7, 16383),
        MidiMessage::pitch_bend_wire(8, 8192),    raw({0xF8}),
        MidiMessage::note_on(1, 60, 0),
    };
    std::vector<Bytes> expected;
    for (const auto& m : messages) {
        out->send(m);
        expected.push_back(bytes_of(m));
    }
    ASSERT_TRUE(wait_until([&] { return peer_->received_count() >= expected.size(); }));
    EXPECT_EQ(peer_->received(), expected);
}

// 5000 different messages, in an order that can be checked.
MidiMessage burst_message(int i) {
    return MidiMessage::note_on(1 + i % 16, (i / 16) % 128, 1 + i / 2048);
}

// More than one JACK period can carry: the rest must wait for the next periods, never be lost or
// reordered. Three bursts make a race likelier to show.
TEST_F(MidiBackendTest, BurstsFromOneSenderArriveCompleteAndInOrder) {
    auto out = backend_->open_output(kSynth);
    constexpr int count = 5000;
    std::vector<Bytes> expected;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("burst " + std::to_string(round));
        for (int i = 0; i < count; ++i) {
            out->send(burst_message(i));
            expected.push_back(bytes_of(burst_message(i)));
        }
        ASSERT_TRUE(wait_until([&] { return peer_->received_count() >= expected.size(); }, 30s))
            << "received " << peer_->received_count() << " of " << expected.size();
        auto got = peer_->received();
        ASSERT_EQ(got.size(), expected.size());
        ASSERT_EQ(first_difference(got, expected), -1);
    }
}

// Closing delivers what was queued before it, each message once: a port taken out of the
// cycle before its queue was written lost the last note-offs, and one left registered with a
// written buffer handed that buffer on again.
TEST_F(MidiBackendTest, CloseDeliversWhatWasQueuedExactlyOnce) {
    JackCycles cycles;
    std::vector<Bytes> expected;
    for (const int count : {1, 16, 48, 5000}) {
        SCOPED_TRACE(std::to_string(count) + " messages");
        auto out = backend_->open_output(kSynth);
        for (int i = 0; i < count; ++i) {
            out->send(burst_message(i));
            expected.push_back(bytes_of(burst_message(i)));
        }
        out->close();
        // Whatever close left behind would arrive within a few periods.
        cycles.wait(4);
        const auto got = peer_->received();
        ASSERT_EQ(got.size(), expected.size());
        ASSERT_EQ(first_difference(got, expected), -1);
    }
}

TEST_F(MidiBackendTest, ConcurrentSendersAreSerialised) {
    auto out = backend_->open_output(kSynth);
    constexpr int senders = 4;
    constexpr int per_sender = 1250;
    // Sender s uses channel s + 1; its k-th message is a controller carrying k.
    auto message = [](int s, int k) {
        return MidiMessage::control_change(s + 1, k / 128, k % 128);
    };
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    std::latch start(senders);
    for (int s = 0; s < senders; ++s) {
        threads.emplace_back([&, s] {
            start.arrive_and_wait();
            for (int k = 0; k < per_sender; ++k) {
                try {
                    out->send(message(s, k));
                } catch (const MidiError&) {
                    failures.fetch_add(1);
                }
            }
        });
    }
    for (auto& t : threads)
        t.join();
    ASSERT_EQ(failures.load(), 0);
    ASSERT_TRUE(wait_until([&] { return peer_->received_count() >= senders * per_sender; }, 30s))
        << "received " << peer_->received_count();

    std::vector<std::vector<Bytes>> per_channel(senders);
    for (const auto& event : peer_->received()) {
        ASSERT_EQ(event.size(), 3u);
        const int s = event[0] & 0x0F;
        ASSERT_LT(s, senders);
        per_channel[static_cast<std::size_t>(s)].push_back(event);
    }
    for (int s = 0; s < senders; ++s) {
        std::vector<Bytes> expected;
        for (int k = 0; k < per_sender; ++k)
            expected.push_back(bytes_of(message(s, k)));
        const auto& got = per_channel[static_cast<std::size_t>(s)];
        EXPECT_EQ(got.size(), expected.size()) << "sender " << s;
        EXPECT_EQ(first_difference(got, expected), -1) << "sender " << s;
    }
}

TEST_F(MidiBackendTest, InputBurstIsNotLost) {
    auto in = backend_->open_input(kKbd, nullptr);
    constexpr int count = 5000;
    // The peer's RtMidi output is not paced: what it is handed faster than JACK takes it is
    // dropped. So it sends in chunks of 1000 (well within one JACK period's buffer), each as fast
    // as it can, and waits until the previous chunk has arrived; 1000 events then reach us
    // within one period or two.
    constexpr int chunk = 1000;
    std::vector<MidiMessage> expected;
    std::vector<MidiMessage> got;
    for (int i = 0; i < count; ++i) {
        peer_->send(bytes_of(burst_message(i)));
        expected.push_back(burst_message(i));
        if ((i + 1) % chunk == 0) {
            auto part = read_messages(*in, static_cast<std::size_t>(chunk));
            got.insert(got.end(), part.begin(), part.end());
            ASSERT_EQ(got.size(), expected.size()) << "lost input";
        }
    }
    EXPECT_EQ(got.size(), expected.size());
    EXPECT_EQ(first_difference(got, expected), -1);
    EXPECT_EQ(in->take_overflow_count(), 0u);
}

TEST_F(MidiBackendTest, UnknownNamesAreRefusedReadably) {
    struct Case {
        bool input;
        std::string name;
    };
    const std::vector<Case> cases = {
        {true, "no such port"},
        {true, kSynth},     // exists, but as a sink
        {true, kKbd + " "}, // names match exactly
        {true, kTester + ":kb"},
        {false, "no such port"},
        {false, kKbd},                   // exists, but as a source
        {false, "T" + kSynth.substr(1)}, // case matters
    };
    for (const auto& c : cases) {
        SCOPED_TRACE((c.input ? "input " : "output ") + c.name);
        try {
            if (c.input)
                backend_->open_input(c.name, nullptr);
            else
                backend_->open_output(c.name);
            ADD_FAILURE() << "opened";
        } catch (const MidiError& e) {
            const std::string what = e.what();
            EXPECT_NE(what.find("\"" + c.name + "\""), std::string::npos) << what;
            EXPECT_NE(what.find("not found"), std::string::npos) << what;
        }
    }
}

TEST_F(MidiBackendTest, PeerThatVanishesLeavesTheListAndDoesNotBlockSending) {
    auto in = backend_->open_input(kKbd, nullptr);
    auto out = backend_->open_output(kSynth);
    out->send(MidiMessage::note_on(1, 60, 100));
    ASSERT_TRUE(wait_until([&] { return peer_->received_count() == 1; }));

    peer_.reset();
    EXPECT_TRUE(wait_until([&] {
        return !contains(backend_->list_inputs(), kKbd) &&
               !contains(backend_->list_outputs(), kSynth);
    })) << "the vanished ports are still listed";

    // Our own ports stay; sending into nothing neither fails nor waits for anyone. More than
    // JACK carries in one period, so that the pacing has to work without a reader.
    auto sending = std::async(std::launch::async, [&] {
        for (int i = 0; i < 3000; ++i)
            out->send(burst_message(i));
    });
    ASSERT_TRUE(wait_until([&] { return sending.wait_for(0s) == std::future_status::ready; }, 60s))
        << "send() hangs after the peer vanished";
    EXPECT_NO_THROW(sending.get());
    EXPECT_FALSE(out->is_closed());
    EXPECT_FALSE(in->is_closed());
    MidiMessage m;
    EXPECT_FALSE(in->read(m));
    EXPECT_THROW(backend_->open_input(kKbd, nullptr), MidiError);
    EXPECT_THROW(backend_->open_output(kSynth), MidiError);
}

TEST_F(MidiBackendTest, CloseIsIdempotentAndSafeWhileInputArrives) {
    auto out = backend_->open_output(kSynth);
    out->close();
    out->close();
    EXPECT_TRUE(out->is_closed());
    EXPECT_THROW(out->send(MidiMessage::note_on(1, 60, 100)), MidiError);

    // The keyboard floods while the worker reads and another thread closes the port.
    std::atomic<bool> stop{false};
    std::thread flood([&] {
        for (int i = 0; !stop.load(); ++i) {
            peer_->send(bytes_of(burst_message(i % 5000)));
            if (i % 64 == 0) std::this_thread::sleep_for(1ms);
        }
    });
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        auto in = backend_->open_input(kKbd, nullptr);
        std::atomic<std::size_t> read_count{0};
        std::thread reader([&] {
            MidiMessage m;
            while (!in->is_closed())
                if (in->read(m)) read_count.fetch_add(1);
        });
        EXPECT_TRUE(wait_until([&] { return read_count.load() > 100; }))
            << "no input arrived before closing";
        in->close();
        reader.join();
        in->close();
        EXPECT_TRUE(in->is_closed());
        MidiMessage m;
        EXPECT_FALSE(in->read(m));
    }
    stop = true;
    flood.join();
}

// The choice of MIDI system, and a back end that lists nothing when none can start.
TEST(MidiBackendChoice, FollowsTheEnvironmentAndExplainsFailures) {
    const bool have_alsa = std::filesystem::exists("/dev/snd/seq");
    const std::string normal = have_alsa ? "alsa" : "jack";
    struct Case {
        const char* api;         // ORLUNE_MIDI_API, null: unset
        const char* jack_server; // JACK_DEFAULT_SERVER, null: unset
        std::string expected_api;
        std::string reason; // in the open error when no system started
    };
    const std::vector<Case> cases = {
        {nullptr, nullptr, normal, ""},
        {"bogus", nullptr, normal, ""},
        {"JACK", nullptr, "jack", ""},
        {"winmm", nullptr, "none", "WinMM: not built into this RtMidi library"},
        {"jack", "orlune-no-such-server", "none", "JACK: no JACK server is running"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("ORLUNE_MIDI_API=") + (c.api ? c.api : "(unset)") +
                     " JACK_DEFAULT_SERVER=" + (c.jack_server ? c.jack_server : "(unset)"));
        test::ScopedEnv api("ORLUNE_MIDI_API",
                            c.api ? std::optional<std::string>(c.api) : std::nullopt);
        test::ScopedEnv server("JACK_DEFAULT_SERVER",
                               c.jack_server ? std::optional<std::string>(c.jack_server)
                                             : std::nullopt);
        auto backend = make_rtmidi_backend();
        EXPECT_EQ(backend->api_name(), c.expected_api);
        if (c.expected_api != "none") continue;
        EXPECT_TRUE(backend->list_inputs().empty());
        EXPECT_TRUE(backend->list_outputs().empty());
        try {
            backend->open_input(kKbd, nullptr);
            ADD_FAILURE() << "opened an input without a MIDI system";
        } catch (const MidiError& e) {
            EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
        }
        EXPECT_THROW(backend->open_output(kSynth), MidiError);
    }
    const auto log = log_text();
    EXPECT_NE(log.find("ORLUNE_MIDI_API=bogus"), std::string::npos);
    EXPECT_NE(log.find("MIDI is off"), std::string::npos);
}

// A JACK server of the test's own, which it can freeze or shut down. It is always shut down
// properly: a killed server keeps its slot in JACK's server registry, which has only eight.
class PrivateJackServer {
public:
    explicit PrivateJackServer(const std::string& name) : name_(name) {
        std::vector<std::string> args = {"jackd", "-n",    name, "--no-realtime", "-d", "dummy",
                                         "-r",    "48000", "-p", "1024"};
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGTERM); // should the test program die first
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 1);
            ::dup2(null, 2);
            ::setenv("JACK_NO_AUDIO_RESERVATION", "1", 1);
            ::execvp("jackd", argv.data());
            ::_exit(127);
        }
    }
    ~PrivateJackServer() { stop(); }

    bool running() const { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }
    void freeze() { ::kill(pid_, SIGSTOP); }
    void thaw() { ::kill(pid_, SIGCONT); }
    void stop() {
        if (pid_ <= 0) return;
        thaw();
        ::kill(pid_, SIGTERM);
        if (!wait_until([&] { return ::waitpid(pid_, nullptr, WNOHANG) != 0; }, 20s)) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        pid_ = -1;
        // A server that stops under its clients leaves their semaphores behind in /dev/shm.
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator("/dev/shm", ec)) {
            const auto file = entry.path().filename().string();
            if (file.starts_with("jack") && file.find("_" + name_ + "_") != std::string::npos)
                std::filesystem::remove(entry.path(), ec);
        }
    }

private:
    std::string name_;
    pid_t pid_ = -1;
};

// Output never hangs on a server that stopped or froze. A stopped server makes sends fail. A
// frozen one is waited for a while; then new notes are dropped (said once in the log) while
// note-offs still queue in a reserve of their own, and only a full reserve fails. Once the
// server runs again, every queued note-off arrives.
TEST(MidiBackendServerLoss, SendNeverHangsWhenTheServerStopsOrFreezes) {
    for (const bool freeze : {false, true}) {
        SCOPED_TRACE(freeze ? "server frozen" : "server shut down");
        const std::string name =
            "orlune-test-" + std::to_string(::getpid()) + "-" + (freeze ? "frozen" : "stopped");
        test::ScopedEnv server_env("JACK_DEFAULT_SERVER", name);
        test::ScopedEnv api_env("ORLUNE_MIDI_API", "jack");
        PrivateJackServer server(name);
        std::unique_ptr<MidiBackend> backend;
        ASSERT_TRUE(wait_until(
            [&] {
                if (!server.running()) return false;
                backend = make_rtmidi_backend();
                if (backend->api_name() == "jack") return true;
                std::this_thread::sleep_for(100ms);
                return false;
            },
            20s))
            << "could not start jackd (Debian package jackd2) for a server of our own";
        auto peer = std::make_unique<Peer>();
        auto out = backend->open_output(kSynth);
        out->send(MidiMessage::note_on(1, 60, 100));
        ASSERT_TRUE(wait_until([&] { return peer->received_count() == 1; }));

        if (freeze)
            server.freeze();
        else
            server.stop();
        // More note-ons than the output queue holds, then note-offs until one fails.
        constexpr int note_ons = 80000;
        struct Outcome {
            int note_on_failures = 0;
            int note_offs_queued = 0;
            std::string error;
        };
        auto sending = std::async(std::launch::async, [&] {
            Outcome o;
            for (int i = 0; i < note_ons; ++i) {
                try {
                    out->send(burst_message(i));
                } catch (const MidiError& e) {
                    ++o.note_on_failures;
                    o.error = e.what();
                }
            }
            for (int i = 0; i < 100000 && o.error.empty(); ++i) {
                try {
                    out->send(MidiMessage::note_off(1 + i % 16, i / 16 % 128, 0));
                    ++o.note_offs_queued;
                } catch (const MidiError& e) {
                    o.error = e.what();
                }
            }
            return o;
        });
        ASSERT_TRUE(
            wait_until([&] { return sending.wait_for(0s) == std::future_status::ready; }, 60s))
            << "send() hangs";
        const Outcome o = sending.get();
        if (!freeze) {
            EXPECT_EQ(o.note_on_failures, note_ons);
            EXPECT_NE(o.error.find("has stopped"), std::string::npos) << o.error;
            // A stopped server offers no ports, so the port manager sees every open port vanish.
            EXPECT_TRUE(backend->list_inputs().empty());
            EXPECT_THROW(backend->open_output(kSynth), MidiError);
        } else {
            EXPECT_EQ(o.note_on_failures, 0) << o.error;
            EXPECT_GE(o.note_offs_queued, 1000);
            EXPECT_NE(o.error.find("stalled"), std::string::npos) << o.error;
            const auto log = log_text();
            const std::string said = "JACK takes nothing; new notes and bends are dropped";
            const auto first = log.find(said);
            EXPECT_NE(first, std::string::npos);
            EXPECT_EQ(log.find(said, first + 1), std::string::npos) << "said more than once";

            // Running again: the output takes new messages again, behind what was queued.
            server.thaw();
            ASSERT_TRUE(wait_until([&] { return peer->received_count() > 1; }));
            EXPECT_NO_THROW(out->send(MidiMessage::control_change(1, 1, 99)));
            const Bytes marker = {0xB0, 1, 99};
            ASSERT_TRUE(wait_until(
                [&] {
                    const auto got = peer->received();
                    return !got.empty() && got.back() == marker;
                },
                30s))
                << "received " << peer->received_count();
            // Every note-off arrives, in order, after the note-ons. (The period JACK was
            // carrying when its server stopped can be lost or come twice: that is the server's
            // doing, so the note-ons are only counted.)
            const auto got = peer->received();
            std::size_t ons = 0, offs = 0;
            bool offs_in_order = true;
            for (std::size_t i = 1; i + 1 < got.size(); ++i) {
                if ((got[i][0] & 0xF0) != 0x80) {
                    ++ons;
                    if (offs > 0) offs_in_order = false;
                    continue;
                }
                const int k = static_cast<int>(offs++);
                if (got[i] != bytes_of(MidiMessage::note_off(1 + k % 16, k / 16 % 128, 0)))
                    offs_in_order = false;
            }
            EXPECT_TRUE(offs_in_order);
            EXPECT_EQ(offs, static_cast<std::size_t>(o.note_offs_queued));
            EXPECT_GT(ons, 1000u);
            EXPECT_LT(ons, static_cast<std::size_t>(note_ons)) << "nothing was dropped";
            EXPECT_NE(log_text().find("messages were dropped"), std::string::npos);
        }
        out.reset();
        peer.reset();
        backend.reset();
    }
}

} // namespace
} // namespace orlune
