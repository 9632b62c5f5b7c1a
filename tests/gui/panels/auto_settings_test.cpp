// The automat settings window on a real engine: each control changes the shared setting and
// the engine at once, and the engine stores it in last_tuning.json only once a record is
// cached; the glide-time scale reports every 50 ms step it passes; the texts in both languages.
#include <QPushButton>

#include <fstream>

#include <nlohmann/json.hpp>

#include "core/isolated_home.hpp"
#include "panels/panels_fixture.hpp"

namespace orlune::test {
namespace {

class AutoSettingsTest : public PanelsTest {
protected:
    AutoSettingsPanel& open_panel() {
        window->toggle_settings_window();
        EXPECT_TRUE(settings().is_open());
        return settings();
    }
    std::filesystem::path last_tuning() const { return engine->prefs().last_tuning_path(); }
    nlohmann::json read_last_tuning() const {
        std::ifstream in(last_tuning());
        return nlohmann::json::parse(in);
    }
};

// Counts the glide times the engine is told.
class GlideTimeRecorder final : public EngineApi {
public:
    using EngineApi::EngineApi;
    void update_glide_time(double ms) override {
        times.push_back(ms);
        EngineApi::update_glide_time(ms);
    }
    std::vector<double> times;
};

TEST_F(AutoSettingsTest, EachControlIsStoredWithTheLastTuningOnlyWhenARecordIsCached) {
    struct Control {
        const char* key; // in last_tuning.json
        std::function<void(AutoSettingsPanel&)> change;
        std::function<nlohmann::json()> engine_value; // as the file writes it
        std::function<nlohmann::json()> window_value;
    };
    const std::vector<Control> controls = {
        {"flux_enabled", [](AutoSettingsPanel& p) { p.glide_check()->click(); },
         [&] { return engine->glide_enabled(); }, [&] { return window->glide_check_box_on(); }},
        {"flux_time",
         [](AutoSettingsPanel& p) {
             p.time_scale()->setValue(p.time_scale()->value() == 2500 / 50 ? 1500 / 50 : 2500 / 50);
         },
         [&] { return engine->glide_time_ms() / 1000.0; },
         [&] { return window->glide_time_ms() / 1000.0; }},
        {"lock_lowest_bass", [](AutoSettingsPanel& p) { p.lock_bass_check()->click(); },
         [&] { return engine->lock_lowest_bass(); }, [&] { return window->lock_bass_flag(); }},
        {"snap_back_enabled", [](AutoSettingsPanel& p) { p.snap_back_check()->click(); },
         [&] { return engine->snap_back_enabled(); }, [&] { return window->snap_back_flag(); }},
    };
    AutoSettingsPanel& panel = open_panel();
    ASSERT_FALSE(engine->prefs().get_cached_last_tuning().has_value());

    // First run: each change reaches the engine and the shared setting at once; nothing is
    // written.
    for (const auto& c : controls) {
        const nlohmann::json was = c.engine_value();
        c.change(panel);
        EXPECT_NE(c.engine_value(), was) << c.key;
        EXPECT_EQ(c.window_value(), c.engine_value()) << c.key;
    }
    EXPECT_FALSE(std::filesystem::exists(last_tuning()));

    // A mode chosen: from now on a record is cached and each change is stored. Two changes per
    // control, so one of them differs from what the record held.
    engine->activate_custom_mode(window.get());
    drain();
    ASSERT_TRUE(engine->prefs().get_cached_last_tuning().has_value());
    for (const auto& c : controls) {
        for (int round = 0; round < 2; ++round) {
            const nlohmann::json was = c.engine_value();
            c.change(panel);
            EXPECT_NE(c.engine_value(), was) << c.key;
            EXPECT_EQ(read_last_tuning().at(c.key), c.engine_value())
                << c.key << ": " << read_last_tuning().dump();
        }
    }
}

class AutoSettingsTimeTest : public AutoSettingsTest {
protected:
    void SetUp() override {
        make_api = [this](Engine& e, UiSink* w) {
            auto api = std::make_unique<GlideTimeRecorder>(e, w);
            recorder = api.get();
            return api;
        };
        AutoSettingsTest::SetUp();
    }
    GlideTimeRecorder* recorder = nullptr;
};

TEST_F(AutoSettingsTimeTest, ScaleReportsEveryStepItPasses) {
    window->set_settings_flags(1500, false, false);
    AutoSettingsPanel& panel = open_panel();
    QSlider* scale = panel.time_scale();
    EXPECT_EQ(scale->value() * 50, 1500);
    // Dragged in one jump from 1500 to 2000: ten steps, in order.
    scale->setValue(2000 / 50);
    const std::vector<double> want = {1550, 1600, 1650, 1700, 1750, 1800, 1850, 1900, 1950, 2000};
    EXPECT_EQ(recorder->times, want);
    EXPECT_EQ(engine->glide_time_ms(), 2000.0);
    // And back with the keyboard, one step per key press.
    recorder->times.clear();
    scale->setFocus();
    QTest::keyClick(scale, Qt::Key_Left);
    QTest::keyClick(scale, Qt::Key_Left);
    EXPECT_EQ(recorder->times, (std::vector<double>{1950, 1900}));
    EXPECT_EQ(panel.window()->findChild<QLabel*>("flux_time_value")->text(), "1900");
}

TEST_F(AutoSettingsTest, TextsInBothLanguagesAndFluxStays) {
    AutoSettingsPanel& panel = open_panel();
    QWidget* w = panel.window();
    EXPECT_EQ(w->windowTitle(), "Auto-innstillingar");
    EXPECT_EQ(panel.time_label()->text(), "Flux tid (millisekund):");
    EXPECT_EQ(panel.lock_bass_check()->text(), "Lås bass");
    EXPECT_EQ(panel.snap_back_check()->text(), "12-TET når du slepp");
    screenshot(w, "auto_settings_nn");

    set_language("en");
    window->refresh_language();
    EXPECT_EQ(w->windowTitle(), "Auto Settings");
    EXPECT_EQ(panel.glide_check()->text(), "Flux");
    EXPECT_EQ(panel.time_label()->text(), "Flux Time (milliseconds):");
    EXPECT_EQ(panel.lock_bass_check()->text(), "Lock Bass");
    EXPECT_EQ(panel.snap_back_check()->text(), "12-TET on Release");
    screenshot(w, "auto_settings_en");

    // The engine switching glides on shows in the open panel (Tavren turns them on).
    EXPECT_FALSE(panel.glide_check()->isChecked());
    engine->activate_tavren_auto(window.get());
    drain();
    EXPECT_TRUE(panel.glide_check()->isChecked());

    QTest::mouseClick(w->findChild<QPushButton*>("close_button"), Qt::LeftButton);
    EXPECT_FALSE(panel.is_open());
}

} // namespace
} // namespace orlune::test
