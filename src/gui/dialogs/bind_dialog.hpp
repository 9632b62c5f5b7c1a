// The MIDI binding dialog: the user composes an action (a temperament or mode, a tonic and
// optionally a set of ports) and arms a MIDI learn, so that the next control touched on a
// controller is bound to it. Capturing the message and storing the binding are the engine's;
// the dialog composes, arms, shows the learn status and manages the binding presets.
#pragma once

#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "engine/engine_api.hpp"
#include "gui/main_window/main_window.hpp"

class QGridLayout;
class QVBoxLayout;

namespace orlune {

class BindDialog : public SecondaryWindow {
public:
    static constexpr int POLL_MS = 200;
    static constexpr int HIGHLIGHT_MS = 2000;
    static constexpr int SYNC_DELAY_MS = 100;

    // Asks a yes/no question; true for yes.
    using Confirm = std::function<bool(const QString& title, const QString& text)>;
    enum class FileMode { save, open };
    // Asks for a file; none when the user cancels.
    using ChooseFile = std::function<std::optional<std::filesystem::path>(
        FileMode mode, const QString& title, const std::filesystem::path& folder,
        const QString& suggested_name)>;

    // The bindings and the program folder (its "tunings" and "midi_binding_presets") are the
    // engine's behind `api`.
    BindDialog(EngineApi& api, QWidget* owner);
    ~BindDialog() override;

    // Toggles: closes an open window, builds a closed one. `sync` runs 100 ms after a learn is
    // armed or the bindings are deleted, and right after a preset is loaded.
    void show(std::function<void()> sync);
    void toggle() override { show(nullptr); }
    // Re-reads every caption and button text and rebuilds the temperament menu; the selection
    // keeps its value.
    void update_language() override;
    // Rebuilds the temperament menu (a tuning saved meanwhile shows up among the user tunings).
    void rebuild_temperament_menu();

    bool is_open() const { return window_ && window_->isVisible(); }
    QWidget* window() const { return is_open() ? window_.data() : nullptr; }
    // The chosen value (a temperament, mode or user tuning name, or the panic's text); none
    // before a choice.
    const std::optional<std::string>& selection() const { return selection_; }
    // The panic is chosen: the binding stops every note instead of switching the tuning.
    bool panic_chosen() const { return panic_chosen_; }

    // The buttons' operations.
    void listen_and_bind();
    void delete_all_bindings();
    void save_preset();
    void load_preset();

    // The user's answers; the real ones ask with a message box and a file dialog.
    Confirm confirm;
    ChooseFile choose_file;

    // ---- widgets of the open window (null while closed) --------------------------------------
    QPushButton* temperament_button() const { return temperament_btn_; }
    QMenu* temperament_menu() const { return menu_; }
    QLabel* selection_label() const { return selection_lbl_; }
    QComboBox* tonic_box() const { return tonic_box_; }
    QListWidget* input_list() const { return inputs_; }
    QListWidget* output_list() const { return outputs_; }
    QLabel* status_label() const { return status_lbl_; }

private:
    // The window in stages, top to bottom; build() calls them in order.
    void build();
    void build_temperament_row(QWidget* w, QGridLayout* rows);
    void build_tonic_row(QWidget* w, QGridLayout* rows);
    void build_port_lists(QWidget* w, QVBoxLayout* layout);
    void build_status_lines(QWidget* w, QVBoxLayout* layout);
    void build_buttons(QWidget* w, QVBoxLayout* layout);
    void start_timers(QWidget* w);
    void discard();
    void set_texts();
    void fill_port_list(QListWidget* list, const std::vector<std::string>& ports,
                        const std::vector<std::string>& active, std::string_view empty_key);
    void refresh_user_tunings();
    void choose(const std::string& value);
    void show_selection();
    void set_status(const QString& text, bool highlight = false);
    void poll_learn_status();
    void run_sync_later();
    std::filesystem::path presets_folder() const;
    std::filesystem::path tunings_folder() const;

    EngineApi& api_;
    QPointer<QWidget> owner_;
    QPointer<QWidget> window_;
    std::function<void()> sync_;
    std::optional<std::string> selection_;
    bool panic_chosen_ = false;

    QPointer<QLabel> temperament_caption_, tonic_caption_, in_caption_, out_caption_;
    QPointer<QPushButton> temperament_btn_;
    QPointer<QMenu> menu_, user_menu_;
    QPointer<QAction> user_separator_;
    QPointer<QLabel> selection_lbl_, instructions_lbl_, status_lbl_;
    QPointer<QComboBox> tonic_box_;
    QPointer<QListWidget> inputs_, outputs_;
    QPointer<QPushButton> listen_btn_, save_btn_, load_btn_, delete_btn_;
    QPointer<QTimer> highlight_timer_;
};

} // namespace orlune
