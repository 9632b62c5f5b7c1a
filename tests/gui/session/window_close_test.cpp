// The real windowed program closed by a window manager's close request (WM_DELETE_WINDOW), sent
// from outside at several moments after its window appeared: on the test script's X server
// (ORLUNE_TEST_DISPLAY) with its ports open on JACK. Every request ends the program with 0, and
// the synthesiser hears all-notes-off on every channel after its set-up; a message box the user
// opened (T without the tuner) does not hold the request up. The time from the request to the
// end is printed and recorded as a figure; it is never a limit here.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "integration/headless_fixture.hpp"

namespace orlune::test {
namespace {

using Clock = std::chrono::steady_clock;

class WindowClose : public HeadlessMidi {
protected:
    void SetUp() override {
        display = qenv("ORLUNE_TEST_DISPLAY");
        if (display.empty()) GTEST_SKIP() << "ORLUNE_TEST_DISPLAY is not set (no X server)";
        HeadlessMidi::SetUp();
    }
    static std::string qenv(const char* name) {
        const char* v = std::getenv(name);
        return v ? v : "";
    }

    struct Run {
        std::optional<int> code; // none when the program did not end
        double seconds = 0.0;    // from the request to the end
        int windows = 0;         // the program's windows on the screen at the request
    };

    // Starts the windowed program, has the close request sent `delay` seconds after its window
    // is mapped (with `key` pressed half-way there, unless empty), and waits for the program to
    // end.
    Run run_and_close(double delay, const std::string& key) {
        ++runs;
        ChildProcess orlune(orlune_binary(), {},
                            {{"HOME", home.path().string()},
                             {"ORLUNE_HOME", data_dir().string()},
                             {"ORLUNE_MIDI_API", "jack"},
                             {"DISPLAY", display},
                             {"QT_QPA_PLATFORM", "xcb"}},
                            home.path() / ("orlune-" + std::to_string(runs) + ".out"));
        const auto sender_out = home.path() / ("close-" + std::to_string(runs) + ".out");
        std::vector<std::string> args{
            ORLUNE_WM_CLOSE, "--display",          display, "--pid", std::to_string(orlune.pid()),
            "--delay",       std::to_string(delay)};
        if (!key.empty()) args.insert(args.end(), {"--key", key});
        ChildProcess sender(ORLUNE_PYTHON, args, {}, sender_out);
        // The program must not end before the request (it would have failed at start-up).
        std::optional<Clock::time_point> ended;
        const auto deadline = Clock::now() + std::chrono::seconds(40);
        while (Clock::now() < deadline) {
            if (!orlune.running()) {
                ended = Clock::now();
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        const auto sent = sender.wait(std::chrono::seconds(10));
        const std::string said = read_text_file(sender_out);
        EXPECT_EQ(sent, 0) << "the close request was not sent: " << said;
        if (!ended) {
            ADD_FAILURE() << "still running 40 s after start; the close request: " << said
                          << "\nits output:\n"
                          << orlune.output();
            return {};
        }
        // "sent <t> windows <n>"; the times are CLOCK_MONOTONIC seconds, as steady_clock here.
        Run run;
        double sent_at = 0.0;
        if (const auto at = said.find("sent "); at != std::string::npos) {
            std::istringstream line(said.substr(at + 5));
            std::string word;
            line >> sent_at >> word >> run.windows;
        }
        const double end_at = std::chrono::duration<double>(ended->time_since_epoch()).count();
        EXPECT_GT(end_at, sent_at) << "ended before the request: " << orlune.output();
        run.code = orlune.wait(std::chrono::seconds(1));
        run.seconds = end_at - sent_at;
        return run;
    }

    std::string display;
    int runs = 0;
};

TEST_F(WindowClose, EveryCloseRequestEndsTheProgramAndSilencesTheSynthesiser) {
    const auto setup = mpe_setup();
    const auto silence = all_notes_off();
    struct Case {
        double delay;
        const char* key; // pressed half-way, "" for none
    };
    const Case cases[] = {{0.3, ""}, {0.7, ""}, {1.2, ""}, {2.0, ""}, {4.0, ""}, {1.2, "t"}};
    for (const auto& [delay, key] : cases) {
        const std::string what = "close request " + std::to_string(delay) +
                                 " s after the window appeared" +
                                 (*key ? std::string(", key ") + key + " before" : "");
        SCOPED_TRACE(what);
        synth->clear();
        const Run run = run_and_close(delay, key);
        EXPECT_EQ(run.code, 0);
        // Without the tuner, T opens a message box: it is on the screen when the request comes.
        EXPECT_EQ(run.windows, *key ? 2 : 1);
        // The set-up when the ports opened, all-notes-off on every channel when they closed.
        const auto got = synth->received();
        auto it = std::search(got.begin(), got.end(), setup.begin(), setup.end());
        ASSERT_NE(it, got.end()) << "the output never opened";
        for (const auto& message : silence)
            EXPECT_NE(std::find(it + static_cast<std::ptrdiff_t>(setup.size()), got.end(), message),
                      got.end())
                << "no all-notes-off on channel " << (message[0] & 0x0F) + 1;
        std::printf("%s: ended %.3f s later\n", what.c_str(), run.seconds);
        RecordProperty("close_to_exit_ms_after_" + std::to_string(static_cast<int>(delay * 1000)) +
                           (*key ? std::string("_key_") + key : std::string()),
                       static_cast<int>(run.seconds * 1000.0));
    }
}

} // namespace
} // namespace orlune::test
