/*
 * Builds the shared Vandrel look: an application-wide palette and style sheet, fixed-font helpers,
 * and SVG button icons. Icons are read from a replaceable root folder and cached by path and size.
 * make_icon_button loads an icon and its "_hover" variant through load_button_icon, and an event
 * filter swaps them as the pointer enters and leaves. Resources are registered lazily before the
 * style sheet or any icon is used, and preload_icons fills the cache ahead of time for the fixed
 * name list.
 */
#include "gui/theme/theme.hpp"

#include <QEvent>
#include <QFile>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QPainter>
#include <QPalette>
#include <QPushButton>
#include <QStyleFactory>
#include <QSvgRenderer>
#include <QWidget>

#include "core/i18n.hpp"
#include "core/log.hpp"

// The icon set lives in this static library; its resources must be registered by hand.
static void init_icon_resources() {
    // Runs Q_INIT_RESOURCE once per process, however many callers reach it.
    static const bool done = [] {
        Q_INIT_RESOURCE(icons);
        return true;
    }();
    (void)done;
}

namespace orlune {

namespace {

// Set_icon_root writes through this reference, so the root changes for every later load.
QString& icon_root_ref() {
    static QString root = QStringLiteral(":/icons");
    return root;
}

// Rendered pixmaps by (path, size); SVG rendering is costly enough to do once.
std::map<std::pair<QString, std::pair<int, int>>, QPixmap>& icon_cache() {
    // Entries are never removed. The key holds the full path, so after the icon root changes,
    // loads from the new folder never return pixmaps rendered from the old one.
    static std::map<std::pair<QString, std::pair<int, int>>, QPixmap> cache;
    return cache;
}

// The names preload_icons renders at 40 x 40 px.
constexpr const char* ICON_NAMES[] = {
    "tuner",         "tuner_hover",        "lukk",
    "lukk_hover",    "oppdater",           "oppdater_hover",
    "aktiv_lytting", "inaktiv_lytting",    "farge_graf",
    "kvit_graf",     "foreslå_intonasjon", "foreslå_intonasjon_hover",
    "tom_graf",      "tom_graf_hover"};

} // namespace

QString vandrel_style_sheet() {
    init_icon_resources(); // the check box's mark is among them
    const QString bg = theme::BG, accent = theme::ACCENT, active = theme::ACTIVE;
    const QString fg_light = theme::FG_LIGHTBG, selected = theme::CHECK_ACTIVE;
    // The arg call fills the placeholders in order: %1 background, %2 accent, %3 active, %4
    // light-background foreground, %5 checked colour.
    return QStringLiteral(
               "QMainWindow, QDialog, QFrame, QLabel { background-color: %1; color: %2; }\n"
               "QPushButton, QToolButton { background-color: %2; color: %4; border: 1px solid %4;"
               " padding: 5px; }\n"
               "QPushButton:pressed, QPushButton:checked, QToolButton:pressed,"
               " QToolButton:checked { background-color: %3; }\n"
               "QPushButton:disabled, QToolButton:disabled { color: gray; }\n"
               "QComboBox { background-color: %2; color: %4; border: 1px solid %4;"
               " padding: 2px; }\n"
               "QComboBox:on, QComboBox:focus { background-color: %3; }\n"
               "QComboBox:disabled { color: gray; }\n"
               "QComboBox QAbstractItemView { background-color: %2; color: %4;"
               " selection-background-color: %3; }\n"
               "QCheckBox { background-color: %1; color: %2; padding: 4px 8px;"
               " border: 1px solid %1; }\n"
               "QCheckBox:checked, QCheckBox:pressed { background-color: %5; }\n"
               "QCheckBox:disabled { color: gray; }\n"
               // The plain theme draws the box in a shade of the background, invisible on it:
               // an accent frame when unchecked, filled with a check mark when checked.
               "QCheckBox::indicator { width: 14px; height: 14px; border: 1px solid %2;"
               " background-color: %1; }\n"
               "QCheckBox::indicator:checked { background-color: %2;"
               " image: url(:/theme/check.svg); }\n"
               "QCheckBox::indicator:disabled { border-color: gray; }\n"
               "QLineEdit { background-color: %2; color: %4; border: 1px solid %4;"
               " padding: 2px; }\n"
               "QLineEdit:focus { background-color: %3; }\n"
               "QSpinBox, QDoubleSpinBox { background-color: %2; color: %4; border: 1px solid %4;"
               " padding: 2px; }\n"
               "QSpinBox:focus, QDoubleSpinBox:focus { background-color: %3; }\n"
               "QSlider::groove:horizontal { background: %1; }\n"
               "QSlider::handle:horizontal { background: %2; }\n"
               "QSlider::handle:horizontal:pressed { background: %3; }\n"
               "QListWidget { background-color: %1; color: %2; border: none;"
               " selection-background-color: %3; selection-color: black; }\n"
               "QMenuBar, QMenu { background-color: %1; color: %2; }\n"
               "QMenuBar::item:selected, QMenu::item:selected { background-color: %3; }\n")
        .arg(bg, accent, active, fg_light, selected);
}

std::map<std::string, QString> apply_vandrel_theme(QWidget* root) {
    // The plain default theme is the base; a missing one only loses the base, not our styles.
    if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion")))
        QApplication::setStyle(fusion);
    else
        log_warning("Orlune", "Fusion style not available; keeping the platform style");

    // The palette is set after the style so that the new style's own palette does not replace it.
    QPalette palette = QApplication::palette();
    const QColor bg(theme::BG), accent(theme::ACCENT), active(theme::ACTIVE);
    palette.setColor(QPalette::Window, bg);
    palette.setColor(QPalette::WindowText, accent);
    palette.setColor(QPalette::Base, accent);
    palette.setColor(QPalette::Text, Qt::black);
    palette.setColor(QPalette::Button, accent);
    palette.setColor(QPalette::ButtonText, Qt::black);
    palette.setColor(QPalette::Highlight, active);
    palette.setColor(QPalette::HighlightedText, Qt::black);
    palette.setColor(QPalette::ToolTipBase, bg);
    palette.setColor(QPalette::ToolTipText, accent);
    QApplication::setPalette(palette);
    // qobject_cast gives null when the running application is only a QCoreApplication, and then no
    // style sheet is installed.
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance()))
        app->setStyleSheet(vandrel_style_sheet());
    // With a null root only the application-wide settings apply. Auto-fill makes the root paint
    // its Window colour itself.
    if (root) {
        root->setPalette(palette);
        root->setAutoFillBackground(true);
    }
    return {{"BG", theme::BG},
            {"ACCENT", theme::ACCENT},
            {"ACTIVE", theme::ACTIVE},
            {"FG_DARKBG", theme::FG_DARKBG},
            {"FG_LIGHTBG", theme::FG_LIGHTBG}};
}

QFont fixed_font(int point_size) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSize(point_size);
    return font;
}

int char_width(const QFont& font, int chars) {
    // The width of a run of zeros, for example "000" when chars is 3.
    return QFontMetrics(font).horizontalAdvance(QString(chars, QLatin1Char('0')));
}

void set_icon_root(const QString& folder) {
    icon_root_ref() = folder;
}

QString icon_root() {
    return icon_root_ref();
}

std::optional<QPixmap> load_button_icon(const std::string& icon_name, QSize size) {
    init_icon_resources();
    // For example, the root ":/icons" and the name "tuner" give ":/icons/tuner.svg".
    const QString path = icon_root() + "/" + QString::fromStdString(icon_name) + ".svg";
    const auto key = std::make_pair(path, std::make_pair(size.width(), size.height()));
    auto& cache = icon_cache();
    if (auto it = cache.find(key); it != cache.end()) return it->second;
    // Misses are not cached, so every later call for a missing file checks again and logs again.
    if (!QFile::exists(path)) {
        log_warning("Orlune", fill_placeholders("Ikon ikkje funne: {icon_path}",
                                                {{"icon_path", path.toStdString()}}));
        return std::nullopt;
    }
    QSvgRenderer renderer(path);
    if (!renderer.isValid()) {
        log_warning("Orlune", "Kunne ikkje laste ikon " + icon_name + ": not a valid SVG image");
        return std::nullopt;
    }
    // The SVG is stretched over the whole pixmap, so a non-square size changes its proportions.
    QPixmap pixmap(size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter);
    painter.end();
    cache.emplace(key, pixmap);
    return pixmap;
}

namespace {
// Swaps a button's icon for its hover variant while the pointer is over it.
class HoverIconFilter final : public QObject {
public:
    // The button is the filter's parent, so the filter is deleted with it.
    HoverIconFilter(QPushButton* button, QPixmap normal, QPixmap hover)
        : QObject(button), normal_(std::move(normal)), hover_(std::move(hover)) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        // The filter is only installed by make_icon_button on the button it created, so watched is
        // that button.
        auto* button = static_cast<QPushButton*>(watched);
        if (event->type() == QEvent::Enter) button->setIcon(hover_);
        if (event->type() == QEvent::Leave) button->setIcon(normal_);
        // Returning false lets the button still handle enter and leave itself.
        return false;
    }

private:
    QPixmap normal_, hover_;
};
} // namespace

QPushButton* make_icon_button(const std::string& icon_name, const QString& fallback_text,
                              QWidget* parent) {
    auto* button = new QPushButton(parent);
    const QSize size(40, 40);
    auto normal = load_button_icon(icon_name, size);
    // Without the normal icon the button is a plain text button with the default size and style.
    if (!normal) {
        button->setText(fallback_text);
        return button;
    }
    auto hover = load_button_icon(icon_name + "_hover", size);
    button->setIcon(*normal);
    button->setIconSize(size);
    // The fixed size equals the icon size, and the zero border and padding below let the icon fill
    // the button exactly.
    button->setFixedSize(size);
    button->setFlat(true);
    button->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 0px;"
                                         " background: transparent; }"));
    // A missing hover icon leaves the button on its normal icon with no filter.
    if (hover) button->installEventFilter(new HoverIconFilter(button, *normal, *hover));
    return button;
}

void preload_icons() {
    // The result is discarded, since the call only fills the cache. Each missing icon logs its
    // warning here.
    for (const char* name : ICON_NAMES)
        load_button_icon(name, {40, 40});
}

} // namespace orlune
