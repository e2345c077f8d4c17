// The desktop window: the file browser and (multi-machine mode) the machine
// list panel on the left, the "Machine:" drop-down over the frames of the
// machines on the right, and the menus. It owns the serving core (engine,
// receiving, drip feed, web remote) through ServerCore, exactly as the
// headless server does, and reports through its WindowWorkspace.
//
// Modes, fixed for the run by "MultiServer":
//   single-machine  one frame (index 0) serves the machine chosen in the
//                   drop-down: choosing another closes the port, loads that
//                   machine's settings into record 0 and opens the port
//                   again; the left side shows only the file browser.
//   multi-machine   one frame per machine; choosing a machine shows its
//                   frame while every machine's transfer keeps running; the
//                   left side has the "Machines" and "Files" tabs.
//
// How other features plug in (all on the UI thread):
//   Menus and actions by object name: menu("menuFile"), action("actionLoad").
//     menuFile:     actionLoad, actionSaveAs, actionRenumber, actionCheckFile,
//                   actionSetupSheet, menuBackPlot (hidden until the back-plot
//                   bridge shows it: actionLoadFromBackPlot,
//                   actionSendToBackPlot, actionDncFromBackPlot),
//                   actionUtility1..actionUtility10 (hidden until the
//                   utilities menu fills them), actionExit
//     menuEdit:     actionCut, actionCopy, actionPaste, actionSelectAll,
//                   actionFind, actionReplace
//     menuSettings: actionConfiguration, actionMachines, actionDirectories,
//                   actionAppSettings (disabled until their dialogs connect
//                   to them and enable them), actionSelectStart
//     menuHelp:     actionHelpIndex, actionAbout
//   A feature connects to an action's triggered() and calls
//   setEnabled(true)/setVisible(true); new items may be added to the menus.
//   File commands that a Binary machine cannot use (actionCheckFile, the
//   back-plot items) are handed to register_file_command() instead of
//   being enabled: they then follow enable_file_commands().
//   The current machine: current_machine(), machine(i), frame(i), editor(i);
//   machine_changed(i) follows every machine change. The file list:
//   selected_files(), file_list_folder(), file_browser().
//   Printing: set_editor_print_handler() (the frame's "Print" button) and
//   set_file_print_handler() (the "Print File" button); both buttons stay
//   disabled until a handler is set.
//   Installed by the constructor: column printing (ui/print), "Check File"
//   (ui/dialogs/check_file_command.h) and the File menu's "Send Text",
//   "Receive Text", "Send Binary" and "Receive Binary"
//   (ui/transfer_commands.h), the File menu's utilities and "Setup Sheet"
//   (ui/utilities_menu.h). Scripts walk the file browser's list
//   (ui/window_file_list.h).
//   After a settings dialog saved: reload_machine_settings(i),
//   apply_app_settings(), reload_directory_shortcuts(); after the machine
//   list changed: add_machine_entry(), rename_machine_entry(),
//   reload_machines(). The Settings menu's dialogs are in ui/dialogs/.
#pragma once

#include "config/app_settings.h"
#include "config/global_settings.h"
#include "nc/syntax_highlight.h"
#include "ui/window_workspace.h"

#include <QHash>
#include <QMainWindow>
#include <QTimer>
#include <QPointer>
#include <functional>
#include <memory>
#include <mutex>

class QLabel;
class QMenu;

namespace Ui
{
class MainWindow;
}

namespace dnc
{

class Engine;
class FileBrowser;
class FindReplaceDialog;
class IniFile;
class Machine;
class MachineFrame;
class MachineListPanel;
class NcEditor;
class NotesDialog;
class Receiving;
class ServerCore;

struct WindowStartOptions {
    QString user_data_folder;
    QString machine_name; // "<name>" on the command line: select that machine
    QString file;         // a file for machine 0's editor
    bool start_minimised = false;
    bool start_maximised = false;
};

class MainWindow : public QMainWindow
{
    Q_OBJECT
public:
    explicit MainWindow(WindowStartOptions options, QWidget *parent = nullptr);
    ~MainWindow() override;

    // Reads DNC.ini, builds the frames and starts serving. Once, before the
    // window is shown; showing it applies the selected machine.
    void start();
    // Stops serving in order (web remote, transfers, ports) and writes the
    // remembered window state; done by a close the operator confirmed.
    void shut_down();

    // ---- what the window holds ----
    bool multi_machine() const { return global_.multi_server; }
    QString user_data_folder() const { return options_.user_data_folder; }
    QString ini_path() const;
    ServerCore *core() const { return core_.get(); }
    Engine *engine() const;
    Receiving *receiving() const;
    WindowWorkspace &workspace() { return workspace_; }
    const AppSettings &app_settings() const { return app_settings_; }
    const GlobalSettings &global_settings() const { return global_; }
    // The column-printing choice, written to "PrintColumns" at close.
    void set_print_columns(int columns) { app_settings_.print_columns = columns; }
    const HighlightRules &highlight_rules() const { return rules_; }

    // The machines of the drop-down, in machine order.
    QStringList machine_names() const;
    int machine_count() const;
    QString current_machine_name() const;
    // The drop-down's index (in single-machine mode the machine whose
    // settings record 0 holds).
    int dropdown_index() const;
    // Selects a machine in the drop-down without the machine change.
    void set_dropdown_index(int index);
    // 0 in single-machine mode, else the drop-down's index (set to 0 first
    // when nothing is selected).
    int current_machine();
    // The last frame index: machine count - 1, or 0 in single-machine mode.
    int last_machine_index() const;
    // Engine machine, frame and editor of frame index `index` (null outside).
    Machine *machine(int index) const;
    MachineFrame *frame(int index) const;
    NcEditor *editor(int index) const;
    FileBrowser *file_browser() const;
    MachineListPanel *list_panel() const; // null in single-machine mode
    QStringList selected_files() const;
    // The folder the file list shows (empty in the "Computer" view). Any
    // thread.
    QString file_list_folder() const;

    QMenu *menu(const QString &object_name) const;
    QAction *action(const QString &object_name) const;

    // ---- machines ----
    // Applies the drop-down's selection (the machine change).
    void machine_change();
    void select_machine_by_index(int index);
    void select_machine_by_name(const QString &name);

    // ---- after the settings dialogs ----
    // Machine `index`'s settings were saved: read again, port reopened,
    // filter and markers shown again.
    void reload_machine_settings(int index);
    // The application settings were saved: editor font, colouring, web
    // remote, caption.
    void apply_app_settings();
    // The directory shortcuts were saved.
    void reload_directory_shortcuts();
    // Machine `name` was added at the end of DNC.ini: it joins the
    // drop-down and, in multi-machine mode, gets its frame, list item and
    // open port while every other machine goes on. The current machine
    // stays current.
    void add_machine_entry(const QString &name);
    // Machine `index` was renamed in DNC.ini: the drop-down, its list item,
    // its frame and its record follow; nothing stops.
    void rename_machine_entry(int index, const QString &name);
    // The machine list changed otherwise (deleted, reordered): the machines
    // are built again from DNC.ini. Multi-machine mode: every transfer ends,
    // every frame is built again in the new order, and each editor's program
    // goes to the new frame of its machine. Single-machine mode: only the
    // drop-down changes, unless the selected machine is gone (then the
    // first one is applied).
    void reload_machines();
    // The machines (by name) whose running transfer reload_machines() would
    // stop if the list became `names`.
    QStringList transfers_stopped_by_reload(const QStringList &names) const;
    // Machine `index` is sending or receiving a program.
    bool transfer_running(int index) const;

    // ---- files and editors ----
    // Loads a program into machine `index`'s editor; a file that cannot be
    // read gives a message naming it and the reason.
    bool load_editor_file(int index, const QString &path);
    // Offers unsaved text for saving: 0 nothing to save, AnswerYes saved,
    // AnswerNo let go, AnswerCancel the caller must stop (a save dialog was
    // cancelled). With `always_ask` the question is asked even with the
    // remote-app option on (the operator is at the window).
    int check_if_file_saved(int index, bool always_ask = false);
    // The save dialog for machine `index`'s program; true when saved.
    bool save_editor_file(int index);
    void set_editor_editable(int index, bool editable);
    void apply_extension_filter(int index, const QString &extension);
    void enable_file_commands(bool on);
    // `command` is enabled whenever the current machine's file commands are
    // (not for Binary machines).
    void register_file_command(QAction *command);
    void renumber();
    void clear_filter();
    void update_window_caption();
    void update_application_title();
    // What the serial lines reported (a setting the device cannot have, a
    // device that cannot be opened), as the notice strip shows it.
    const QStringList &line_problems() const;
    // The current editor's place and state as the status bar shows them:
    // "Line 12, Col 5" and "Modified" (empty when saved).
    QString editor_position_shown() const;
    QString editor_modified_shown() const;
    // Asks or warns, with the remote-app rule (see Engine::show_message).
    int show_message(const QString &title, const QString &body, int kind);

    // ---- printing ----
    void set_editor_print_handler(std::function<void(int index)> handler);
    void set_file_print_handler(std::function<void(const QString &path)> handler);

    // ---- another start, another program ----
    // A file handed over by a second start: the current machine's editor
    // cleared (unsaved text offered for saving), the file loaded, "File
    // Loaded", the window to the front.
    void open_handed_over_file(const QString &path);
    // A file for a named machine: loaded into the current machine's
    // editor, then that machine selected when it is in the list.
    void open_file_for_machine(const QString &path, const QString &machine_name);
    void come_to_front();

signals:
    // After every machine change, with the machine now current.
    void machine_changed(int index);
    // The frames were built again (start, reload_machines()), or one was
    // added at the end (add_machine_entry()).
    void frames_rebuilt();

protected:
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    struct FrameSet;
    void build_frames(const QStringList &names);
    MachineFrame *make_frame(int index, const QString &name);
    void connect_frame(MachineFrame *frame);
    void connect_menus();
    void start_serving(const IniFile &ini, const QStringList &names, int current);
    void set_single_machine();
    void set_multi_machine();
    void after_machine_change(int index);
    void sync_directory(const QString &folder);
    void show_machine_state(int index);
    // The status bar's cursor place and modified mark of the current editor.
    void update_editor_status();
    void apply_editor_look();
    // The operator's actions.
    void frame_button(int index, FrameButton button);
    // A Send with Select Start from a line in the middle of the program
    // shows the restart header for that line and arms it for the send;
    // false when the operator cancelled.
    bool confirm_restart_header(Machine &m, int index);
    void save_button(int index);
    void print_button(int index);
    void load_button();
    // A served machine's Load: the file becomes the answer its control
    // gets when it starts reading; the status bar says so.
    void load_for_auto_serve(int index, const QString &path);
    void print_file_button();
    void load_menu();
    void save_as_menu();
    void select_start_menu(bool checked);
    void help_index();
    // The machine's notes window (one per machine, kept open beside the
    // main window).
    void open_notes(int index);
    void about();
    void files_dropped(int index, const QStringList &paths, QObject *source);
    void editor_clicked(int index, int line);
    void dropdown_about_to_open();
    void open_find(bool replace);
    NcEditor *current_editor();
    bool close_query();
    void stop_all_transfers();
    void write_close_state();
    void splitter_moved();
    void apply_splitter_rules();
    void set_file_list_folder_copy(const QString &folder);
    void show_file_problem(int index, const QString &title);
    void show_line_problem(int index, const QString &text);
    // Machine `index`'s line is connected: its problems leave the strip.
    void line_problems_over(int index);

    WindowStartOptions options_;
    std::unique_ptr<Ui::MainWindow> ui_;
    WindowWorkspace workspace_;
    std::unique_ptr<ServerCore> core_;
    GlobalSettings global_;
    AppSettings app_settings_;
    HighlightRules rules_{};
    QList<MachineFrame *> frames_;
    QList<QPointer<QAction>> file_commands_;
    bool file_commands_on_ = true;
    QPointer<FindReplaceDialog> find_dialog_;
    QStringList problems_;
    QList<int> problem_machines_; // parallel to problems_
    QHash<int, QPointer<NotesDialog>> notes_dialogs_;
    QLabel *editor_position_ = nullptr;
    QLabel *editor_modified_ = nullptr;
    QTimer editor_status_timer_;
    QPointer<FindReplaceDialog> replace_dialog_;
    std::function<void(int)> editor_print_handler_;
    std::function<void(const QString &)> file_print_handler_;
    double scale_ = 1.0;
    int splitter_percent_ = 60;
    bool started_ = false;
    bool shown_once_ = false;
    bool shut_down_ = false;
    mutable std::mutex folder_mutex_;
    QString folder_copy_;
};

} // namespace dnc
