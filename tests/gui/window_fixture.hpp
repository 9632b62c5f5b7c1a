// A real engine on the in-memory MIDI system with the main window on top, as start-up builds
// them, but with a manual clock and the pump driven by the test (tick()).
#pragma once

#include <QApplication>
#include <QTest>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "core/i18n.hpp"
#include "engine/engine.hpp"
#include "gui/main_window/main_window.hpp"
#include "gui/main_window/mode_label_widget.hpp"
#include "midi/memory_backend.hpp"
#include "support/test_support.hpp"
#include "tuning/tavren_tables.hpp"
#include "window_doubles.hpp"
#include "window_engine.hpp"
#include <QMenuBar>

namespace orlune::test {

class WindowTest : public ::testing::Test {
protected:
    // Keeps the window's real keyboard view and sliders instead of the recording doubles.
    virtual bool real_panels() const { return false; }

    void SetUp() override {
        engine = make_window_test_engine(dir.path(), backend, clock);
        window = std::make_unique<MainWindow>(api_factory(), 5, test_window_options(clock));
        plug_in_panels();
        engine->attach_window(window.get());
        engine->create_relay_system();
        engine->restore_last_mode(window.get());
        drain();
    }

    // The dispatch tests read the calls off recording doubles; the real panels have tests
    // of their own and the windowed start-up's tests.
    virtual void plug_in_panels() {
        if (real_panels()) return;
        window->set_slider_panel(std::make_unique<SliderPanelPlaceholder>());
        window->set_keyboard_view(std::make_unique<NoteRecordKeeper>());
    }

    void TearDown() override {
        window.reset();
        engine.reset();
        set_language("nn");
    }

    // Runs the pump until the queue is empty, and the UI thread's queued work.
    void drain() {
        QCoreApplication::processEvents();
        while (window->tick() > 0) {
        }
        QCoreApplication::processEvents();
    }
    // Lets real time pass for the UI timers (deferred refreshes, glide batches).
    static void wait_ms(int ms) { QTest::qWait(ms); }

    // With ORLUNE_SCREENSHOTS set to a folder, saves the window there for review.
    void screenshot(const char* name) {
        const QByteArray folder = qgetenv("ORLUNE_SCREENSHOTS");
        if (folder.isEmpty()) return;
        window->grab().save(QString::fromUtf8(folder) + "/" + name + ".png");
    }

    SliderPanelPlaceholder& sliders() {
        return dynamic_cast<SliderPanelPlaceholder&>(window->slider_panel());
    }
    NoteRecordKeeper& keys() { return dynamic_cast<NoteRecordKeeper&>(window->keyboard_view()); }
    QString status() const { return window->status_line()->text(); }

    // Set before SetUp to give the window an engine API of the test's own.
    std::function<std::unique_ptr<EngineApi>(Engine&, UiSink*)> make_api;
    // The test's engine API, or the real one on the test's engine.
    EngineApiFactory api_factory() {
        return [this](UiSink* window) -> std::unique_ptr<EngineApi> {
            if (make_api) return make_api(*engine, window);
            return std::make_unique<EngineApi>(*engine, window);
        };
    }
    TempDir dir;
    ScopedEnv home{"HOME", dir.path().string()};
    ManualClock clock;
    std::shared_ptr<MemoryMidiBackend> backend;
    std::unique_ptr<Engine> engine;
    std::unique_ptr<MainWindow> window;
};

} // namespace orlune::test
