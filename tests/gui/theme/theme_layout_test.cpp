// What the theme and the layout let the user read, measured on the drawn pixels: every cent
// entry and value label under the sliders shows its whole number in the full and the mini view
// and in both languages, the status line and the mode label stay readable side by side, and an
// unchecked check box shows a frame that stands out from the background. On the X server of the
// test script (the "_xvfb" run) the same cases save screenshots of the real window for review.
#include <QCheckBox>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPainter>
#include <QStyleOptionButton>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "core/i18n.hpp"
#include "gui/main_window/mode_label_widget.hpp"
#include "gui/main_window/status_row.hpp"
#include "gui/main_window/view_manager.hpp"
#include "gui/main_window/window_panels.hpp"
#include "gui/theme/theme_colors.hpp"
#include "gui/widgets/slider_panel.hpp"
#include "panels/panels_fixture.hpp"

namespace orlune::test {
namespace {

// The columns of an image whose pixels differ from the background by more than `threshold` in
// some channel: the horizontal extent of what is drawn on it.
struct Extent {
    int left = -1, right = -1;
    int width() const { return left < 0 ? 0 : right - left + 1; }
};

Extent ink(const QImage& image, const QColor& bg, int threshold = 80) {
    Extent e;
    for (int x = 0; x < image.width(); ++x)
        for (int y = 0; y < image.height(); ++y) {
            const QColor c = image.pixelColor(x, y);
            if (std::max({std::abs(c.red() - bg.red()), std::abs(c.green() - bg.green()),
                          std::abs(c.blue() - bg.blue())}) > threshold) {
                if (e.left < 0) e.left = x;
                e.right = x;
                break;
            }
        }
    return e;
}

// The extent of the text drawn whole, in the font and colours of the widget that shows it.
int whole_width(const QString& text, const QFont& font, const QColor& fg, const QColor& bg) {
    QImage image(600, 80, QImage::Format_RGB32);
    image.fill(bg);
    QPainter painter(&image);
    painter.setFont(font);
    painter.setPen(fg);
    painter.drawText(QPoint(40, 50), text);
    painter.end();
    return ink(image, bg).width();
}

// WCAG's contrast ratio of two colours (1 .. 21).
double contrast(const QColor& a, const QColor& b) {
    const auto lum = [](const QColor& c) {
        const auto ch = [](double v) {
            v /= 255.0;
            return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * ch(c.red()) + 0.7152 * ch(c.green()) + 0.0722 * ch(c.blue());
    };
    const double la = lum(a), lb = lum(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

bool on_x_server() {
    return QGuiApplication::platformName() == QLatin1String("xcb");
}

class ThemeLayout : public PanelsTest {
protected:
    void SetUp() override {
        // The run on the test script's X server is only worth its name there.
        if (std::getenv("ORLUNE_XVFB_RUN") && !on_x_server())
            GTEST_SKIP() << "no X server (ORLUNE_TEST_DISPLAY) for the screenshot run";
        PanelsTest::SetUp();
        window->show();
        QApplication::processEvents();
    }
    SliderPanel& panel() {
        return dynamic_cast<IntervalSliderPanel&>(window->slider_panel()).panel();
    }
    // As the Help menu does: the menus are built anew, then every text refreshed.
    void switch_language(const char* code) {
        window->menus().change_language(code);
        QApplication::processEvents();
    }
    // Review pictures; on the X server they are named so.
    static void picture(QWidget* w, const QString& name) {
        screenshot(w, name + (on_x_server() ? QStringLiteral("_xvfb") : QString()));
    }

    // Every entry and value label shows its text whole, with room on both sides.
    void expect_whole(QWidget* w, const QString& text, const QColor& fg, const QColor& bg,
                      const std::string& what) {
        const QImage image = w->grab().toImage();
        const Extent drawn = ink(image, bg);
        const int whole = whole_width(text, w->font(), fg, bg);
        EXPECT_GE(drawn.width(), whole - 1)
            << what << " \"" << text.toStdString() << "\": " << drawn.width() << " of " << whole
            << " px drawn in a widget " << image.width() << " px wide";
        EXPECT_GE(drawn.left, 1) << what << " \"" << text.toStdString() << "\" touches the left";
        EXPECT_LE(drawn.right, image.width() - 2)
            << what << " \"" << text.toStdString() << "\" touches the right";
    }
};

TEST_F(ThemeLayout, CentEntriesAndValuesShowTheWholeNumberInBothViewsAndLanguages) {
    for (const char* lang : {"nn", "en"}) {
        switch_language(lang);
        for (const bool mini : {false, true}) {
            if (window->mini_view() != mini) window->toggle_mini_view();
            QApplication::processEvents();
            ASSERT_EQ(panel().compact(), mini);
            // Targets 100 below and 100 above each step: "-100.0" .. "1200.0"; the value labels
            // at the ends of the scale and beyond (the tuner's single-step update).
            for (const double shift : {-100.0, 100.0, 150.0}) {
                for (int i = 0; i < 12; ++i) {
                    panel().set_entry(i, 100.0 * i + shift);
                    panel().set_value_label(i, shift);
                }
                QApplication::processEvents();
                for (int i = 0; i < 12; ++i) {
                    const std::string what = std::string(lang) + (mini ? " mini" : " full") +
                                             " step " + std::to_string(i + 1);
                    QLineEdit* entry = panel().entry(i);
                    expect_whole(entry, entry->text(), Qt::black, QColor(theme::ACCENT),
                                 what + " entry");
                    QLabel* value = panel().value_label(i);
                    const QColor cell = value->grab().toImage().pixelColor(0, 0);
                    expect_whole(value, value->text(), QColor(theme::FG_DARKBG), cell,
                                 what + " value");
                }
            }
            // For the picture: a flattened third and a raised seventh, as the user would set.
            auto& sliders = dynamic_cast<IntervalSliderPanel&>(window->slider_panel());
            for (int i = 0; i < 12; ++i)
                sliders.sync().update_interval_slider(
                    i, 100.0 * i + (i == 4 ? -13.7 : (i == 11 ? 100.0 : 0.0)));
            QApplication::processEvents();
            picture(window.get(), QStringLiteral("sliders_%1_%2")
                                      .arg(mini ? QStringLiteral("mini") : QStringLiteral("full"),
                                           QString::fromUtf8(lang)));
        }
        if (window->mini_view()) window->toggle_mini_view();
    }
}

// The status line and the mode label share the row at the top: side by side with a gap, each
// text drawn whole where the row has room for both (the example at the default and the
// minimum width), and a status text too long for the row shortened with "…" while the mode text
// stays whole beside it.
TEST_F(ThemeLayout, StatusLineAndModeLabelAreReadableSideBySide) {
    auto* status = qobject_cast<StatusLineLabel*>(window->status_line());
    ASSERT_NE(status, nullptr);
    ModeLabelWidget* mode = window->mode_label();
    const QColor fg(theme::FG_DARKBG), bg(theme::BG);
    struct Case {
        const char* name;
        std::string status; // a key and its name, filled in the language of the case
        bool status_whole;
    };
    const Case cases[] = {
        {"own ports", "midi_virtual_on", true},
        {"long error", "midi_port_not_available", false},
    };
    for (const char* lang : {"nn", "en"}) {
        switch_language(lang);
        const QString mode_text = QString::fromStdString(fill_placeholders(
            _("mode_custom_with_tonic"), {{"mode", "Werckmeister III (1691)"}, {"tonic", "D"}}));
        window->set_mode_label(mode_text.toStdString());
        for (const auto& c : cases) {
            const std::string text =
                c.status == "midi_virtual_on"
                    ? fill_placeholders(_(c.status), {{"name", "Orlune:in, Orlune:out"}})
                    : _(c.status) + " " + std::string(90, 'x') + ":" + std::string(40, 'y');
            window->post(UiStatus{text});
            drain();
            for (const int width : {ViewManager::FULL_WIDTH, ViewManager::FULL_MIN_WIDTH}) {
                const std::string what =
                    std::string(lang) + " " + c.name + " at " + std::to_string(width) + " px";
                SCOPED_TRACE(what);
                window->resize(width, ViewManager::FULL_HEIGHT);
                QApplication::processEvents();
                ASSERT_EQ(window->width(), width);
                ASSERT_EQ(status->text().toStdString(), text);
                // Side by side with the gap between them, both inside the window.
                EXPECT_LE(status->geometry().right() + StatusRowLayout::GAP,
                          mode->geometry().left());
                EXPECT_LE(mode->geometry().right(), window->status_bar()->width());
                EXPECT_GE(mode->width(), mode->full_text_width());
                // What is drawn: the mode text whole, the status text whole or shortened.
                const Extent mode_ink = ink(mode->grab().toImage(), bg);
                EXPECT_GE(mode_ink.width(), whole_width(mode_text, mode->font(), fg, bg) - 1);
                EXPECT_FALSE(mode->truncated());
                const Extent status_ink = ink(status->grab().toImage(), bg);
                EXPECT_EQ(status->elided(), !c.status_whole);
                const QString shown =
                    c.status_whole
                        ? status->text()
                        : status->fontMetrics().elidedText(status->text(), Qt::ElideRight,
                                                           status->contentsRect().width());
                if (!c.status_whole) EXPECT_TRUE(shown.endsWith(QStringLiteral("…")));
                EXPECT_GE(status_ink.width(), whole_width(shown, status->font(), fg, bg) - 1);
                EXPECT_LE(status_ink.right, status->width() - 1);
                picture(window.get(), QStringLiteral("status_line_%1_%2_%3")
                                          .arg(QString::fromUtf8(lang),
                                               c.status_whole ? QStringLiteral("own_ports")
                                                              : QStringLiteral("long_error"))
                                          .arg(width));
            }
        }
    }
    window->resize(ViewManager::FULL_WIDTH, ViewManager::FULL_HEIGHT);
}

TEST_F(ThemeLayout, UncheckedBoxesShowAFrameAndCheckedOnesAreFilled) {
    window->toggle_settings_window();
    window->toggle_midi_ports_window();
    ASSERT_TRUE(settings().is_open());
    ASSERT_TRUE(ports().is_open());
    QApplication::processEvents();
    const QColor bg(theme::BG);
    for (const char* name :
         {"flux_check", "lock_bass_check", "snap_back_check", "midi_thru_check"}) {
        SCOPED_TRACE(name);
        QCheckBox* box = nullptr;
        for (QWidget* top : QApplication::topLevelWidgets())
            if (!box) box = top->findChild<QCheckBox*>(QLatin1String(name));
        ASSERT_NE(box, nullptr);
        for (const bool checked : {false, true}) {
            box->setChecked(checked);
            QApplication::processEvents();
            QStyleOptionButton option;
            option.initFrom(box);
            option.state |= checked ? QStyle::State_On : QStyle::State_Off;
            const QRect indicator =
                box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box);
            ASSERT_TRUE(box->rect().contains(indicator)) << indicator.x() << "," << indicator.y();
            ASSERT_GE(indicator.width(), 8);
            const QImage image = box->grab().toImage();
            // The box's own background, outside the indicator.
            const QColor around = image.pixelColor(box->width() - 2, box->height() / 2);
            // The outer ring of the indicator, all of it, stands out from what is around it.
            int ring = 0, visible = 0;
            for (int x = indicator.left(); x <= indicator.right(); ++x)
                for (int y = indicator.top(); y <= indicator.bottom(); ++y) {
                    if (x != indicator.left() && x != indicator.right() && y != indicator.top() &&
                        y != indicator.bottom())
                        continue;
                    ++ring;
                    if (contrast(image.pixelColor(x, y), around) >= 3.0) ++visible;
                }
            EXPECT_EQ(visible, ring)
                << (checked ? "checked" : "unchecked") << ": " << visible << " of " << ring
                << " frame pixels stand out from " << around.name().toStdString();
            // Checked: the inside is filled, unchecked it is the background.
            const QColor centre = image.pixelColor(indicator.left() + 2, indicator.top() + 2);
            if (checked)
                EXPECT_GE(contrast(centre, around), 3.0) << centre.name().toStdString();
            else
                EXPECT_LT(contrast(centre, bg), 1.5) << centre.name().toStdString();
        }
        box->setChecked(false);
    }
    settings().window()->findChild<QCheckBox*>("flux_check")->setChecked(true);
    QApplication::processEvents();
    picture(settings().window(), QStringLiteral("check_boxes_auto_settings"));
    picture(ports().window(), QStringLiteral("check_boxes_midi_ports"));
}

} // namespace
} // namespace orlune::test
