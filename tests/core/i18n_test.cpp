#include "core/i18n.hpp"
#include "core/json_file.hpp"

#include "isolated_home.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace orlune {
namespace {

// Taken before any test runs, so it shows the language a fresh process starts with.
const std::string language_at_start = get_language();

Json table_file(const char* code) {
    const auto path = std::filesystem::path(ORLUNE_I18N_DIR) / (std::string(code) + ".json");
    auto r = read_json_file(path);
    EXPECT_EQ(r.status, JsonReadStatus::ok) << path << ": " << r.error;
    return r.value;
}

class I18nTest : public ::testing::Test {
protected:
    void TearDown() override { set_language("nn"); }
};

TEST_F(I18nTest, StartsInNynorskAndOffersBothLanguages) {
    EXPECT_EQ(language_at_start, "nn");
    const std::map<std::string, std::string> expected{{"nn", "Nynorsk"}, {"en", "English"}};
    EXPECT_EQ(get_available_languages(), expected);
}

TEST_F(I18nTest, EveryResourceTextIsFoundInItsLanguage) {
    for (const char* code : {"nn", "en"}) {
        SCOPED_TRACE(code);
        const Json table = table_file(code);
        ASSERT_TRUE(table.is_object());
        ASSERT_FALSE(table.empty());
        ASSERT_TRUE(set_language(code));
        EXPECT_EQ(get_language(), code);
        for (const auto& [key, text] : table.items())
            EXPECT_EQ(_(key), text.get<std::string>());
    }
}

TEST_F(I18nTest, MissingKeyYieldsTheKeyItself) {
    for (const char* code : {"nn", "en"}) {
        ASSERT_TRUE(set_language(code));
        for (const char* key : {"no_such_key", "temp_Ukjend (1/4 komma)", ""})
            EXPECT_EQ(_(key), key) << code;
    }
}

TEST_F(I18nTest, UnknownCodesAreRefusedAndChangeNothing) {
    ASSERT_TRUE(set_language("en"));
    for (const char* code : {"de", "", "EN", "nn ", "nb", "english"}) {
        EXPECT_FALSE(set_language(code)) << code;
        EXPECT_EQ(get_language(), "en") << code;
    }
    EXPECT_TRUE(set_language("nn"));
    EXPECT_EQ(get_language(), "nn");
}

TEST_F(I18nTest, LookupsStayWholeWhileTheLanguageChanges) {
    const Json nn = table_file("nn");
    const Json en = table_file("en");
    ASSERT_FALSE(nn.empty());
    const std::string key = nn.begin().key();
    const std::string nn_text = nn[key];
    const std::string en_text = en.value(key, key);

    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 2; ++i)
        readers.emplace_back([&] {
            while (!stop) {
                const std::string text = _(key);
                const std::string code = get_language();
                if ((text != nn_text && text != en_text) || (code != "nn" && code != "en")) ++wrong;
            }
        });
    for (int i = 0; i < 2000; ++i)
        set_language(i % 2 ? "en" : "nn");
    stop = true;
    for (auto& t : readers)
        t.join();
    EXPECT_EQ(wrong, 0);
}

TEST(FillPlaceholders, ReplacesKnownNamesOnly) {
    struct Case {
        const char* text;
        const char* expected;
    };
    const Case cases[] = {
        {"{name} er allereie tilkobla", "Synth A er allereie tilkobla"},
        {"{name} og {name} att", "Synth A og Synth A att"},
        {"Feil: {error} ({name})", "Feil: {oops} (Synth A)"},
        {"{unknown} blir ståande", "{unknown} blir ståande"},
        {"lause { og } og {} og {name", "lause { og } og {} og {name"},
        {"{{name}}", "{Synth A}"},
        {"ingen plasshaldarar", "ingen plasshaldarar"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fill_placeholders(c.text, {{"name", "Synth A"}, {"error", "{oops}"}}), c.expected)
            << c.text;
    EXPECT_EQ(fill_placeholders("{name}", {}), "{name}");
}

} // namespace
} // namespace orlune
