/*
 * Builds the contents of the help window and the prose windows on the InfoWindow frame.
 * HelpWindow::build walks a static table of sections and item keys into one grid of name and
 * description labels. ProseWindow::build walks its list of ProseBlocks into a column of styled
 * labels, and the three subclasses only supply a title key, size, wrap width and blocks. Every
 * label comes from make_label as plain text with an explicit font and colour. Both windows put
 * their content in a scroll area made by InfoWindow, with a close button.
 */
#include "gui/dialogs/help_windows.hpp"
#include "gui/theme/qt_text.hpp"

#include <QFont>
#include <QFontMetrics>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <utility>

#include "core/constants.hpp"
#include "gui/theme/theme_colors.hpp"

namespace orlune {

namespace {

// The look of one label; the defaults give a 10-point regular label in the FG_DARKBG colour.
struct LabelStyle {
    int point_size = 10;
    bool bold = false;
    bool italic = false;
    const char* color = theme::FG_DARKBG;
    // Empty keeps the label's own font family.
    QString family = {};
};

// Texts are shown as written: a "<" in a translation must not turn the label into rich text.
QLabel* make_label(QWidget* parent, const QString& text, const LabelStyle& style,
                   std::string_view name) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    // The object name is the translation key, or a fixed name, so a label can be found by that
    // name.
    label->setObjectName(qs(name));
    QFont font = label->font();
    if (!style.family.isEmpty()) font.setFamily(style.family);
    font.setPointSize(style.point_size);
    font.setBold(style.bold);
    font.setItalic(style.italic);
    label->setFont(font);
    // The colour goes in through a style sheet, so style.color must be a colour string the style
    // sheet parser accepts.
    label->setStyleSheet(QStringLiteral("color: %1;").arg(QLatin1String(style.color)));
    return label;
}

QFrame* make_rule(QWidget* parent, const char* color) {
    auto* rule = new QFrame(parent);
    // One pixel high; its width follows the layout it is placed in.
    rule->setFixedHeight(1);
    rule->setStyleSheet(
        QStringLiteral("background-color: %1; border: none;").arg(QLatin1String(color)));
    return rule;
}

// The typeface of the about window's heading; Qt substitutes a similar serif where it is missing.
const QString PALATINO = QStringLiteral("Palatino");

} // namespace

// ---- help window ----------------------------------------------------------------------------

const std::vector<HelpWindow::Section>& HelpWindow::sections() {
    // The Menus section names both tonic menus of the menu bar, each under its own key.
    static const std::vector<Section> table = {
        {"help_section_shortcuts",
         {"shortcut_o", "shortcut_m", "shortcut_b", "shortcut_t", "shortcut_a", "shortcut_g",
          "shortcut_z", "shortcut_h", "shortcut_esc"}},
        {"help_section_features",
         {"feature_keyboard", "feature_sliders", "feature_flux", "feature_tuner", "feature_midi",
          "feature_tavren", "feature_scala", "feature_scale_mode"}},
        {"help_section_menus",
         {"menu_file", "menu_temperaments", "menu_transpose_tonic", "menu_recalc_tonic",
          "menu_config"}},
        {"help_section_tuner",
         {"tuner_pitch_scale", "tuner_trace_graph", "tuner_pointer_response", "tuner_clear_graph"}},
        {"help_section_tips",
         {"tip_realtime", "tip_presets", "tip_mini_view", "tip_flux_time", "tip_mts"}},
    };
    // The table is a function-local static built on the first call and shared after, so its
    // string_views must point at text that lives for the whole program, as these literals do.
    return table;
}

// The window opens at 700 by 600 pixels, titled from "help_window_title".
HelpWindow::HelpWindow(QWidget* owner) : InfoWindow(owner, "help_window_title", {700, 600}) {}

void HelpWindow::build(QWidget* window) {
    // The content has no parent yet; it gets one when make_scroll_area sets it as the area's
    // widget, after the grid is filled.
    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->addWidget(make_label(content, text_of("help_title"),
                                 {.point_size = 14, .bold = true, .color = theme::ACCENT},
                                 "help_title"));

    const LabelStyle name_style{.point_size = 10, .bold = true, .color = theme::ACCENT};
    const LabelStyle desc_style{.point_size = 10};
    // One grid for all sections, so every description starts at the same x whatever the
    // longest name of its own section.
    auto* rows = new QGridLayout;
    rows->setHorizontalSpacing(8);
    // Column 1, the descriptions, takes all spare width, so the name column stays as wide as its
    // widest name.
    rows->setColumnStretch(1, 1);
    int row = 0;
    // Each section takes a 10-pixel gap row, a title row and a rule row, both spanning both
    // columns, then one row per item. The first section has nine shortcuts, so it uses rows 0 to
    // 11 and the next section starts at row 12.
    for (const Section& section : sections()) {
        rows->setRowMinimumHeight(row++, 10);
        rows->addWidget(make_label(content, text_of(section.title_key),
                                   {.point_size = 11, .bold = true}, section.title_key),
                        row++, 0, 1, 2);
        rows->addWidget(make_rule(content, theme::ACCENT), row++, 0, 1, 2);
        for (const std::string_view item : section.item_keys) {
            const std::string key(item);
            // For example, "shortcut_o" takes its name from "shortcut_o" and its description from
            // "shortcut_o_desc".
            const std::string desc_key = key + "_desc";
            QLabel* name = make_label(content, text_of(key), name_style, key);
            // At least fifteen characters wide; a longer name widens the column of every
            // section rather than being cut.
            name->setMinimumWidth(QFontMetrics(name->font()).averageCharWidth() * 15);
            QLabel* desc = make_label(content, text_of(desc_key), desc_style, desc_key);
            desc->setWordWrap(true);
            desc->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            rows->addWidget(name, row, 0, Qt::AlignLeft | Qt::AlignTop);
            // No alignment in the cell: a wrapped label must take the whole column's width.
            rows->addWidget(desc, row, 1);
            ++row;
        }
    }
    layout->addLayout(rows);
    // The stretch keeps the grid at the top when the content is shorter than the visible area.
    layout->addStretch(1);
    auto* bottom = new QHBoxLayout;
    bottom->addStretch(1);
    // Here the close button is part of the scrolled content and moves with the text; ProseWindow
    // puts it below the scroll area instead.
    bottom->addWidget(make_close_button(content, window));
    layout->addLayout(bottom);

    auto* outer = new QVBoxLayout(window);
    // No margins, so the scroll area fills the whole window and the content's own 10-pixel margins
    // give the spacing.
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(make_scroll_area(window, content));
}

// ---- prose windows --------------------------------------------------------------------------

ProseWindow::ProseWindow(QWidget* owner, std::string_view title_key, QSize size, int wrap_px,
                         std::vector<ProseBlock> blocks)
    : InfoWindow(owner, title_key, size), wrap_px_(wrap_px), blocks_(std::move(blocks)) {}

// Blocks are placed in their given order in one column. Headings, subheadings and paragraphs wrap
// at wrap_px_, while the application name and the version line are centred.
void ProseWindow::build(QWidget* window) {
    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(10);
    auto wrapped = [this](QLabel* label) {
        label->setWordWrap(true);
        // A fixed width makes a word-wrapped label break at wrap_px_ rather than at the window's
        // width. With the 620 pixels of the Tavren window, plus 20-pixel margins on both sides,
        // the column is 660 pixels, inside the 700-pixel window.
        label->setFixedWidth(wrap_px_);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        return label;
    };
    for (const ProseBlock& block : blocks_) {
        switch (block.kind) {
        case ProseBlock::heading:
            layout->addWidget(wrapped(
                make_label(content, text_of(block.key),
                           {.point_size = 16, .bold = true, .color = theme::ACTIVE}, block.key)));
            break;
        case ProseBlock::subheading:
            // The extra 6 pixels come on top of the layout's 10-pixel spacing and set a subheading
            // off from the paragraph before it.
            layout->addSpacing(6);
            layout->addWidget(wrapped(
                make_label(content, text_of(block.key),
                           {.point_size = 13, .bold = true, .color = theme::ACTIVE}, block.key)));
            break;
        case ProseBlock::paragraph:
        // Emphasis shares the paragraph's path; only the italic flag differs.
        case ProseBlock::emphasis:
            layout->addWidget(wrapped(make_label(
                content, text_of(block.key),
                {.point_size = 11, .italic = block.kind == ProseBlock::emphasis}, block.key)));
            break;
        case ProseBlock::app_name: {
            // The name is fixed rather than translated, and it takes the object name "app_name"
            // because its block has no key.
            QLabel* name = make_label(
                content, QStringLiteral("ORLUNE"),
                {.point_size = 32, .bold = true, .color = theme::ACTIVE, .family = PALATINO},
                "app_name");
            name->setAlignment(Qt::AlignCenter);
            layout->addWidget(name);
            break;
        }
        case ProseBlock::version: {
            // The key's translated text, one blank and then APP_VERSION, all on one centred line.
            const QString line = text_of(block.key) + QLatin1Char(' ') + qs(APP_VERSION);
            QLabel* version =
                make_label(content, line, {.point_size = 12, .family = PALATINO}, "version");
            version->setAlignment(Qt::AlignCenter);
            layout->addWidget(version);
            break;
        }
        // A rule takes no key and is drawn in the text colour.
        case ProseBlock::rule: layout->addWidget(make_rule(content, theme::FG_DARKBG)); break;
        }
    }
    layout->addStretch(1);

    auto* outer = new QVBoxLayout(window);
    // Right and bottom margins of 10 pixels keep the close button off the window's edge. The
    // scroll area gets stretch 1, so it takes all the height above the button row.
    outer->setContentsMargins(0, 0, 10, 10);
    outer->addWidget(make_scroll_area(window, content), 1);
    auto* bottom = new QHBoxLayout;
    bottom->addStretch(1);
    bottom->addWidget(make_close_button(window, window));
    outer->addLayout(bottom);
}

// A 700 by 600 window with text wrapped at 620 pixels; its heading uses the same key as the window
// title.
TavrenHelpWindow::TavrenHelpWindow(QWidget* owner)
    : ProseWindow(owner, "tavren_help_title", {700, 600}, 620,
                  {
                      {ProseBlock::heading, "tavren_help_title"},
                      {ProseBlock::paragraph, "tavren_help_intro"},
                      {ProseBlock::subheading, "tavren_help_fields_title"},
                      {ProseBlock::paragraph, "tavren_help_fields_intro"},
                      {ProseBlock::paragraph, "tavren_help_field_structure"},
                      {ProseBlock::subheading, "tavren_help_variants_title"},
                      {ProseBlock::paragraph, "tavren_help_variants_intro"},
                      {ProseBlock::paragraph, "tavren_help_variant_sm"},
                      {ProseBlock::paragraph, "tavren_help_variant_z"},
                      {ProseBlock::paragraph, "tavren_help_variant_sh"},
                      {ProseBlock::subheading, "tavren_help_panel_title"},
                      {ProseBlock::paragraph, "tavren_help_panel_desc"},
                      {ProseBlock::paragraph, "tavren_help_automation"},
                  }) {}

ConsonanceHelpWindow::ConsonanceHelpWindow(QWidget* owner)
    : ProseWindow(owner, "consonance_help_title", {700, 550}, 620,
                  {
                      {ProseBlock::heading, "consonance_help_title"},
                      {ProseBlock::paragraph, "consonance_help_intro"},
                      {ProseBlock::subheading, "consonance_help_mild_title"},
                      {ProseBlock::paragraph, "consonance_help_mild_desc"},
                      {ProseBlock::subheading, "consonance_help_strict_title"},
                      {ProseBlock::paragraph, "consonance_help_strict_desc"},
                      {ProseBlock::emphasis, "consonance_help_difference"},
                      {ProseBlock::paragraph, "consonance_help_usage"},
                  }) {}

// Wider than the other windows, at 750 by 600 with a 660-pixel wrap. It opens with the fixed name,
// the version line and a rule before the translated paragraphs.
AboutOrluneHelpWindow::AboutOrluneHelpWindow(QWidget* owner)
    : ProseWindow(owner, "about_orlune_title", {750, 600}, 660,
                  {
                      {ProseBlock::app_name, {}},
                      {ProseBlock::version, "about_version"},
                      {ProseBlock::rule, {}},
                      {ProseBlock::paragraph, "about_orlune_intro"},
                      {ProseBlock::subheading, "about_orlune_core_features_title"},
                      {ProseBlock::paragraph, "about_orlune_core_features"},
                      {ProseBlock::subheading, "about_orlune_use_cases_title"},
                      {ProseBlock::paragraph, "about_orlune_use_cases"},
                      {ProseBlock::emphasis, "about_orlune_summary"},
                  }) {}

} // namespace orlune
