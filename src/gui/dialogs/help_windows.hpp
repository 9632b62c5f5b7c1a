// The four read-only information windows of the Help and File menus: the help window with the
// keyboard shortcuts and a feature overview, the explanations of the Tavren automat and of the
// consonance modes, and the about window. Every text except "ORLUNE" and the version number
// comes from the translation table, read when the window is built.
#pragma once

#include <string_view>
#include <vector>

#include "gui/dialogs/info_window.hpp"

namespace orlune {

// Shortcuts, features, menus, the tuner window and tips: one row per item, its name from the
// item's key and its description from the key followed by "_desc".
class HelpWindow : public InfoWindow {
public:
    struct Section {
        std::string_view title_key;
        std::vector<std::string_view> item_keys;
    };
    // The sections and their items, in the order shown.
    static const std::vector<Section>& sections();

    explicit HelpWindow(QWidget* owner);

protected:
    void build(QWidget* window) override;
    bool takes_focus() const override { return true; }
};

// One block of a prose window.
struct ProseBlock {
    enum Kind {
        heading,    // the window's heading: bold, size 16, active colour
        subheading, // bold, size 13, active colour
        paragraph,  // size 11, text colour, wrapped
        emphasis,   // a paragraph in italics
        app_name,   // the fixed "ORLUNE", centred, bold, size 32, Palatino
        version,    // the key's text, a blank and APP_VERSION, size 12, Palatino
        rule,       // a 1-pixel line in the text colour
    };
    Kind kind;
    std::string_view key; // empty for app_name and rule
};

// A window of headings and wrapped paragraphs with the close icon below the scrolled area.
class ProseWindow : public InfoWindow {
public:
    ProseWindow(QWidget* owner, std::string_view title_key, QSize size, int wrap_px,
                std::vector<ProseBlock> blocks);

protected:
    void build(QWidget* window) override;

private:
    int wrap_px_;
    std::vector<ProseBlock> blocks_;
};

class TavrenHelpWindow : public ProseWindow {
public:
    explicit TavrenHelpWindow(QWidget* owner);
};

class ConsonanceHelpWindow : public ProseWindow {
public:
    explicit ConsonanceHelpWindow(QWidget* owner);
};

class AboutOrluneHelpWindow : public ProseWindow {
public:
    explicit AboutOrluneHelpWindow(QWidget* owner);
};

} // namespace orlune
