// The MIDI ports window: any number of input and output ports chosen at once, and MIDI thru.
// A click in a list toggles that port; the panel compares the list's selection with the ports
// the engine really has open and connects or disconnects the difference. The selected sets it
// edits are the window's own (the MIDI status text is made from them). A port the user chose
// that is not there (its device vanished, or it was not found at the start) stays chosen: it is
// listed selected with a mark until it comes back or the user deselects it. The program's own
// ports, while switched on, are listed greyed with "(Orlune)": the own output among the inputs
// and the own input among the outputs, never selectable, so Orlune is never wired into itself.
// UI thread only; a
// connect request returns at once and its outcome arrives later as window messages.
#pragma once

#include <QObject>

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QWidget>

#include "gui/main_window/main_window.hpp"

class QVBoxLayout;

namespace orlune {

// A port list whose wheel scrolls by whole notches only.
class PortList final : public QListWidget {
public:
    explicit PortList(QWidget* parent);

protected:
    void wheelEvent(QWheelEvent* event) override;
};

class MidiPortsPanel final : public SecondaryWindow {
public:
    using StatusCallback = std::function<void(const std::optional<std::string>& message)>;
    static constexpr int LIST_ROWS = 12;

    // selected_ins / selected_outs: the window's sets, which the panel keeps up to date.
    MidiPortsPanel(QWidget* root, EngineApi& api, std::set<std::string>& selected_ins,
                   std::set<std::string>& selected_outs);
    ~MidiPortsPanel() override;

    void set_status_callback(StatusCallback callback) { status_ = std::move(callback); }

    void toggle() override;
    void show();
    void refresh() override;
    // The refresh button: asks the MIDI system for its ports now, then refresh().
    void refresh_port_names();
    void update_language() override;
    std::string get_status_text() const;

    // Toggles one port by name as a click on it would.
    void toggle_input(const std::string& name);
    void toggle_output(const std::string& name);
    void disconnect_all_inputs();
    void disconnect_all_outputs();

    const std::set<std::string>& selected_midi_ins() const { return ins_; }
    const std::set<std::string>& selected_midi_outs() const { return outs_; }
    // Chosen but absent, as the engine said at the last refresh.
    const std::set<std::string>& absent_midi_ins() const { return absent_ins_; }
    const std::set<std::string>& absent_midi_outs() const { return absent_outs_; }
    // The port a list line stands for (an absent port's line carries a mark after the name).
    static std::string port_name_of(const QListWidgetItem& item);

    bool is_open() const { return !window_.isNull(); }
    QWidget* window() const { return window_; }
    QListWidget* input_list() const { return in_list_; }
    QListWidget* output_list() const { return out_list_; }
    QCheckBox* thru_check() const { return thru_check_; }
    QCheckBox* virtual_ports_check() const { return virtual_check_; }
    // MPE / MTS of the output list's current line (enabled while that output is chosen).
    QComboBox* protocol_combo() const { return protocol_combo_; }

private:
    // The window in stages, top to bottom; build() calls them in order.
    void build();
    void build_port_columns(QWidget* w, QVBoxLayout* col);
    void build_thru_row(QWidget* w, QVBoxLayout* col);
    void build_bottom_row(QWidget* w, QVBoxLayout* col);
    void forget_widgets();
    void fill(QListWidget* list, const std::vector<std::string>& ports,
              const std::set<std::string>& selected, const std::set<std::string>& absent,
              const std::string& own);
    void build_virtual_check(QWidget* w, QVBoxLayout* col);
    void build_protocol_row(QWidget* w, QVBoxLayout* box);
    void sync_protocol_combo();
    void on_protocol_chosen(int index);
    void sync_virtual_check();
    void read_absent();
    void refill_lists();
    void on_list_clicked(bool input);
    void toggle_port(bool input, const std::string& name);
    void disconnect_all(bool input);
    void report(const std::optional<std::string>& message);

    QWidget* root_;
    EngineApi& api_;
    std::set<std::string>& ins_;
    std::set<std::string>& outs_;
    std::set<std::string> absent_ins_;
    std::set<std::string> absent_outs_;
    StatusCallback status_;

    QPointer<QWidget> window_;
    QLabel* in_header_ = nullptr;
    QLabel* out_header_ = nullptr;
    QListWidget* in_list_ = nullptr;
    QListWidget* out_list_ = nullptr;
    QCheckBox* thru_check_ = nullptr;
    QCheckBox* virtual_check_ = nullptr;
    QLabel* protocol_label_ = nullptr;
    QComboBox* protocol_combo_ = nullptr;
    QPushButton* disconnect_ins_ = nullptr;
    QPushButton* disconnect_outs_ = nullptr;
    bool filling_ = false; // selections made by the program are not clicks
    // Context of the connections to the window's destroyed signal: a window deleted after
    // the panel (a deferred close, or the main window deleting its children) finds them gone.
    QObject lifetime_;
};

} // namespace orlune
