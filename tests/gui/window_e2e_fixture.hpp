// The whole windowed program in this process, as start-up builds it: the WindowedSession with
// the real RtMidi back end on a JACK server, its ports named by midi_ports.json in a temporary
// ORLUNE_HOME, and JACK peers of its own: a keyboard, and a synthesiser that stamps the arrival
// time of every message. The window is shown on the X server of ORLUNE_TEST_DISPLAY.
#pragma once

#include <QApplication>
#include <QMenuBar>
#include <QScreen>
#include <QTest>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>

#include <nlohmann/json.hpp>

#include "core/i18n.hpp"
#include "core/paths.hpp"
#include "gui/session/windowed_session.hpp"
#include "gui/widgets/keyboard_view.hpp"
#include "integration/jack_peer.hpp"
#include "midi/rtmidi_backend.hpp"
#include "support/test_support.hpp"
#include "tuning/tavren_tables.hpp"

namespace orlune::test {

using namespace std::chrono_literals;
using SteadyTime = std::chrono::steady_clock::time_point;

inline Bytes note_on_bytes(int ch, int note, int vel) {
    return {static_cast<std::uint8_t>(0x90 | (ch - 1)), static_cast<std::uint8_t>(note),
            static_cast<std::uint8_t>(vel)};
}
inline Bytes bend_bytes(int ch, int wire) {
    return {static_cast<std::uint8_t>(0xE0 | (ch - 1)), static_cast<std::uint8_t>(wire & 0x7F),
            static_cast<std::uint8_t>(wire >> 7)};
}
// Wire value of a bend in cents under the +-48-semitone range.
inline int wire_for_cents(double cents) {
    return 8192 + static_cast<int>(std::nearbyint(cents / 4800.0 * 8191.0));
}
inline bool is_bend(const Bytes& b) {
    return b.size() == 3 && (b[0] & 0xF0) == 0xE0;
}
inline bool is_note_on(const Bytes& b) {
    return b.size() == 3 && (b[0] & 0xF0) == 0x90 && b[2];
}
inline int channel_of(const Bytes& b) {
    return (b[0] & 0x0F) + 1;
}
inline int wire_of(const Bytes& b) {
    return b[1] | (b[2] << 7);
}

// A synthesiser port that records every message with the time it arrived.
class TimedSynth {
public:
    struct Arrival {
        SteadyTime at;
        Bytes bytes;
    };
    TimedSynth(const std::string& client, const std::string& port)
        : in_(RtMidi::UNIX_JACK, client), name_(client + ":" + port) {
        in_.ignoreTypes(false, false, false);
        in_.setCallback(&TimedSynth::on_message, this);
        in_.openVirtualPort(port);
    }
    ~TimedSynth() {
        in_.cancelCallback();
        in_.closePort();
    }
    const std::string& name() const { return name_; }
    std::vector<Arrival> arrivals() const {
        std::lock_guard lk(mutex_);
        return got_;
    }
    std::vector<Bytes> received() const {
        std::vector<Bytes> out;
        for (const auto& a : arrivals())
            out.push_back(a.bytes);
        return out;
    }
    std::size_t count() const {
        std::lock_guard lk(mutex_);
        return got_.size();
    }
    void clear() {
        std::lock_guard lk(mutex_);
        got_.clear();
    }

private:
    static void on_message(double, std::vector<unsigned char>* message, void* self) {
        auto* synth = static_cast<TimedSynth*>(self);
        const auto now = std::chrono::steady_clock::now();
        std::lock_guard lk(synth->mutex_);
        synth->got_.push_back({now, Bytes(message->begin(), message->end())});
    }

    RtMidiIn in_;
    std::string name_;
    mutable std::mutex mutex_;
    std::vector<Arrival> got_;
};

class WindowEndToEnd : public ::testing::Test {
protected:
    static constexpr std::size_t MPE_SETUP_MESSAGES = 16 * 7;

    void SetUp() override {
        if (qEnvironmentVariableIsEmpty("ORLUNE_TEST_DISPLAY"))
            GTEST_SKIP() << "ORLUNE_TEST_DISPLAY is not set (no X server for the window)";
        set_language("nn");
        std::filesystem::create_directories(data_dir());
        kbd = std::make_unique<JackKeyboard>("wirekbd", "out");
        synth = std::make_unique<TimedSynth>("wiresynth", "in");
        write_json(data_dir() / "midi_ports.json", {{"in", kbd->name()},
                                                    {"out", synth->name()},
                                                    {"active_inputs", {kbd->name()}},
                                                    {"active_outputs", {synth->name()}}});
    }

    void TearDown() override {
        if (session) session->shutdown();
        session.reset();
        synth.reset();
        kbd.reset();
        set_language("nn");
    }

    std::filesystem::path data_dir() const { return home_dir.path() / "data"; }
    static void write_json(const std::filesystem::path& p, const nlohmann::json& j) {
        std::ofstream(p) << j.dump(2);
    }

    // The windowed start-up with the real back end; returns once the window is on the screen
    // and both ports are connected (the channel set-up arrived at the synthesiser).
    MainWindow& start(const nlohmann::json& last_tuning) {
        write_json(data_dir() / "last_tuning.json", last_tuning);
        EngineConfig config;
        config.data_dir = orlune::data_dir();
        config.backend = make_rtmidi_backend("OrluneWire");
        session = std::make_unique<WindowedSession>(std::move(config));
        session->start();
        MainWindow& w = session->window();
        w.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&w));
        EXPECT_TRUE(wait_for([&] { return synth->count() >= MPE_SETUP_MESSAGES; }, 10s));
        settle();
        synth->clear();
        return w;
    }

    // Waits with the event loop running (the window keeps drawing meanwhile).
    template <class Pred> static bool wait_for(Pred pred, std::chrono::milliseconds timeout = 5s) {
        return QTest::qWaitFor(pred, static_cast<int>(timeout.count()));
    }
    // Waits until nothing new arrived for `quiet` (glides finished).
    void settle(std::chrono::milliseconds quiet = 300ms) {
        std::size_t seen = synth->count();
        for (int i = 0; i < 100; ++i) {
            QTest::qWait(static_cast<int>(quiet.count()));
            if (synth->count() == seen) break;
            seen = synth->count();
        }
    }
    std::map<int, int> last_bends() const {
        std::map<int, int> last;
        for (const auto& b : synth->received())
            if (is_bend(b)) last[channel_of(b)] = wire_of(b);
        return last;
    }
    // The channel a key's note-on went out on.
    std::optional<int> channel_of_key(int key) const {
        for (const auto& b : synth->received())
            if (is_note_on(b) && b[1] == key) return channel_of(b);
        return std::nullopt;
    }

    // The menu item of the real menu bar with this text.
    QAction* menu_item(const QString& text) {
        for (QAction* a : session->window().menuBar()->findChildren<QAction*>())
            if (a->text() == text) return a;
        return nullptr;
    }

    // What the X server shows of the window.
    QImage screen_grab() {
        MainWindow& w = session->window();
        QApplication::processEvents();
        return w.screen()->grabWindow(w.winId()).toImage();
    }
    // The colour on the screen inside a key (below the black keys, away from its label).
    QColor key_pixel(const QImage& grab, int note) {
        auto* view = session->window().findChild<KeyboardView*>();
        const auto* key = view->key_item(note);
        if (!key) return {};
        const QPoint in_canvas((key->x0 + key->x1) / 2, key->black ? key->y0 + 20 : key->y0 + 85);
        const QPoint in_window = view->get_canvas()->mapTo(&session->window(), in_canvas);
        return grab.pixelColor(in_window * grab.devicePixelRatio());
    }

    void save_screenshot(const QString& name) {
        const QString folder = QStringLiteral(ORLUNE_SCREENSHOT_DIR);
        std::filesystem::create_directories(folder.toStdString());
        QApplication::processEvents();
        EXPECT_TRUE(session->window().grab().save(folder + "/" + name + ".png"))
            << name.toStdString();
    }

    TempDir home_dir;
    ScopedEnv home{"HOME", home_dir.path().string()};
    ScopedEnv orlune_home{"ORLUNE_HOME", (home_dir.path() / "data").string()};
    ScopedEnv midi_api{"ORLUNE_MIDI_API", "jack"};
    std::unique_ptr<JackKeyboard> kbd;
    std::unique_ptr<TimedSynth> synth;
    std::unique_ptr<WindowedSession> session;
};

} // namespace orlune::test
