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

// Texts that other parts of the program show exactly as worded, sampled across the groups.
TEST_F(I18nTest, WordedTextsInBothLanguages) {
    struct Case {
        const char* key;
        const char* nn;
        const char* en;
    };
    const Case cases[] = {
        {"help_menu", "Hjelp", "Help"},
        {"save_settings", "Lagre instillingar", "Save Settings"},
        {"tavren_auto", "Tavren Auto-Reint", "Tavren Auto-Tuning"},
        {"tuner_window", "Tuner (O)", "Tuner (O)"},
        {"language", "Språk / Language", "Language / Språk"},
        {"language_nynorsk", "✓ Nynorsk", "✓ Nynorsk"},
        {"language_english", "✓ English", "✓ English"},
        {"main_window_title", "Orlune Mikrotuning", "Orlune Microtuning"},
        {"tuner_window_title", "Tuner (mikrofon)", "Tuner (microphone)"},
        {"mini_view_window_title", "ORLUNE (Mini) – Trykk Z for full visning",
         "ORLUNE (Mini) – Press Z for full view"},
        {"bind_midi_title", "Bind MIDI → (temper + grunntone)",
         "Bind MIDI → (temperament + tonic)"},
        {"help_title", "ORLUNE – Hjelp og tastatursnarvegar",
         "ORLUNE – Help and Keyboard Shortcuts"},
        {"shortcut_h_desc", "Hjelp-vindu (dette vindauget)", "Help window (this window)"},
        {"feature_sliders_desc", "Juster intervall frå grunntone (±100 cent)",
         "Adjust intervals from tonic (±100 cents)"},
        {"tavren_help_fields_title", "Dei 12 tonefelta (Reléfelt)",
         "The 12 Pitch Fields (Relay Fields)"},
        {"consonance_help_strict_title", "Streng konsonans", "Strict Consonance"},
        {"about_version", "Versjon", "Version"},
        {"close_button", "Lukk", "Close"},
        {"midi_input_short", "INN", "IN"},
        {"midi_output_short", "UT", "OUT"},
        {"midi_input_section", "MIDI Inn (klikk for å koble til eller frå)",
         "MIDI In (click to connect or disconnect)"},
        {"midi_all_inputs_disconnected", "Alle MIDI Inn-porter fråkobla",
         "All MIDI input ports disconnected"},
        {"no_ports", "(Ingen portar)", "(No ports)"},
        {"sustain_on", "Sustain: PÅ", "Sustain: ON"},
        {"sustain_off", "Sustain: AV", "Sustain: OFF"},
        {"status_analyzing", "Analyserer …", "Analyzing …"},
        {"explanation_global_deviation",
         "'Globalt avvik' er samla forskyving (cent) mot 12TET A4=440 → omrekna til A4 ovanfor.",
         "'Global deviation' is the total shift (cents) from 12TET A4=440 → converted to A4 "
         "above."},
        {"note_column", "Nm", "Note"},
        {"mode_tavren_auto", "Tavren Auto-Reint (field: {field})",
         "Tavren Auto-Just (field: {field})"},
        {"mouse_click_disabled_auto", "Museklikk deaktivert i auto-modus",
         "Mouse click disabled in auto mode"},
        {"tavren_panel_inactive", "Panelet er kun aktivt i Tavren Auto-Reint modus",
         "This panel is only active in Tavren Auto-Tuning mode"},
        {"rf1", "RF1: C-dur/A-moll", "RF1: C major/A minor"},
        {"rf5", "RF5: E-dur/Ciss-moll", "RF5: E major/C# minor"},
        {"hit_threshold", "Treff-terskel (¢)", "Hit Threshold (¢)"},
        {"reset_on_release", "12-TET når du slepp", "12-TET on Release"},
        {"select_temperament", "▼ Vel temperering", "▼ Select temperament"},
        {"select_temperament_first", "⚠️ Vel ei temperering først!",
         "⚠️ Select a temperament first!"},
        {"no_midi_out", "(Ingen MIDI ut tilgjengeleg)", "(No MIDI output available)"},
        {"instructions",
         "Vel MIDI Inn/Ut, trykk «Lytt & bind» og aktiver deretter kontrollaren.\n"
         "Bindinga blir lagra til preset manager: midi_bindings.json.",
         "Select MIDI In/Out, press «Listen & bind» and then activate the controller.\n"
         "The binding is saved to preset manager: midi_bindings.json."},
        {"delete_all_confirm",
         "Er du sikker på at du vil slette alle MIDI-bindingar?\nDette kan ikkje angrast.",
         "Are you sure you want to delete all MIDI bindings?\nThis cannot be undone."},
        {"temp_Equal Tempered, Streched (1.0 Cent)", "Liktemperert, strekt (1.0 cent)",
         "Equal Tempered, Stretched (1.0 Cent)"},
        {"temp_cat_other_world", "Andre verdensmusikk", "Other World Music"},
    };
    for (const char* code : {"nn", "en"}) {
        ASSERT_TRUE(set_language(code));
        for (const auto& c : cases)
            EXPECT_EQ(_(c.key), std::string(code) == "nn" ? c.nn : c.en) << code << " " << c.key;
    }
}

TEST_F(I18nTest, PlaceholdersComeBackIntactForTheCallerToFill) {
    const std::pair<const char*, const char*> expected[] = {{"nn", "12-TET (grunntone D)"},
                                                            {"en", "12-TET (tonic D)"}};
    for (const auto& [code, text] : expected) {
        ASSERT_TRUE(set_language(code));
        const std::string raw = _("mode_custom_with_tonic");
        EXPECT_NE(raw.find("{mode}"), std::string::npos) << code;
        EXPECT_NE(raw.find("{tonic}"), std::string::npos) << code;
        EXPECT_EQ(fill_placeholders(raw, {{"mode", "12-TET"}, {"tonic", "D"}}), text);
    }
}

TEST_F(I18nTest, TemperamentNamesUseTheirEntryOrStayAsTheyAre) {
    struct Case {
        const char* name;
        const char* nn;
        const char* en;
    };
    const Case cases[] = {
        {"Custom", "Eigendefinert", "Custom"},
        {"Streng Konsonans", "Streng Konsonans", "Strict Consonance"},
        {"Just Tempered (Schugk)", "Rein stemming (Schugk)", "Just Intonation (Schugk)"},
        {"Gamelan hybrid (Pelog på kvit, Slendro på svart)",
         "Gamelan hybrid (Pelog på kvit, Slendro på svart)",
         "Gamelan Hybrid (Pelog on white, Slendro on black)"},
        // No entry: the tables' own spelling is the display name.
        {"Werckmeister III", "Werckmeister III", "Werckmeister III"},
        {"custom", "custom", "custom"},
        {"Custom ", "Custom ", "Custom "},
        {"", "", ""},
    };
    for (const char* code : {"nn", "en"}) {
        ASSERT_TRUE(set_language(code));
        for (const auto& c : cases)
            EXPECT_EQ(translate_temperament_name(c.name), std::string(code) == "nn" ? c.nn : c.en)
                << code << " '" << c.name << "'";
    }
}

TEST_F(I18nTest, CategoryNamesMapThroughTheCategoryTable) {
    // The Nynorsk display names are the category names themselves.
    const std::pair<const char*, const char*> categories[] = {
        {"Liktemperert", "Equal Temperament"},
        {"Rein intonasjon", "Just Intonation"},
        {"Pythagoræisk", "Pythagorean"},
        {"Middeltoneart", "Meantone"},
        {"Komma-tempereringar", "Comma Temperaments"},
        {"Historiske orgel", "Historical Organs"},
        {"Renessanse / Tidleg barokk", "Renaissance / Early Baroque"},
        {"Bach og samtidige", "Bach and Contemporaries"},
        {"Schlick-variantar", "Schlick Variants"},
        {"Marpurg-system", "Marpurg System"},
        {"Silbermann og andre", "Silbermann and Others"},
        {"Asiatisk", "Asian"},
        {"Persisk / Mellomaustleg", "Persian / Middle Eastern"},
        {"Europeisk tradisjonell", "European Traditional"},
        {"Vestlig Klassiske tempereringer", "Western Classical Temperaments"},
        {"Verdensmusikk", "World Music"},
    };
    // Names outside the table, including the one display text that no category name maps to.
    const char* const others[] = {"Andre verdensmusikk", "liktemperert", "Liktemperert ",
                                  "temp_cat_equal",      "Andre",        ""};
    for (const char* code : {"nn", "en"}) {
        ASSERT_TRUE(set_language(code));
        const bool nn = std::string(code) == "nn";
        for (const auto& [name, en] : categories)
            EXPECT_EQ(get_category_translation(name), nn ? name : en) << code;
        for (const char* name : others)
            EXPECT_EQ(get_category_translation(name), nn ? "Andre" : "Other")
                << code << " '" << name << "'";
    }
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
