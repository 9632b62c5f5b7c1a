// Starting the real program on real JACK ports: one program per data folder, and what its
// console says (in English, with the pitch key A4 sounds at beside the reference A4).
#include "integration/headless_fixture.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "tuning/scala_file.hpp"

using namespace orlune::test;
using namespace std::chrono_literals;

namespace {

// Asks the JACK server about clients, as a session manager would.
class JackClients {
public:
    JackClients() : client_(jack_client_open("orlwatch", JackNoStartServer, nullptr)) {
        if (!client_) throw std::runtime_error("no JACK server");
    }
    ~JackClients() { jack_client_close(client_); }
    JackClients(const JackClients&) = delete;
    JackClients& operator=(const JackClients&) = delete;

    // Also a client without any port.
    bool exists(const std::string& name) const {
        char* uuid = jack_get_uuid_for_client_name(client_, name.c_str());
        if (!uuid) return false;
        jack_free(uuid);
        return true;
    }
    std::size_t connections(const std::string& port) const {
        jack_port_t* p = jack_port_by_name(client_, port.c_str());
        if (!p) return 0;
        std::size_t n = 0;
        if (const char** list = jack_port_get_all_connections(client_, p)) {
            for (const char** c = list; *c; ++c)
                ++n;
            jack_free(list);
        }
        return n;
    }

private:
    jack_client_t* client_;
};

class HeadlessStart : public HeadlessMidi {
protected:
    std::map<std::string, std::string> env(const std::filesystem::path& data) const {
        return {{"HOME", home.path().string()},
                {"ORLUNE_HOME", data.string()},
                {"ORLUNE_MIDI_API", "jack"},
                {"ORLUNE_DEBUG", "0"},
                {"QT_QPA_PLATFORM", "offscreen"}};
    }
    std::unique_ptr<ChildProcess> launch(const std::vector<std::string>& args,
                                         const std::filesystem::path& data) {
        return std::make_unique<ChildProcess>(orlune_binary(), args, env(data),
                                              home.path() /
                                                  ("orlune-" + std::to_string(++starts) + ".out"));
    }
    std::unique_ptr<ChildProcess> launch(const std::vector<std::string>& args) {
        return launch(args, data_dir());
    }
    // Waits until the output holds the text.
    static bool says(ChildProcess& p, const std::string& text) {
        return wait_until([&] { return p.output().find(text) != std::string::npos; }, 20s);
    }
    // The lines the program printed itself (log lines begin with their time in brackets).
    static std::vector<std::string> own_lines(const std::string& output) {
        std::vector<std::string> lines;
        std::istringstream in(output);
        for (std::string line; std::getline(in, line);)
            if (!line.empty() && line.front() != '[') lines.push_back(line);
        return lines;
    }
};

TEST_F(HeadlessStart, OneProgramPerDataFolder) {
    auto first = start();
    JackClients jack;
    ASSERT_TRUE(jack.exists("Orlune"));
    const std::string refusal = "orlune: Orlune is already running (process " +
                                std::to_string(first->pid()) + ") with the data folder " +
                                data_dir().string();

    // Headless, the window and an export (which would save the start-up tuning) are refused.
    // The refused window keeps its box up until it is stopped: while it is, the server knows no
    // second Orlune and the synthesiser no second connection.
    synth->clear();
    const auto scl = home.path() / "x.scl";
    std::vector<std::vector<std::string>> refused = {
        {"--headless"}, {"--temperament", "Meantone", "--export-scl", scl.string()}};
#ifdef ORLUNE_TEST_WINDOW
    refused.push_back({});
#endif
    for (const auto& args : refused) {
        SCOPED_TRACE(args.empty() ? "window" : args[0]);
        auto second = launch(args);
        ASSERT_TRUE(says(*second, refusal)) << second->output();
        if (args.empty()) {
            EXPECT_TRUE(second->running());
            EXPECT_FALSE(jack.exists("Orlune-01"));
            EXPECT_EQ(jack.connections(synth->name()), 1u);
            second->signal(SIGTERM);
        }
        EXPECT_EQ(second->wait(20s), 1) << second->output();
    }
    EXPECT_FALSE(std::filesystem::exists(scl));
    EXPECT_EQ(jack.connections(synth->name()), 1u);
    EXPECT_TRUE(synth->received().empty()); // no second set-up, nothing doubled
    kbd->note_on(60, 100);
    ASSERT_TRUE(synth->wait_for_count(2));
    EXPECT_EQ(until_marker(7).size(), 2u); // one bend and one note, once

    // What only reads runs beside it.
    EXPECT_EQ(launch({"--list-ports"})->wait(20s), 0);

    // Another data folder is another instance, on purpose.
    auto other = launch({"--headless"}, home.path() / "other");
    EXPECT_TRUE(says(*other, "running headless")) << other->output();
    EXPECT_TRUE(jack.exists("Orlune-01"));
    other->signal(SIGTERM);
    EXPECT_EQ(other->wait(20s), 0) << other->output();

    // A killed program blocks nothing: the next start plays.
    first->signal(SIGKILL);
    first->wait(20s);
    auto next = start();
    EXPECT_TRUE(says(*next, "running headless")) << next->output();
    next->signal(SIGTERM);
    EXPECT_EQ(next->wait(20s), 0) << next->output();
}

// The console speaks English whatever language the window was given; a first run says equal
// temperament. Every line the program printed itself is the same under both language files.
TEST_F(HeadlessStart, TheConsoleSpeaksEnglishWhateverTheWindowSpeaks) {
    std::vector<std::string> printed[2];
    const char* languages[] = {"nn", "en"};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(languages[i]);
        std::filesystem::remove(data_dir() / "last_tuning.json");
        std::filesystem::create_directories(home.path() / ".orlune");
        write_json(home.path() / ".orlune" / "language.json", {{"language", languages[i]}});
        synth->clear();
        auto orlune = launch({"--headless", "--virtual"});
        ASSERT_TRUE(synth->wait_for_count(112)) << orlune->output();
        ASSERT_TRUE(says(*orlune, "Own ports on: ")) << orlune->output();
        ASSERT_TRUE(says(*orlune, "OUT: " + synth->name())) << orlune->output();
        orlune->signal(SIGTERM);
        ASSERT_EQ(orlune->wait(20s), 0) << orlune->output();
        const std::string out = orlune->output();
        EXPECT_NE(out.find("running headless (mode: equal temperament). Stop with Ctrl+C.\n"
                           "Reference pitch A4 440.00 Hz; A sounds at 440.00 Hz.\n"),
                  std::string::npos)
            << out;
        EXPECT_NE(out.find("IN: " + kbd->name()), std::string::npos) << out;
        for (const char* nynorsk : {"Eigne portar", "Eigendefinert", "grunntone", "ikkje"})
            EXPECT_EQ(out.find(nynorsk), std::string::npos) << nynorsk << "\n" << out;
        printed[i] = own_lines(out);
        for (const std::string& line : printed[i])
            EXPECT_TRUE(line.rfind("INN:", 0) != 0 && line.rfind("UT:", 0) != 0) << line;
    }
    std::sort(printed[0].begin(), printed[0].end());
    std::sort(printed[1].begin(), printed[1].end());
    EXPECT_EQ(printed[0], printed[1]);
}

// A4 is the reference of the equal-tempered grid; the console says where key A4 sounds, which
// is what the synthesiser hears for the key and what an export of the same tuning tells other
// tools.
TEST_F(HeadlessStart, TheConsoleSaysWhereKeyA4Sounds) {
    std::string nineteen = "! 19.scl\n19 equal steps\n19\n";
    for (int k = 1; k < 19; ++k)
        nineteen += std::to_string(1200.0 * k / 19) + "\n";
    nineteen += "2/1\n";
    const auto scl = home.path() / "19.scl";
    std::ofstream(scl) << nineteen;
    struct Case {
        std::vector<std::string> args;
        const char* mode;
        const char* pitch;
    };
    const Case cases[] = {
        {{"--temperament", "Meantone", "--tonic", "D", "--a4", "442"},
         "Meantone (tonic D)",
         "Reference pitch A4 442.00 Hz; A sounds at 443.75 Hz."},
        {{"--temperament", "Werckmeister III (1691)", "--tonic", "G", "--a4", "415"},
         "Werckmeister III (1691) (tonic G)",
         "Reference pitch A4 415.00 Hz; A sounds at 415.94 Hz."},
        // Middle C at its equal pitch, key 69 nine 19-tone steps above it.
        {{"--scl", scl.string()},
         "Scale mode: 19 equal steps",
         "Reference pitch A4 440.00 Hz; A sounds at 363.31 Hz."},
        {{"--temperament", "Tavren", "--a4", "415"},
         "Tavren",
         "Reference pitch A4 415.00 Hz; A is tuned anew with each chord."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        std::filesystem::remove(data_dir() / "last_tuning.json"); // each from a first run
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), "--headless");
        synth->clear();
        auto orlune = launch(args);
        ASSERT_TRUE(synth->wait_for_count(112)) << orlune->output();
        ASSERT_TRUE(says(*orlune, std::string("(mode: ") + c.mode + "). Stop with Ctrl+C.\n" +
                                      c.pitch + "\n"))
            << orlune->output();
        double shown = 0.0;
        const bool fixed =
            std::sscanf(c.pitch, "Reference pitch A4 %*f Hz; A sounds at %lf", &shown) == 1;
        if (fixed) {
            synth->clear();
            kbd->note_on(69, 100);
            ASSERT_TRUE(synth->wait_for_count(2));
            const Bytes bend = synth->received()[0], note = synth->received()[1];
            ASSERT_EQ(bend[0] & 0xF0, 0xE0);
            const double heard =
                440.0 * std::exp2((note[1] - 69) / 12.0 +
                                  ((bend[1] | (bend[2] << 7)) - 8192) * 48.0 / 8191.0 / 12.0);
            EXPECT_NEAR(1200.0 * std::log2(heard / shown), 0.0, 4800.0 / 8191.0);
            kbd->note_off(69);
        }
        orlune->signal(SIGTERM);
        ASSERT_EQ(orlune->wait(20s), 0) << orlune->output();
        if (!fixed) continue;
        // The saved tuning exported: key 69 of the pair where the console said.
        const auto out_scl = home.path() / "a.scl", out_kbm = home.path() / "a.kbm";
        auto exported =
            launch({"--export-scl", out_scl.string(), "--export-kbm", out_kbm.string()});
        ASSERT_EQ(exported->wait(20s), 0) << exported->output();
        const auto hz = orlune::key_frequencies(orlune::read_scl_file(out_scl),
                                                orlune::read_kbm_file(out_kbm), 440.0);
        ASSERT_TRUE(hz[69].has_value());
        EXPECT_NEAR(*hz[69], shown, 0.005);
    }
}

} // namespace
