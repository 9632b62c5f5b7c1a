// A real engine on the in-memory MIDI system, the engine API over it, and the keyboard view and
// slider panel on one shared window state, laid out at a known width. The window's part (its
// event dispatch and its update_key) is played by the fixture.
#pragma once

#include <QApplication>
#include <QTest>

#include <memory>
#include <ostream>

#include "engine/engine_api.hpp"
#include "engine/engine_fixture.hpp"
#include "gui/actions/slider_sync.hpp"
#include "gui/main_window/window_state.hpp"
#include "gui/widgets/keyboard_view.hpp"
#include "gui/widgets/slider_panel.hpp"
#include "qt_print.hpp"

namespace orlune::test {

// The window as the engine's sink: retunes recolour the keyboard view's keys.
class ViewSink : public RecordingSink {
public:
    KeyboardView* view = nullptr;
    bool has_keyboard_view() const override { return view != nullptr; }
    void update_key(int note, double cents, std::optional<int> variant) override {
        RecordingSink::update_key(note, cents, variant);
        if (view) view->update_key(note, cents, variant);
    }
};

class GuiEngineTest : public EngineTest {
protected:
    // 36 white keys of 22 px in the default range C2..C7.
    static constexpr int CANVAS_WIDTH = 36 * KeyboardView::WHITE_KEY_WIDTH;

    void SetUp() override {
        EngineTest::SetUp();
        make_engine();
        api = std::make_unique<EngineApi>(*engine, &sink);
        view = std::make_unique<KeyboardView>(*api, state);
        view->resize(CANVAS_WIDTH + 2 * KeyboardView::SIDE_PADDING, KeyboardView::CANVAS_HEIGHT);
        view->show();
        QApplication::processEvents();
        window_sink.view = view.get();
        state.window = &window_sink;
        panel = std::make_unique<SliderPanel>(*api, state, EQUAL_TARGETS, clock);
        panel->set_keyboard_view(view.get());
        panel->show();
        QObject::connect(
            view.get(), &KeyboardView::reference_steps_changed, panel.get(),
            [this](const std::set<int>& steps) { panel->set_reference_note_pcs(steps); });
        sync = std::make_unique<SliderSync>(*api, state, *panel);
    }

    void TearDown() override {
        sync.reset();
        panel.reset();
        view.reset();
        api.reset();
        EngineTest::TearDown();
    }

    // The window's dispatch of the engine's note messages to the keyboard view.
    void pump() {
        for (const auto& e : sink.events()) {
            if (auto* on = std::get_if<UiOn>(&e))
                view->note_on(on->note, on->cents, on->variant, on->velocity, on->out_note, 0.0);
            else if (auto* off = std::get_if<UiOff>(&e))
                view->note_off(off->note);
            else if (auto* up = std::get_if<UiUpdate>(&e))
                view->update_note(up->note, up->cents);
        }
        sink.clear();
    }

    int channel_of(int note) const {
        for (const auto& e : engine->active_notes_snapshot())
            if (e.note == note) return e.record.channel;
        return 0;
    }

    // The middle of a key on the canvas, low enough on a white key to miss the black keys.
    QPoint key_point(int note) const {
        const auto* k = view->key_item(note);
        EXPECT_NE(k, nullptr) << "note " << note;
        if (!k) return {};
        return {(k->x0 + k->x1) / 2, k->black ? k->y1 / 2 : k->y1 - 5};
    }

    void click(int note, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QTest::mouseClick(view->get_canvas(), Qt::LeftButton, mods, key_point(note));
    }

    SharedWindowState state;
    ViewSink window_sink;
    std::unique_ptr<EngineApi> api;
    std::unique_ptr<KeyboardView> view;
    std::unique_ptr<SliderPanel> panel;
    std::unique_ptr<SliderSync> sync;
};

} // namespace orlune::test
