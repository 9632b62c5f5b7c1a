// The Tavren relay panel: a lamp board of the automat's state. A lit lamp means that this
// variant of this pitch class belongs to the active pitch field; a gold lamp means that a note
// of this pitch class sounds with this variant. It only displays what the relay system and the
// Tavren note path decided. The state lives in the object and survives closing the window.
// UI thread only.
#pragma once

#include <QObject>

#include <array>
#include <optional>
#include <set>

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QString>
#include <QWidget>

#include "gui/main_window/main_window.hpp"

class QVBoxLayout;

namespace orlune {

class TavrenRelayPanel final : public RelayPanelPort {
public:
    static constexpr const char* LAMP_OFF = "#333333";
    static constexpr const char* NOTICE_TEXT = "#888888";

    explicit TavrenRelayPanel(QWidget* root);
    ~TavrenRelayPanel() override;

    void show();
    void hide();
    void toggle() override;
    void update_language() override;

    void set_tavren_mode_active(bool active) override;
    // A number outside 1 to 12 means no field is active.
    void update_active_field(int field) override;
    void update_relay_notes(const RelayStatus& status) override;

    bool is_open() const { return !window_.isNull(); }
    QWidget* window() const { return window_; }
    // The lamp of a variant (0 to 2) and pitch class, or null while the window is closed.
    QLabel* lamp(int variant, int pitch_class) const;
    // The colour the lamp is painted in ("#333333", the active or the playing colour).
    QString lamp_color(int variant, int pitch_class) const;
    QLabel* field_label() const { return field_label_; }
    QLabel* inactive_notice() const { return notice_; }

private:
    // The window in stages, top to bottom; build() calls them in order.
    void build();
    void build_field_row(QWidget* container, QVBoxLayout* col);
    void build_relay_rows(QWidget* container, QVBoxLayout* col);
    void build_close_row(QWidget* w, QWidget* container, QVBoxLayout* col);
    void build_notice(QWidget* container);
    void repaint();
    QString field_text() const;

    QWidget* root_;
    QPointer<QWidget> window_;
    QLabel* caption_ = nullptr;
    QLabel* field_label_ = nullptr;
    QLabel* notice_ = nullptr;
    QPushButton* close_ = nullptr;
    // Rows by variant: lamps_[v][pc].
    std::array<std::array<QLabel*, 12>, 3> lamps_{};

    std::optional<int> active_field_;
    std::array<std::set<int>, 3> allowed_; // Sm, Z, Sh sets by variant
    std::set<int> sounding_;               // kept for the relay system's view, not shown
    std::array<std::optional<int>, 12> sounding_variants_{};
    bool tavren_active_ = false;
    // Context of the connections to the window's destroyed signal: a window deleted after
    // the panel (a deferred close, or the main window deleting its children) finds them gone.
    QObject lifetime_;
};

} // namespace orlune
