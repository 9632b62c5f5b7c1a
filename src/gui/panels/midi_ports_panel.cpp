/*
 * Shows the engine's MIDI inputs and outputs in two multi-select lists and turns list clicks into
 * connect and disconnect calls, keeping the caller's two sets of chosen port names in step. Ports
 * still chosen but no longer offered by the system are read from the engine as absent and listed
 * with a mark, so they can be deselected and let go of. Every refill sets filling_ while it
 * changes selections, and the selection handler ignores changes made then, so filling a list
 * connects or disconnects nothing. Engine failures are caught as std::exception and logged or
 * reported through the status callback.
 */
#include "gui/panels/midi_ports_panel.hpp"
#include "gui/theme/qt_text.hpp"

#include <algorithm>

#include <QFrame>
#include <QHBoxLayout>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWheelEvent>

#include "core/i18n.hpp"
#include "core/log.hpp"
#include "gui/panels/secondary_frame.hpp"
#include "gui/theme/theme.hpp"

namespace orlune {

namespace {

// A port list or active-port list that cannot be read counts as empty.
template <class F> std::vector<std::string> read_or_empty(const char* what, F&& f) {
    try {
        return f();
    } catch (const std::exception& e) {
        log_warning("GUI", std::string(what) + " failed: " + e.what());
        // An empty vector also stands for a failed read, so callers cannot tell the two apart.
        return {};
    }
}

} // namespace

PortList::PortList(QWidget* parent) : QListWidget(parent) {
    // MultiSelection lets a click toggle one line without clearing the others, so each line acts
    // as the switch of one port.
    setSelectionMode(QAbstractItemView::MultiSelection);
    setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setStyleSheet(QStringLiteral("QListWidget { background-color: %1; color: black; }"
                                 " QListWidget::item:selected { background-color: %2;"
                                 " color: black; }")
                      .arg(theme::ACCENT, theme::ACTIVE));
    // Twelve rows of the height an item really has.
    addItem(QStringLiteral("X"));
    // sizeHintForRow needs an item to measure, hence the placeholder that clear() removes; the
    // frame's width is added at top and bottom.
    setFixedHeight(sizeHintForRow(0) * MidiPortsPanel::LIST_ROWS + 2 * frameWidth());
    clear();
}

void PortList::wheelEvent(QWheelEvent* event) {
    // Whole notches only: a smooth-scrolling wheel's small steps scroll nothing.
    const int lines = -(event->angleDelta().y() / 120);
    if (lines != 0) verticalScrollBar()->setValue(verticalScrollBar()->value() + lines);
    // Accepted either way, so the wheel event does not pass on to the parent.
    event->accept();
}

MidiPortsPanel::MidiPortsPanel(QWidget* root, EngineApi& api, std::set<std::string>& selected_ins,
                               std::set<std::string>& selected_outs)
    : root_(root), api_(api), ins_(selected_ins), outs_(selected_outs) {}

MidiPortsPanel::~MidiPortsPanel() {
    // The QPointer makes this a no-op when the window is already gone.
    if (window_) delete window_.data();
}

void MidiPortsPanel::toggle() {
    if (is_open()) {
        // Closing also drops the widget pointers, so the next show builds everything afresh.
        close_secondary_frame(window_);
        forget_widgets();
    } else {
        show();
    }
}

void MidiPortsPanel::show() {
    // An open window is only raised; its lists are not refilled.
    if (window_) {
        window_->raise();
        return;
    }
    build();
    refill_lists();
    window_->show();
    report(std::nullopt);
}

void MidiPortsPanel::forget_widgets() {
    // After this every widget pointer is null, which sync_protocol_combo, sync_virtual_check and
    // update_language test before use.
    in_header_ = out_header_ = nullptr;
    in_list_ = out_list_ = nullptr;
    thru_check_ = nullptr;
    virtual_check_ = nullptr;
    protocol_label_ = nullptr;
    protocol_combo_ = nullptr;
    disconnect_ins_ = disconnect_outs_ = nullptr;
}

void MidiPortsPanel::build() {
    auto* w =
        make_secondary_frame(root_, "midi_ports_panel", tr_text("midi_ports_title"), 650, 600);

    auto* col = new QVBoxLayout(w);
    col->setContentsMargins(20, 20, 20, 20);
    col->setSpacing(0);
    build_port_columns(w, col);
    build_thru_row(w, col);
    col->addStretch(1);
    build_bottom_row(w, col);

    // window_ is set only after the widgets exist; refill_lists returns early until then.
    window_ = w;
    // Closed by the window manager: only the two sets outlive the window.
    QObject::connect(w, &QObject::destroyed, &lifetime_, [this] {
        if (!window_) forget_widgets();
    });
}

void MidiPortsPanel::build_port_columns(QWidget* w, QVBoxLayout* col) {
    auto* columns = new QHBoxLayout;
    columns->setSpacing(20); // 10 px on each side of the middle
    QFont header_font = w->font();
    header_font.setBold(true);
    header_font.setPointSize(12);
    auto make_column = [&](const char* header_key, QLabel*& header, QListWidget*& list,
                           bool input) {
        auto* box = new QVBoxLayout;
        header = new QLabel(tr_text(header_key), w);
        header->setObjectName(input ? "midi_input_section" : "midi_output_section");
        header->setFont(header_font);
        // Half the window is narrower than the header in some languages: it wraps, never cut.
        header->setWordWrap(true);
        header->setStyleSheet(QStringLiteral("color: %1;").arg(theme::FG_DARKBG));
        list = new PortList(w);
        list->setObjectName(input ? "midi_input_list" : "midi_output_list");
        // filling_ shuts out the selection changes that fill() makes itself by clearing and
        // preselecting lines.
        QObject::connect(list, &QListWidget::itemSelectionChanged, w, [this, input] {
            if (!filling_) on_list_clicked(input);
        });
        box->addWidget(header);
        box->addWidget(list);
        // The protocol row sits under the outputs only; the inputs keep to the top beside it.
        if (input)
            box->addStretch(1);
        else
            build_protocol_row(w, box);
        // Stretch factor 1 on both columns splits the width evenly.
        columns->addLayout(box, 1);
    };
    make_column("midi_input_section", in_header_, in_list_, true);
    // Outputs second: the protocol row built inside this column connects to out_list_, which
    // make_column has just set.
    make_column("midi_output_section", out_header_, out_list_, false);
    col->addLayout(columns);
}

// Under the outputs: what the current output speaks. A click on a line makes it current.
void MidiPortsPanel::build_protocol_row(QWidget* w, QVBoxLayout* box) {
    auto* row = new QHBoxLayout;
    protocol_label_ = new QLabel(tr_text("midi_output_protocol"), w);
    protocol_label_->setStyleSheet(QStringLiteral("color: %1;").arg(theme::FG_DARKBG));
    protocol_combo_ = new QComboBox(w);
    protocol_combo_->setObjectName("midi_output_protocol");
    protocol_combo_->addItem(QStringLiteral("MPE"));
    protocol_combo_->addItem(QStringLiteral("MTS"));
    protocol_combo_->setToolTip(tr_text("midi_protocol_tooltip"));
    protocol_label_->setToolTip(tr_text("midi_protocol_tooltip"));
    // activated fires only on a user's choice, not on the setCurrentIndex in sync_protocol_combo,
    // so syncing never writes to the engine.
    QObject::connect(protocol_combo_, &QComboBox::activated, w,
                     [this](int index) { on_protocol_chosen(index); });
    // Both signals are followed, since moving the current line and selecting or deselecting it can
    // each change whose protocol is shown.
    QObject::connect(out_list_, &QListWidget::currentItemChanged, w,
                     [this] { sync_protocol_combo(); });
    QObject::connect(out_list_, &QListWidget::itemSelectionChanged, w,
                     [this] { sync_protocol_combo(); });
    row->addWidget(protocol_label_);
    row->addWidget(protocol_combo_, 1);
    box->addSpacing(6);
    box->addLayout(row);
    // The output list is still empty here, so the combo starts disabled, showing MPE.
    sync_protocol_combo();
}

void MidiPortsPanel::sync_protocol_combo() {
    if (!protocol_combo_ || !out_list_) return;
    const QListWidgetItem* item = out_list_->currentItem();
    // Only a selected, enabled line with a port name counts; the greyed own port and the nameless
    // "no ports" line leave the combo disabled.
    const bool chosen = item && item->isSelected() && (item->flags() & Qt::ItemIsEnabled) &&
                        !port_name_of(*item).empty();
    OutputProtocol protocol = OutputProtocol::mpe;
    if (chosen) {
        try {
            // A failed read shows MPE but leaves the combo enabled.
            protocol = api_.output_protocol(port_name_of(*item));
        } catch (const std::exception& e) {
            log_warning("GUI", std::string("output_protocol failed: ") + e.what());
        }
    }
    protocol_combo_->setCurrentIndex(protocol == OutputProtocol::mts ? 1 : 0);
    protocol_combo_->setEnabled(chosen);
}

void MidiPortsPanel::on_protocol_chosen(int index) {
    const QListWidgetItem* item = out_list_ ? out_list_->currentItem() : nullptr;
    // Without a selected current line the choice is dropped.
    if (!item || !item->isSelected()) return;
    const std::string name = port_name_of(*item);
    const OutputProtocol protocol = index == 1 ? OutputProtocol::mts : OutputProtocol::mpe;
    try {
        // Choosing the protocol already in use returns before anything is set or refilled.
        if (api_.output_protocol(name) == protocol) return;
        api_.set_output_protocol(name, protocol);
    } catch (const std::exception& e) {
        log_warning("GUI", std::string("set_output_protocol failed: ") + e.what());
        return;
    }
    // The refill rewrites the MTS mark in the output names.
    refill_lists();
}

// A rule under the lists, then the thru switch, which shows and sets the engine's own thru.
void MidiPortsPanel::build_thru_row(QWidget* w, QVBoxLayout* col) {
    col->addSpacing(10);
    auto* line = new QFrame(w);
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("background-color: %1;").arg(theme::ACCENT));
    col->addWidget(line);
    col->addSpacing(15);

    thru_check_ = new QCheckBox(tr_text("midi_thru"), w);
    thru_check_->setObjectName("midi_thru_check");
    try {
        // A failed read leaves the box unchecked.
        thru_check_->setChecked(api_.midi_thru());
    } catch (const std::exception& e) {
        log_warning("GUI", std::string("midi_thru failed: ") + e.what());
    }
    // Connected after the initial setChecked, so showing the engine's value does not send it back.
    QObject::connect(thru_check_, &QCheckBox::toggled, w, [this](bool on) {
        try {
            api_.set_midi_thru(on);
        } catch (const std::exception& e) {
            log_warning("GUI", std::string("set_midi_thru failed: ") + e.what());
        }
    });
    col->addWidget(thru_check_, 0, Qt::AlignHCenter);
    build_virtual_check(w, col);
}

// The own ports' switch; disabled, with the reason, where the MIDI system has none.
void MidiPortsPanel::build_virtual_check(QWidget* w, QVBoxLayout* col) {
    virtual_check_ = new QCheckBox(tr_text("midi_virtual_ports"), w);
    virtual_check_->setObjectName("midi_virtual_ports_check");
    sync_virtual_check();
    QObject::connect(virtual_check_, &QCheckBox::toggled, w, [this](bool on) {
        // sync_virtual_check sets filling_ around its setChecked, so showing the state never
        // switches the engine's own ports.
        if (filling_) return;
        try {
            api_.set_virtual_ports(on);
        } catch (const std::exception& e) {
            log_warning("GUI", std::string("set_virtual_ports failed: ") + e.what());
        }
    });
    col->addSpacing(8);
    col->addWidget(virtual_check_, 0, Qt::AlignHCenter);
}

void MidiPortsPanel::sync_virtual_check() {
    if (!virtual_check_) return;
    // If the support query fails both stay false: the box shows unchecked and disabled, with the
    // unsupported tooltip.
    bool supported = false, on = false;
    try {
        supported = api_.virtual_ports_supported();
        // Enabled is asked only when supported, so an unsupported system shows the box unchecked.
        on = supported && api_.virtual_ports_enabled();
    } catch (const std::exception& e) {
        log_warning("GUI", std::string("Reading the own ports setting failed: ") + e.what());
    }
    filling_ = true;
    virtual_check_->setChecked(on);
    filling_ = false;
    virtual_check_->setEnabled(supported);
#if defined(_WIN32)
    const char* unavailable = "midi_virtual_unsupported_windows";
#else
    const char* unavailable = "midi_virtual_unsupported";
#endif
    virtual_check_->setToolTip(tr_text(supported ? "midi_virtual_tooltip" : unavailable));
}

void MidiPortsPanel::build_bottom_row(QWidget* w, QVBoxLayout* col) {
    auto* bottom = new QHBoxLayout;
    bottom->setSpacing(8);
    auto* refresh_btn = make_icon_button("oppdater", tr_text("refresh_button"), w);
    refresh_btn->setObjectName("refresh_button");
    QObject::connect(refresh_btn, &QPushButton::clicked, w, [this] { refresh_port_names(); });
    disconnect_ins_ = new QPushButton(tr_text("disconnect_all_inputs"), w);
    disconnect_ins_->setObjectName("disconnect_all_inputs");
    QObject::connect(disconnect_ins_, &QPushButton::clicked, w, [this] { disconnect_all(true); });
    disconnect_outs_ = new QPushButton(tr_text("disconnect_all_outputs"), w);
    disconnect_outs_->setObjectName("disconnect_all_outputs");
    QObject::connect(disconnect_outs_, &QPushButton::clicked, w, [this] { disconnect_all(false); });
    auto* close = make_icon_button("lukk", tr_text("close_button"), w);
    close->setObjectName("close_button");
    QObject::connect(close, &QPushButton::clicked, w, [this] { toggle(); });
    bottom->addWidget(refresh_btn);
    bottom->addWidget(disconnect_ins_);
    bottom->addWidget(disconnect_outs_);
    bottom->addStretch(1);
    bottom->addWidget(close);
    col->addLayout(bottom);
}

std::string MidiPortsPanel::port_name_of(const QListWidgetItem& item) {
    // The port name lives in UserRole, apart from the shown text with its marks; a line without
    // it, such as "no ports", gives an empty name.
    return item.data(Qt::UserRole).toString().toStdString();
}

void MidiPortsPanel::fill(QListWidget* list, const std::vector<std::string>& ports,
                          const std::set<std::string>& selected,
                          const std::set<std::string>& absent, const std::string& own) {
    filling_ = true;
    // clear() and the preselection below emit itemSelectionChanged; filling_ keeps on_list_clicked
    // from acting on them.
    list->clear();
    // Chosen ports the system does not offer follow its own, marked, so that they can be
    // seen and let go of.
    std::vector<std::string> missing;
    // Absent names the system still offers keep their normal place and are not listed twice.
    for (const auto& name : absent)
        if (std::find(ports.begin(), ports.end(), name) == ports.end()) missing.push_back(name);
    // Only when nothing at all would be listed does the list get a single disabled placeholder
    // line.
    if (ports.empty() && missing.empty() && own.empty()) {
        list->addItem(tr_text("no_ports"));
        list->setEnabled(false);
    } else {
        list->setEnabled(true);
        auto add = [&](const std::string& name, QString text) {
            auto* item = new QListWidgetItem(text, list);
            item->setData(Qt::UserRole, QString::fromStdString(name));
            // A name counts as chosen when it is in the selection set or among the absent ones.
            item->setSelected(selected.count(name) > 0 || absent.count(name) > 0);
            return item;
        };
        // A chosen output that speaks MTS says so.
        auto text_of = [&](const std::string& name) {
            // Only chosen output lines ask the engine; inputs and unchosen outputs show the bare
            // name.
            if (list != out_list_ || !selected.count(name)) return name;
            try {
                if (api_.output_protocol(name) == OutputProtocol::mts)
                    return name + " " + _("midi_mts_mark");
            } catch (const std::exception& e) {
                log_warning("GUI", std::string("output_protocol failed: ") + e.what());
            }
            return name;
        };
        for (const auto& name : ports)
            add(name, QString::fromStdString(text_of(name)));
        for (const auto& name : missing) {
            auto* item = add(name, QString::fromStdString(name + " " + _("midi_port_absent")));
            item->setToolTip(QString::fromStdString(_("midi_port_not_available") + " " + name));
        }
        // The own port last, greyed: shown so that it can be seen, never chosen.
        if (!own.empty()) {
            auto* item =
                new QListWidgetItem(QString::fromStdString(own + " " + _("midi_own_port_mark")));
            item->setData(Qt::UserRole, QString::fromStdString(own));
            // Clearing both flags keeps the line out of selection and out of on_list_clicked's
            // chosen set.
            item->setFlags(item->flags() & ~(Qt::ItemIsSelectable | Qt::ItemIsEnabled));
            item->setToolTip(tr_text("midi_own_port_tooltip"));
            list->addItem(item);
        }
    }
    filling_ = false;
}

void MidiPortsPanel::refill_lists() {
    if (!window_) return;
    MidiPorts::OwnPortNames own;
    try {
        own = api_.virtual_port_names();
    } catch (const std::exception& e) {
        log_warning("GUI", std::string("virtual_port_names failed: ") + e.what());
    }
    // A list of inputs offers what sends: there the own output shows, and the own input among
    // the outputs.
    fill(in_list_, read_or_empty("list_midi_inputs", [&] { return api_.list_midi_inputs(); }), ins_,
         absent_ins_, own.out);
    // The current line survives the refill, so that the protocol shown stays the one chosen.
    const std::string current =
        out_list_->currentItem() ? port_name_of(*out_list_->currentItem()) : std::string();
    fill(out_list_, read_or_empty("list_midi_outputs", [&] { return api_.list_midi_outputs(); }),
         outs_, absent_outs_, own.in);
    filling_ = true;
    for (int i = 0; i < out_list_->count(); ++i)
        if (!current.empty() && port_name_of(*out_list_->item(i)) == current)
            out_list_->setCurrentItem(out_list_->item(i), QItemSelectionModel::NoUpdate);
    filling_ = false;
    // Run after the current line is restored, so the combo shows that port's protocol.
    sync_protocol_combo();
    sync_virtual_check();
}

void MidiPortsPanel::read_absent() {
    const auto ins =
        read_or_empty("get_absent_midi_inputs", [&] { return api_.get_absent_midi_inputs(); });
    const auto outs =
        read_or_empty("get_absent_midi_outputs", [&] { return api_.get_absent_midi_outputs(); });
    // Both sets are replaced whole; a failed read empties the set.
    absent_ins_ = {ins.begin(), ins.end()};
    absent_outs_ = {outs.begin(), outs.end()};
}

void MidiPortsPanel::on_list_clicked(bool input) {
    std::vector<std::string> ports;
    try {
        // Only names the engine lists now or holds as absent are compared, so a line whose port
        // vanished since the last fill is ignored.
        ports = input ? api_.list_midi_inputs() : api_.list_midi_outputs();
    } catch (const std::exception& e) {
        log_warning("GUI", std::string("Could not list the MIDI ports: ") + e.what());
        // Without the list nothing is toggled and the selection stays as the user left it.
        return;
    }
    const auto active_list = read_or_empty("active MIDI ports", [&] {
        return input ? api_.get_active_midi_inputs() : api_.get_active_midi_outputs();
    });
    // A port chosen but absent counts as chosen by the engine: deselecting it lets go of it.
    read_absent();
    const auto& absent = input ? absent_ins_ : absent_outs_;
    // held is what the engine reports, not the caller's sets, so each click is compared against
    // the engine's own state.
    std::set<std::string> held(active_list.begin(), active_list.end());
    held.insert(absent.begin(), absent.end());
    std::set<std::string> chosen;
    QListWidget* list = input ? in_list_ : out_list_;
    for (const QListWidgetItem* item : list->selectedItems())
        chosen.insert(port_name_of(*item));
    std::vector<std::string> names = ports;
    for (const auto& name : absent)
        if (std::find(ports.begin(), ports.end(), name) == ports.end()) names.push_back(name);
    bool let_go_of_absent = false;
    for (const auto& name : names) {
        // A name is toggled only where held and chosen differ: with held {A, B} and selected {B,
        // C}, A is disconnected, C connected and B left alone.
        if (held.count(name) == chosen.count(name)) continue;
        let_go_of_absent = let_go_of_absent || absent.count(name) > 0;
        toggle_port(input, name);
    }
    // A marked line stands for a chosen port only; once let go of it leaves the list (after
    // this selection signal has returned).
    if (let_go_of_absent && window_)
        QMetaObject::invokeMethod(
            window_, [this] { refill_lists(); }, Qt::QueuedConnection);
}

void MidiPortsPanel::toggle_input(const std::string& name) {
    toggle_port(true, name);
}
void MidiPortsPanel::toggle_output(const std::string& name) {
    toggle_port(false, name);
}

void MidiPortsPanel::toggle_port(bool input, const std::string& name) {
    // The caller's set is edited in place before the engine answers.
    auto& selected = input ? ins_ : outs_;
    std::string message;
    try {
        auto& absent = input ? absent_ins_ : absent_outs_;
        // Erasing from both sets decides the direction: a name in either is disconnected, any
        // other is added and connected.
        const bool was_absent = absent.erase(name) > 0;
        if (selected.erase(name) || was_absent) {
            const auto [ok, text] = input ? api_.disconnect_in(name) : api_.disconnect_out(name);
            const char* prefix = input ? "midi_input_disconnected" : "midi_output_disconnected";
            message = _(ok ? prefix : "midi_error") + " " + text;
        } else {
            // Added before connect_in or connect_out answers; the answer only chooses the message.
            selected.insert(name);
            const auto [ok, text] = input ? api_.connect_in(name) : api_.connect_out(name);
            const char* prefix = input ? "midi_input_connected" : "midi_output_connected";
            message = _(ok ? prefix : "midi_port_not_available") + " " + text;
        }
    } catch (const std::exception& e) {
        // An exception after an erase leaves the name out of the sets; the message then carries
        // the exception text.
        message = _("midi_error") + " " + e.what();
    }
    report(message);
}

void MidiPortsPanel::disconnect_all_inputs() {
    disconnect_all(true);
}
void MidiPortsPanel::disconnect_all_outputs() {
    disconnect_all(false);
}

void MidiPortsPanel::disconnect_all(bool input) {
    auto& selected = input ? ins_ : outs_;
    // Ports chosen but absent are let go of too.
    read_absent();
    // The union of chosen and absent names, built in a copy so the caller's set is not merged with
    // the absent ones.
    std::set<std::string> names = selected;
    for (const auto& name : input ? absent_ins_ : absent_outs_)
        names.insert(name);
    for (const auto& name : names) {
        try {
            if (input)
                api_.disconnect_in(name);
            else
                api_.disconnect_out(name);
        } catch (const std::exception& e) {
            // A failed disconnect is logged and the loop goes on with the next name.
            log_warning("GUI", "Could not disconnect " + name + ": " + e.what());
        }
    }
    // refresh then rebuilds both sets from the ports the engine reports as active.
    selected.clear();
    refresh();
    report(_(input ? "midi_all_inputs_disconnected" : "midi_all_outputs_disconnected"));
}

void MidiPortsPanel::refresh() {
    const auto ins =
        read_or_empty("get_active_midi_inputs", [&] { return api_.get_active_midi_inputs(); });
    const auto outs =
        read_or_empty("get_active_midi_outputs", [&] { return api_.get_active_midi_outputs(); });
    // Both sets take the engine's view; a failed read empties the set.
    ins_ = {ins.begin(), ins.end()};
    outs_ = {outs.begin(), outs.end()};
    read_absent();
    refill_lists();
    report(std::nullopt);
}

void MidiPortsPanel::refresh_port_names() {
    // The lists answer from a cache that is renewed in the background; the user who pressed
    // the button has just plugged something in and must see it on this press.
    try {
        api_.refresh_midi_port_names();
    } catch (const std::exception& e) {
        log_warning("GUI", std::string("refresh_midi_port_names failed: ") + e.what());
    }
    // Runs even when the renewal failed, so the lists show whatever the cache holds.
    refresh();
}

void MidiPortsPanel::report(const std::optional<std::string>& message) {
    // With no callback set, messages go nowhere.
    if (status_) status_(message);
}

std::string MidiPortsPanel::get_status_text() const {
    // Counts come from the caller's sets, outputs first: 2 outputs and 1 input read "MIDI: 2 … / 1
    // …" with the short labels in the current language.
    return "MIDI: " + std::to_string(outs_.size()) + " " + _("midi_output_short") + " / " +
           std::to_string(ins_.size()) + " " + _("midi_input_short");
}

void MidiPortsPanel::update_language() {
    // Nothing to relabel while closed; build reads the language afresh.
    if (!window_) return;
    window_->setWindowTitle(tr_text("midi_ports_title"));
    in_header_->setText(tr_text("midi_input_section"));
    out_header_->setText(tr_text("midi_output_section"));
    disconnect_ins_->setText(tr_text("disconnect_all_inputs"));
    disconnect_outs_->setText(tr_text("disconnect_all_outputs"));
    if (thru_check_) thru_check_->setText(tr_text("midi_thru"));
    if (virtual_check_) virtual_check_->setText(tr_text("midi_virtual_ports"));
    if (protocol_label_) {
        protocol_label_->setText(tr_text("midi_output_protocol"));
        protocol_label_->setToolTip(tr_text("midi_protocol_tooltip"));
        protocol_combo_->setToolTip(tr_text("midi_protocol_tooltip"));
    }
    // The refill reapplies the translated marks and the "no ports" line.
    refill_lists();
}

} // namespace orlune
