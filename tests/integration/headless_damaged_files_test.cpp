// The real program started on damaged and hostile data files: it never stalls, never floods its
// output, and never destroys a file it could not load (it is kept beside it as
// "<name>.damaged-<date-time>").
#include "integration/headless_fixture.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <sstream>

namespace orlune::test {
namespace {

namespace fs = std::filesystem;

enum class Hostile { trailing_comma, fifty_megabytes, fifo, dev_zero };

// Writes the hostile thing in place of `path`; returns the bytes a kept copy must hold (empty
// for a FIFO or link, which are moved as they are).
std::string make_hostile(const fs::path& path, Hostile kind) {
    fs::create_directories(path.parent_path());
    switch (kind) {
    case Hostile::trailing_comma: {
        const std::string text =
            "{\n  \"language\": \"en\",\n  \"mode\": \"Werckmeister III\",\n}\n";
        write_text_file(path, text);
        return text;
    }
    case Hostile::fifty_megabytes: {
        // One bad token of 50 MB: the parser would quote all of it.
        std::string text = "{\"mode\": " + std::string(50u << 20, 'x') + "}";
        write_text_file(path, text);
        return text;
    }
    case Hostile::fifo: EXPECT_EQ(::mkfifo(path.c_str(), 0644), 0); return {};
    case Hostile::dev_zero: fs::create_symlink("/dev/zero", path); return {};
    }
    return {};
}

std::size_t longest_line(const std::string& text) {
    std::size_t longest = 0;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        longest = std::max(longest, line.size());
    return longest;
}

std::string tail_of(const std::string& text, std::size_t n) {
    return text.size() > n ? text.substr(text.size() - n) : text;
}

class HostileDataFiles : public ::testing::TestWithParam<Hostile> {};

TEST_P(HostileDataFiles, StartUpGoesOnWithDefaultsAndEveryFileIsKept) {
    TempDir home;
    const fs::path data = home.path() / "data";
    const std::vector<fs::path> places = {data / "midi_ports.json", data / "last_tuning.json",
                                          data / "midi_binding_presets" / "current.json",
                                          home.path() / ".orlune" / "language.json"};
    std::vector<std::string> contents;
    for (const auto& p : places)
        contents.push_back(make_hostile(p, GetParam()));

    ChildProcess orlune(orlune_binary(), {"--headless"},
                        {{"HOME", home.path().string()},
                         {"ORLUNE_HOME", data.string()},
                         {"ORLUNE_MIDI_API", "jack"},
                         {"ORLUNE_DEBUG", "0"}},
                        home.path() / "orlune.out");
    EXPECT_TRUE(wait_until(
        [&] { return orlune.output().find("running headless") != std::string::npos; }, 60s))
        << orlune.output().substr(0, 4000);
    // Equal temperament: last_tuning.json was not used.
    EXPECT_NE(orlune.output().find("(mode: "), std::string::npos);
    EXPECT_EQ(orlune.output().find("Werckmeister"), std::string::npos);
    orlune.signal(SIGTERM);
    const auto code = orlune.wait(30s);
    EXPECT_EQ(code, 0) << (code ? "" : "killed by a signal or still running; its last words:\n")
                       << tail_of(orlune.output(), 4000);

    const std::string output = orlune.output();
    EXPECT_LT(longest_line(output), 8192u);
    for (std::size_t i = 0; i < places.size(); ++i) {
        SCOPED_TRACE(places[i].string());
        const auto kept = kept_damaged_copies(places[i]);
        ASSERT_EQ(kept.size(), 1u);
        if (!contents[i].empty()) {
            EXPECT_TRUE(read_text_file(kept[0]) == contents[i]);
        }
        // Both names are in what the user sees.
        EXPECT_NE(output.find(kept[0].filename().string()), std::string::npos);
        // Whatever stands in the place now is the program's own, readable file (or nothing).
        std::error_code ec;
        if (fs::exists(fs::symlink_status(places[i], ec))) {
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(places[i])));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, HostileDataFiles,
                         ::testing::Values(Hostile::trailing_comma, Hostile::fifty_megabytes,
                                           Hostile::fifo, Hostile::dev_zero),
                         [](const auto& info) {
                             switch (info.param) {
                             case Hostile::trailing_comma: return std::string("TrailingComma");
                             case Hostile::fifty_megabytes: return std::string("FiftyMegabytes");
                             case Hostile::fifo: return std::string("Fifo");
                             case Hostile::dev_zero: return std::string("LinkToDevZero");
                             }
                             return std::string();
                         });

// The damage first seen: an input that opens retargets the bindings and saves them at once.
TEST_F(HeadlessMidi, DamagedBindingsFileIsKeptWhenTheFirstInputSavesTheMap) {
    const fs::path bindings = data_dir() / "midi_binding_presets" / "current.json";
    const std::string text =
        "{\n  \"*|control_change:1:20\": {\"temper\": \"Werckmeister III\"},\n}\n";
    fs::create_directories(bindings.parent_path());
    write_text_file(bindings, text);

    auto orlune = start();
    // The retarget's save has happened once the file is there again.
    EXPECT_TRUE(wait_until([&] { return fs::exists(bindings); }, 30s));
    orlune->signal(SIGTERM);
    EXPECT_EQ(orlune->wait(30s), 0);

    const auto kept = kept_damaged_copies(bindings);
    ASSERT_EQ(kept.size(), 1u) << orlune->output();
    EXPECT_EQ(read_text_file(kept[0]), text);
    EXPECT_NE(orlune->output().find(kept[0].filename().string()), std::string::npos);
}

} // namespace
} // namespace orlune::test
