// The main window on a real engine (in-memory MIDI system) with the help windows and the
// binding dialog plugged in as the windowed start-up does, and an engine API that records the
// learns it is asked to arm and can refuse port connections.
#pragma once

#include <QApplication>
#include <QMenu>
#include <QTest>
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <memory>
#include <optional>

#include "core/i18n.hpp"
#include "engine/engine.hpp"
#include "gui/dialogs/bind_dialog.hpp"
#include "gui/dialogs/help_windows.hpp"
#include "gui/main_window/main_window.hpp"
#include "gui/session/session_wiring.hpp"
#include "gui/theme/theme.hpp"
#include "midi/memory_backend.hpp"
#include "qt_print.hpp"
#include "support/test_support.hpp"
#include "tuning/tavren_tables.hpp"
#include "window_engine.hpp"

namespace orlune::test {

class ScriptedApi : public EngineApi {
public:
    using EngineApi::EngineApi;

    PortResult connect_in(const std::string& name) override {
        connected.push_back("in " + name);
        if (auto it = refused.find(name); it != refused.end()) return {false, it->second};
        return EngineApi::connect_in(name);
    }
    PortResult connect_out(const std::string& name) override {
        connected.push_back("out " + name);
        if (auto it = refused.find(name); it != refused.end()) return {false, it->second};
        return EngineApi::connect_out(name);
    }
    std::vector<std::string> list_midi_outputs() override {
        return outputs ? *outputs : EngineApi::list_midi_outputs();
    }
    void start_midi_learn(nlohmann::ordered_json action) override {
        armed.push_back(action);
        EngineApi::start_midi_learn(std::move(action));
    }
    void panic() override { ++panics; } // recorded only: the engine is not asked
    std::string get_midi_learn_status() override {
        return learn_status ? *learn_status : EngineApi::get_midi_learn_status();
    }

    std::map<std::string, std::string> refused;      // port -> error text
    std::optional<std::vector<std::string>> outputs; // replaces the engine's output list
    std::optional<std::string> learn_status;         // replaces the engine's learn status
    std::vector<std::string> connected;
    std::vector<nlohmann::ordered_json> armed;
    int panics = 0;
};

class DialogsTest : public ::testing::Test {
protected:
    void SetUp() override {
        engine = make_window_test_engine(dir.path(), backend, clock);
        auto make_api = [this](UiSink* sink) -> std::unique_ptr<EngineApi> {
            auto scripted = std::make_unique<ScriptedApi>(*engine, sink);
            api = scripted.get();
            return scripted;
        };
        window = std::make_unique<MainWindow>(make_api, 5, test_window_options(clock));
        install_dialog_windows(*window);
        engine->attach_window(window.get());
        engine->create_relay_system();
        window->show();
        QApplication::processEvents();
    }

    void TearDown() override {
        set_icon_root(QStringLiteral(":/icons"));
        window.reset();
        engine.reset();
        set_language("nn");
    }

    // The dialogs by the names the screenshots and messages use.
    static SecondaryWindowId id_of(const std::string& name) {
        static const std::map<std::string, SecondaryWindowId> ids{
            {"help", SecondaryWindowId::help},
            {"tavren_help", SecondaryWindowId::tavren_help},
            {"consonance_help", SecondaryWindowId::consonance_help},
            {"about", SecondaryWindowId::about},
            {"bind_dialog", SecondaryWindowId::bind_dialog}};
        return ids.at(name);
    }
    template <class W> W& secondary(const std::string& name) {
        auto* w = dynamic_cast<W*>(window->secondary_window(id_of(name)));
        EXPECT_NE(w, nullptr) << name;
        return *w;
    }
    BindDialog& dialog() { return secondary<BindDialog>("bind_dialog"); }
    InfoWindow& info(const std::string& name) { return secondary<InfoWindow>(name); }

    // A letter typed into the main window (the application-wide shortcut filter sees it).
    void type(Qt::Key key) {
        QTest::keyClick(window.get(), key);
        QApplication::processEvents();
    }
    void switch_language(const std::string& code) {
        window->menus().change_language(code);
        QApplication::processEvents();
    }

    // The entry of the open dialog's temperament menu (nested cascades included) by object name.
    QAction* menu_entry(const QString& name) {
        QMenu* menu = dialog().temperament_menu();
        if (!menu) return nullptr;
        emit menu->aboutToShow(); // re-reads the user tunings, as opening the menu does
        for (QAction* a : menu->findChildren<QAction*>())
            if (a->objectName() == name) return a;
        return nullptr;
    }
    QString status() { return dialog().status_label()->text(); }
    void press_listen() {
        QTest::mouseClick(dialog().window()->findChild<QPushButton*>("listen_and_bind"),
                          Qt::LeftButton);
    }

    static void write_text(const std::filesystem::path& p, const std::string& text) {
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p) << text;
    }

    TempDir dir;
    ScopedEnv home{"HOME", dir.path().string()};
    ManualClock clock;
    std::shared_ptr<MemoryMidiBackend> backend;
    std::unique_ptr<Engine> engine;
    std::unique_ptr<MainWindow> window;
    ScriptedApi* api = nullptr;
};

} // namespace orlune::test
