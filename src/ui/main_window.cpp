/*
 * Runs the program's main window: start() reads the INI file, fills the machine dropdown, builds
 * the machine frames and starts ServerCore, whose engine WindowWorkspace gets only after the core
 * has started. In single-machine mode one record and one frame (index 0) serve whichever machine
 * the dropdown selects, and a change reloads that record; in multi-machine mode a dropdown index,
 * a frame, a list item and an engine machine share each index. Menus, frame buttons, the file list
 * and drops find their machine by index and hand the work to the engine's frame actions, Receiving
 * or the editor helpers. Closing asks about running transfers and unsaved text, then shut_down
 * writes the close state and stops the core.
 */
#include "ui/main_window.h"

#include "comm/port_session.h"
#include "config/directory_shortcuts.h"
#include "config/ini_file.h"
#include "config/machine_list.h"
#include "config/settings_io.h"
#include "engine/editor_renumber.h"
#include "engine/engine.h"
#include "engine/frame_actions.h"
#include "engine/machine.h"
#include "engine/program_file.h"
#include "engine/receiving.h"
#include "engine/requests.h"
#include "engine/send_engine.h"
#include "mazatrol/mazatrol_transfers.h"
#include "nc/program_name.h"
#include "nc/renumber.h"
#include "nc/restart_header.h"
#include "remote/remote_server.h"
#include "server/server_core.h"
#include "ui/about_dialog.h"
#include "ui/dialogs/check_file_command.h"
#include "ui/dialogs/restart_header_dialog.h"
#include "ui/dialogs/settings_menu.h"
#include "ui/file_browser.h"
#include "ui/find_replace_dialog.h"
#include "ui/machine_frame.h"
#include "ui/machine_list_panel.h"
#include "ui/message_dialog.h"
#include "ui/nc_editor.h"
#include "ui/nc_lexer.h"
#include "ui/notes_dialog.h"
#include "ui/print/print_commands.h"
#include "ui/records/records_menu.h"
#include "ui/status_pictures.h"
#include "ui/transfer_commands.h"
#include "ui/user_guide.h"
#include "ui/utilities_menu.h"
#include "ui/window_automation.h"
#include "ui/window_file_list.h"
#include "ui/window_remote_host.h"
#include "ui_main_window.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHash>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QSignalBlocker>
#include <QStatusBar>
#include <QTreeView>
#include <QUrl>
#include <cstdio>

namespace dnc
{

namespace
{

// Starts every window caption and titles the warning boxes and the closing note.
const QString kProgramName = QStringLiteral("Norvex Server");
// The editors' and the file list's background: a pale mint that is easy on
// the eyes for a whole shift.
const QColor kEditorBackground(233, 255, 242);
// Pixels that each side of the splitter keeps at least, in apply_splitter_rules.
constexpr int kSplitterMargin = 30;

// Copies the app settings' address highlights, one slot each for kAddressHighlightCount slots, and
// the comment style into the lexer's settings form.
HighlightSettings highlight_settings(const AppSettings &app)
{
    HighlightSettings h;
    for (int n = 0; n < kAddressHighlightCount; ++n) {
        h.Address[size_t(n)] = app.address_highlights[size_t(n)].address;
        h.Color[size_t(n)] = app.address_highlights[size_t(n)].colour;
        h.Bold[size_t(n)] = app.address_highlights[size_t(n)].bold;
        h.BackColor[size_t(n)] = app.address_highlights[size_t(n)].back_colour;
    }
    h.CommentColor = app.comment_colour;
    h.CommentBold = app.comment_bold;
    h.CommentBackColor = app.comment_back_colour;
    h.UseColorHighlight = app.use_color_highlight;
    return h;
}

// "CNC Files (*.nc);;All Files (*)" for the extension ".nc"; both letter
// cases of the extension are listed.
QString file_dialog_filter(const QString &extension)
{
    // Traces: ".nc" gives "*.nc *.NC"; "123" has no letter case and gives "*.123"; "" becomes "*"
    // and gives "*.*".
    QString e = extension;
    if (e.startsWith(QLatin1Char('.')))
        e.remove(0, 1);
    if (e.isEmpty())
        e = QStringLiteral("*");
    QString patterns = QStringLiteral("*.") + e;
    // Lower and upper differ only when the extension holds letters; only then are both cases
    // listed.
    if (e.toLower() != e.toUpper())
        patterns = QStringLiteral("*.%1 *.%2").arg(e.toLower(), e.toUpper());
    return QStringLiteral("CNC Files (%1);;All Files (*)").arg(patterns);
}

// Writes UTF-8 plus a newline and flushes, so each line reaches the stream at once.
void print_line(std::FILE *stream, const QString &text)
{
    const QByteArray bytes = text.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

} // namespace

// The workspace's handlers are set before any engine exists; the engine's questions reach this
// window through them.
MainWindow::MainWindow(WindowStartOptions options, QWidget *parent)
    : QMainWindow(parent), options_(std::move(options)), ui_(std::make_unique<Ui::MainWindow>())
{
    ui_->setupUi(this);
    setWindowIcon(program_icon());
    workspace_.set_message_handler([this](const QString &title, const QString &body, int kind) {
        return MessageDialog::ask(this, title, body, kind);
    });
    workspace_.set_save_check_handler([this](int index) { return check_if_file_saved(index); });
    workspace_.set_problem_handler(
        [this](int index, const QString &text) { show_line_problem(index, text); });
    // A line that connects clears its machine's entries from the problem strip.
    connect(&workspace_, &WindowWorkspace::line_connected, this, &MainWindow::line_problems_over);
    // The first handler gives the file list's selection; the second asks an open or save question
    // for the engine with the machine's extension filter.
    workspace_.set_file_handlers(
        [this] { return selected_files(); },
        [this](int, FileQuestion question, const QString &folder, const QString &extension) {
            const QString filter = file_dialog_filter(extension);
            // Without a folder the dialog starts where the file list is.
            const QString start = folder.isEmpty() ? file_list_folder() : folder;
            // Every question other than Open gets the save dialog.
            return question == FileQuestion::Open
                       ? QFileDialog::getOpenFileName(this, QStringLiteral("Open"), start, filter)
                       : QFileDialog::getSaveFileName(this, QStringLiteral("Save"), start,
                                                      filter);
        });
    connect_menus();
    install_settings_menu(*this);

    FileBrowser *browser = ui_->fileBrowser;
    connect(browser, &FileBrowser::load_requested, this, &MainWindow::load_button);
    connect(browser, &FileBrowser::print_file_requested, this, &MainWindow::print_file_button);
    // A folder that matches no shortcut shows the blank shortcut; the mutex-guarded copy of the
    // folder and the caption follow each change.
    connect(browser, &FileBrowser::folder_changed, this, [this, browser](const QString &folder) {
        if (!browser->check_shortcut(folder))
            browser->select_blank_shortcut();
        set_file_list_folder_copy(browser->folder());
        update_window_caption();
    });
    connect(browser, &FileBrowser::shortcut_folder_missing, this, [this](const QString &folder) {
        show_message(QStringLiteral("Can't Find Default Directory"), folder, MessageOk);
    });
    // Printing a file waits for set_file_print_handler to supply a handler.
    browser->print_file_button()->setEnabled(false);

    auto *dropdown = static_cast<MachineDropdown *>(ui_->machineDropdown);
    // activated comes only from the operator's pick; code that sets the index itself calls
    // machine_change directly.
    connect(dropdown, &QComboBox::activated, this, [this] { machine_change(); });
    connect(dropdown, &MachineDropdown::popup_about_to_open, this,
            &MainWindow::dropdown_about_to_open);
    connect(ui_->listPanel, &MachineListPanel::machine_clicked, this,
            [this](int index) { select_machine_by_index(index); });
    connect(ui_->splitter, &QSplitter::splitterMoved, this, &MainWindow::splitter_moved);

    // A pale yellow strip with black text, so line problems stand out from the window.
    QPalette notice = ui_->problemBar->palette();
    notice.setColor(QPalette::Window, QColor(255, 246, 196));
    notice.setColor(QPalette::WindowText, Qt::black);
    ui_->problemBar->setPalette(notice);
    ui_->problemPicture->setPixmap(message_pixmap(MessagePicture::Warning, 20));
    // Hiding only hides: the next problem finds the strip hidden and starts a new list.
    connect(ui_->problemCloseButton, &QPushButton::clicked, ui_->problemBar, &QWidget::hide);

    // The editor's place and whether its text is saved, beside the messages.
    editor_modified_ = new QLabel(this);
    editor_modified_->setObjectName(QStringLiteral("editorModified"));
    editor_modified_->setToolTip(QStringLiteral("The program in the editor has changes that are not saved"));
    QFont modified_font = editor_modified_->font();
    modified_font.setBold(true);
    editor_modified_->setFont(modified_font);
    editor_position_ = new QLabel(this);
    editor_position_->setObjectName(QStringLiteral("editorPosition"));
    editor_position_->setToolTip(QStringLiteral("Where the cursor is in the editor"));
    statusBar()->addPermanentWidget(editor_modified_);
    statusBar()->addPermanentWidget(editor_position_);
    // Transfers and the remote change the saved state too.
    editor_status_timer_.setInterval(500);
    connect(&editor_status_timer_, &QTimer::timeout, this, &MainWindow::update_editor_status);
    editor_status_timer_.start();
    connect(this, &MainWindow::machine_changed, this, &MainWindow::update_editor_status);

    // F2 clears the file list's filter from anywhere in the window.
    auto *clear_filter_key = new QShortcut(QKeySequence(Qt::Key_F2), this);
    clear_filter_key->setContext(Qt::WindowShortcut);
    connect(clear_filter_key, &QShortcut::activated, this, &MainWindow::clear_filter);

    // These add their commands after the menus and signals of this window are connected.
    install_printing(*this);
    install_check_file(*this);
    install_transfer_commands(*this);
    install_utilities_menu(*this);
    install_records_menu(*this);
}

MainWindow::~MainWindow()
{
    // The core stops before the workspace loses its engine, so its workers end while the engine is
    // still attached.
    if (core_)
        core_->stop();
    workspace_.set_engine(nullptr);
}

QString MainWindow::ini_path() const
{
    // DNC.ini lives in the user data folder given at start-up.
    return QDir(options_.user_data_folder).filePath(QStringLiteral("DNC.ini"));
}

Engine *MainWindow::engine() const
{
    // Null until start_serving has made the core.
    return core_ ? core_->engine() : nullptr;
}

Receiving *MainWindow::receiving() const
{
    return core_ ? core_->receiving() : nullptr;
}

// ---------------------------------------------------------------- start

void MainWindow::start()
{
    // Never below 1: at 144 DPI the scale is 1.5 and the splitter handle becomes 9 pixels wide.
    scale_ = std::max(1.0, logicalDpiX() / 96.0);
    // As large as the screen allows, up to a size that keeps lines short
    // enough to read on a wide screen.
    if (const QScreen *screen = this->screen()) {
        const QRect available = screen->availableGeometry();
        // The screen's free area capped at 1440x960, but never under the minimum size, then
        // centred.
        resize(available.size().boundedTo(QSize(1440, 960)).expandedTo(minimumSize()));
        move(available.center() - rect().center());
    }
    const QString path = ini_path();
    IniFile ini(path);
    QStringList problems;
    // Problems are collected and shown only at the end of start, once the window is set up.
    if (!ini.file_exists())
        problems.append(QStringLiteral("Can't Find INI file\n") + path);
    else if (!ini.read_error().isEmpty())
        problems.append(QStringLiteral("Cannot read %1: %2").arg(path, ini.read_error()));
    // Without any machine section a default machine is written and the file read again; a failed
    // write is reported instead.
    if (!has_machine_sections(ini)) {
        QString error;
        if (ensure_default_machine(path, &error))
            ini = IniFile(path);
        else
            problems.append(QStringLiteral("Cannot write %1: %2").arg(path, error));
    }
    const QStringList names = reload_machine_list(ini);

    global_ = load_global_settings(ini);
    app_settings_ = load_app_settings(ini);
    rules_ = build_highlight_rules(highlight_settings(app_settings_));
    splitter_percent_ = std::clamp(app_settings_.splitter_percent, 10, 90);
    workspace_.set_editor_read_only_option(global_.editor_read_only);

    {
        // The blocker keeps the dropdown silent while it is filled, before any frame exists.
        const QSignalBlocker block(ui_->machineDropdown);
        ui_->machineDropdown->clear();
        ui_->machineDropdown->addItems(names);
        ui_->machineDropdown->setMaxVisibleItems(int(names.size()) + 1);
        int current = 0;
        // An empty or "0" last machine means the first; a name no longer listed gives indexOf -1,
        // raised to 0.
        if (!global_.last_machine.isEmpty() && global_.last_machine != QLatin1String("0"))
            current = std::max(int(names.indexOf(global_.last_machine)), 0);
        // A machine named at start-up overrides the last one; an unknown name leaves the choice
        // and is reported.
        if (!options_.machine_name.isEmpty()) {
            const int named = int(names.indexOf(options_.machine_name));
            if (named >= 0)
                current = named;
            else
                problems.append(QStringLiteral("Machine \"%1\" is not in %2")
                                    .arg(options_.machine_name, path));
        }
        // No machines leaves the dropdown without a selection.
        ui_->machineDropdown->setCurrentIndex(names.isEmpty() ? -1 : current);
    }
    ui_->fileBrowser->set_multi_select(global_.multi_select_files);

    // Single mode builds one frame, named for the selected machine.
    build_frames(multi_machine() ? names : QStringList{current_machine_name()});
    ui_->frameStack->setCurrentIndex(0);
    if (multi_machine()) {
        ui_->listPanel->set_machines(names);
        // A machine the engine does not know counts as "Not Connected".
        ui_->listPanel->set_trouble_source([this](int index) {
            Machine *m = machine(index);
            return m ? m->port().trouble() : QStringLiteral("Not Connected");
        });
        ui_->listPanel->select_machine(dropdown_index());
        workspace_.set_panel(ui_->listPanel);
    }

    // The frames exist first, so the engine's first notes find their frames.
    start_serving(ini, names, dropdown_index());

    ui_->fileBrowser->set_shortcuts(read_directory_shortcuts(ini));
    if (Machine *m = machine(current_machine()))
        sync_directory(m->record().DefaultReadDirectory);

    // Only the current machine's frame starts with flow on.
    if (MachineFrame *f = frame(current_machine()))
        f->set_flow(true);
    update_application_title();
    // A file named at start-up goes to the engine machine at index 0.
    if (!options_.file.isEmpty())
        load_editor_file(0, options_.file);
    // The BackPlot menu stays hidden; enable_file_commands still turns it on and off.
    ui_->menuBackPlot->menuAction()->setVisible(false);

    if (multi_machine()) {
        // A stored tab other than 0 means the second tab.
        ui_->machineFileTabs->setCurrentIndex(global_.machine_file_tab == 0 ? 0 : 1);
    } else {
        // Only the file browser: the "Machines" page has nothing to show.
        ui_->machineFileTabs->removeTab(ui_->machineFileTabs->indexOf(ui_->machinesPage));
        ui_->machineFileTabs->tabBar()->hide();
        ui_->machineFileTabs->setCurrentWidget(ui_->filesPage);
    }
    const int width = std::max(this->width(), minimumWidth());
    // Either the saved percent of the width or 36 percent: a 1400-pixel window gives a 504-pixel
    // left side.
    const int left = app_settings_.save_splitter_position
                         ? int(std::lround(splitter_percent_ * 0.01 * width))
                         : width * 36 / 100;
    ui_->splitter->setSizes({left, width - left});
    ui_->splitter->setHandleWidth(int(scale_ * 6));
    update_window_caption();
    // From here machine_change runs, closing asks its questions and the close state may be
    // written.
    started_ = true;

    if (options_.start_minimised)
        setWindowState(windowState() | Qt::WindowMinimized);
    else if (options_.start_maximised)
        setWindowState(windowState() | Qt::WindowMaximized);

    // Each problem goes to stderr at once; the warning boxes are queued, so they appear from the
    // event loop after start returns.
    for (const QString &problem : problems) {
        print_line(stderr, problem);
        QMetaObject::invokeMethod(
            this, [this, problem] { QMessageBox::warning(this, kProgramName, problem); },
            Qt::QueuedConnection);
    }
}

// Replaces all frames; run whenever the machines' indices may change.
void MainWindow::build_frames(const QStringList &names)
{
    // The machines' indices change: each notes window belonged to one.
    for (const QPointer<NotesDialog> &notes : std::as_const(notes_dialogs_)) {
        if (notes)
            notes->close();
    }
    // Notes windows are keyed by index, so they close before the indices are reassigned.
    notes_dialogs_.clear();
    for (MachineFrame *old : std::as_const(frames_)) {
        ui_->frameStack->removeWidget(old);
        // Removed from the stack now, deleted once control returns to the event loop.
        old->deleteLater();
    }
    frames_.clear();
    for (int i = 0; i < int(names.size()); ++i)
        frames_.append(make_frame(i, names.at(i)));
    // The workspace's frame list must follow, or it would reach deleted frames.
    workspace_.set_frames(frames_);
    apply_editor_look();
}

MachineFrame *MainWindow::make_frame(int index, const QString &name)
{
    auto *f = new MachineFrame(index, ui_->frameStack);
    f->setAccessibleName(name);
    ui_->frameStack->addWidget(f);
    connect_frame(f);
    // Print shows as available only while an editor print handler is set.
    f->set_print_available(bool(editor_print_handler_));
    f->editor()->setReadOnly(global_.editor_read_only);
    return f;
}

void MainWindow::apply_editor_look()
{
    // Black on pale mint unless the window colour option asks for the palette's text and base.
    QColor text = Qt::black;
    QColor paper = kEditorBackground;
    if (global_.window_color) {
        text = palette().color(QPalette::Text);
        paper = palette().color(QPalette::Base);
    }
    QTreeView *list = ui_->fileBrowser->file_list();
    QPalette list_palette = list->palette();
    list_palette.setColor(QPalette::Base, paper);
    list->setPalette(list_palette);
    QFont list_font = list->font();
    // 12 points with the large file font option, 9 points otherwise.
    list_font.setPointSize(app_settings_.large_file_font() ? 12 : 9);
    list_font.setBold(app_settings_.file_bold);
    list->setFont(list_font);
    for (MachineFrame *f : std::as_const(frames_)) {
        NcEditor *ed = f->editor();
        ed->set_text_font(app_settings_.large_editor_font(), app_settings_.editor_bold);
        ed->set_default_colours(text, paper);
        ed->nc_lexer()->set_rules(rules_);
    }
}

// The index is captured at connect time; it stays valid because build_frames makes new frames
// whenever indices change.
void MainWindow::connect_frame(MachineFrame *f)
{
    const int index = f->machine();
    for (FrameButton b : {FrameButton::Send, FrameButton::Receive, FrameButton::Clear,
                          FrameButton::Save, FrameButton::Reset, FrameButton::Print}) {
        // Six buttons, each routed to frame_button with its own FrameButton; Stop is not among
        // them.
        connect(f->button(b), &QPushButton::clicked, this, [this, index, b] { frame_button(index, b); });
    }
    connect(f->notes_button(), &QAbstractButton::clicked, this, [this, index] { open_notes(index); });
    NcEditor *ed = f->editor();
    // The lexer asks for display state as it styles; the machine's fields stay at their defaults
    // while the engine has no such machine.
    ed->nc_lexer()->set_state_source([this, index] {
        DisplayState state;
        state.UseColorHighlight = app_settings_.use_color_highlight;
        state.editor_bold = app_settings_.editor_bold;
        if (const Machine *m = machine(index)) {
            const MachineSettingsRecord &r = m->record();
            state.punching = r.punching;
            state.global_ignore_editor_click = r.global_ignore_editor_click;
            state.auto_dnc_flag = r.auto_dnc_flag;
        }
        return state;
    });
    // An operator's edit marks the machine's text as unsaved and updates the labels at once.
    connect(ed, &NcEditor::operator_edited, this, [this, index] {
        if (Machine *m = machine(index))
            m->record().memo_modified = true;
        update_editor_status();
    });
    // Only the current machine's cursor is shown, so other editors' moves are ignored.
    connect(ed, &NcEditor::cursorPositionChanged, this, [this, index] {
        if (index == current_machine())
            update_editor_status();
    });
    connect(ed, &NcEditor::line_clicked, this,
            [this, index](int line) { editor_clicked(index, line); });
    connect(ed, &NcEditor::files_dropped, this,
            [this, index](const QStringList &paths, QObject *source) {
                files_dropped(index, paths, source);
            });
}

// Creates and starts the server core with hooks back into this window, then gives its engine to
// the workspace.
void MainWindow::start_serving(const IniFile &ini, const QStringList &names, int current)
{
    ServerCoreOptions options;
    options.user_data_folder = options_.user_data_folder;
    // Reads the mutex-guarded copy, so the core may ask from a thread other than the UI thread.
    options.file_list_folder = [this] { return file_list_folder(); };
    // Output goes to stdout and the status bar.
    options.print = [this](const QString &text) {
        print_line(stdout, text);
        statusBar()->showMessage(text);
    };
    // The message box is queued, so the caller never waits inside it.
    options.print_error = [this](const QString &text) {
        print_line(stderr, text);
        QMetaObject::invokeMethod(
            this, [this, text] { show_message(QString(), text, MessageOk); },
            Qt::QueuedConnection);
    };
    options.make_remote_host = [this](Engine &engine) -> std::unique_ptr<EngineRemoteHost> {
        return std::make_unique<WindowRemoteHost>(engine, *this);
    };
    options.make_automation_host = [this](Engine &) -> std::unique_ptr<AutomationHost> {
        return std::make_unique<WindowAutomationHost>(*this);
    };
    // Scripts see the file browser's selection through this wrapper.
    options.script_file_list = std::make_shared<WindowFileList>(*ui_->fileBrowser);
    core_ = std::make_unique<ServerCore>(workspace_, std::move(options));
    // Any earlier engine is detached before the new one starts; the workspace gets the new engine
    // only after start.
    workspace_.set_engine(nullptr);
    // No selection (-1) starts with machine 0.
    core_->start(ini, names, std::max(current, 0),
                 multi_machine() ? MachineMode::Multi : MachineMode::Single);
    workspace_.set_engine(core_->engine());
    for (int i = 0; i < int(frames_.size()); ++i) {
        // The engine's copy of the editor's read-only state, per frame.
        if (Machine *m = machine(i))
            m->record().global_ignore_editor_click = frames_.at(i)->editor()->isReadOnly();
        show_machine_state(i);
    }
    // Listeners can reconnect to the new frames and engine.
    emit frames_rebuilt();
}

void MainWindow::shut_down()
{
    // A second call, as from closeEvent after shut_down, does nothing.
    if (shut_down_)
        return;
    shut_down_ = true;
    write_close_state();
    if (core_)
        core_->stop();
    workspace_.set_engine(nullptr);
}

// ---------------------------------------------------------------- what it holds

QStringList MainWindow::machine_names() const
{
    // The dropdown is where the window keeps the machine names; their order is the machines' index
    // order.
    QStringList names;
    for (int i = 0; i < ui_->machineDropdown->count(); ++i)
        names.append(ui_->machineDropdown->itemText(i));
    return names;
}

int MainWindow::machine_count() const
{
    return ui_->machineDropdown->count();
}

QString MainWindow::current_machine_name() const
{
    return ui_->machineDropdown->currentText();
}

int MainWindow::dropdown_index() const
{
    return ui_->machineDropdown->currentIndex();
}

void MainWindow::set_dropdown_index(int index)
{
    if (index >= 0 && index < ui_->machineDropdown->count())
        ui_->machineDropdown->setCurrentIndex(index);
}

// Not const: in multi mode a dropdown with items but no selection is set to the first; single mode
// is always 0.
int MainWindow::current_machine()
{
    if (!multi_machine())
        return 0;
    if (ui_->machineDropdown->currentIndex() < 0 && ui_->machineDropdown->count() > 0)
        ui_->machineDropdown->setCurrentIndex(0);
    return std::max(ui_->machineDropdown->currentIndex(), 0);
}

int MainWindow::last_machine_index() const
{
    // Single mode has only index 0.
    return multi_machine() ? machine_count() - 1 : 0;
}

Machine *MainWindow::machine(int index) const
{
    Engine *e = engine();
    // Null before start_serving and for an index the engine does not have.
    return e ? e->find_machine(index) : nullptr;
}

MachineFrame *MainWindow::frame(int index) const
{
    // Out-of-range indices give null, which callers check.
    return index >= 0 && index < frames_.size() ? frames_.at(index) : nullptr;
}

NcEditor *MainWindow::editor(int index) const
{
    MachineFrame *f = frame(index);
    return f ? f->editor() : nullptr;
}

FileBrowser *MainWindow::file_browser() const
{
    return ui_->fileBrowser;
}

MachineListPanel *MainWindow::list_panel() const
{
    // The list panel serves only multi mode.
    return multi_machine() ? ui_->listPanel : nullptr;
}

QStringList MainWindow::selected_files() const
{
    return ui_->fileBrowser->selected_paths();
}

QString MainWindow::file_list_folder() const
{
    std::lock_guard lock(folder_mutex_);
    return folder_copy_;
}

void MainWindow::set_file_list_folder_copy(const QString &folder)
{
    std::lock_guard lock(folder_mutex_);
    folder_copy_ = folder;
}

QMenu *MainWindow::menu(const QString &object_name) const
{
    // Looked up by object name among the window's children; null if none has it.
    return findChild<QMenu *>(object_name);
}

QAction *MainWindow::action(const QString &object_name) const
{
    return findChild<QAction *>(object_name);
}

NcEditor *MainWindow::current_editor()
{
    return editor(current_machine());
}

// ---------------------------------------------------------------- menus

void MainWindow::connect_menus()
{
    // These commands turn on and off together through enable_file_commands.
    for (QAction *command : {ui_->actionLoad, ui_->actionSaveAs, ui_->actionRenumber})
        file_commands_.append(command);
    connect(ui_->actionLoad, &QAction::triggered, this, &MainWindow::load_menu);
    connect(ui_->actionSaveAs, &QAction::triggered, this, &MainWindow::save_as_menu);
    connect(ui_->actionRenumber, &QAction::triggered, this, &MainWindow::renumber);
    connect(ui_->actionExit, &QAction::triggered, this, &QWidget::close);
    connect(ui_->actionCut, &QAction::triggered, this, [this] {
        if (NcEditor *ed = current_editor())
            ed->cut();
    });
    connect(ui_->actionCopy, &QAction::triggered, this, [this] {
        if (NcEditor *ed = current_editor())
            ed->copy();
    });
    connect(ui_->actionPaste, &QAction::triggered, this, [this] {
        if (NcEditor *ed = current_editor())
            ed->paste();
    });
    connect(ui_->actionSelectAll, &QAction::triggered, this, [this] {
        if (NcEditor *ed = current_editor())
            ed->selectAll();
    });
    connect(ui_->actionFind, &QAction::triggered, this, [this] { open_find(false); });
    connect(ui_->actionReplace, &QAction::triggered, this, [this] { open_find(true); });
    connect(ui_->actionSelectStart, &QAction::triggered, this, &MainWindow::select_start_menu);
    connect(ui_->actionHelpIndex, &QAction::triggered, this, &MainWindow::help_index);
    connect(ui_->actionAbout, &QAction::triggered, this, &MainWindow::about);
}

void MainWindow::register_file_command(QAction *command)
{
    // A command registered twice is kept once; it takes the state the file commands have now.
    if (!file_commands_.contains(command))
        file_commands_.append(command);
    command->setEnabled(file_commands_on_);
}

void MainWindow::enable_file_commands(bool on)
{
    file_commands_on_ = on;
    for (QAction *command : std::as_const(file_commands_)) {
        if (command)
            command->setEnabled(on);
    }
    ui_->menuBackPlot->setEnabled(on);
}

void MainWindow::load_menu()
{
    const int index = current_machine();
    Machine *m = machine(index);
    if (!m)
        return;
    const MachineSettingsRecord &r = m->record();
    // The machine's default read folder, or the file list's folder if it has none.
    const QString folder =
        r.DefaultReadDirectory.isEmpty() ? file_list_folder() : r.DefaultReadDirectory;
    const QString path = QFileDialog::getOpenFileName(this, QStringLiteral("Load"), folder,
                                                      file_dialog_filter(r.DefaultExtension));
    if (path.isEmpty())
        return;
    // A served machine loads the way the file list's Load does.
    if (r.auto_dnc_flag && r.file_type == FileNormal) {
        load_for_auto_serve(index, path);
        return;
    }
    // Cancel keeps the text and loads nothing.
    if (check_if_file_saved(index) == AnswerCancel)
        return;
    load_editor_file(index, path);
}

void MainWindow::save_as_menu()
{
    const int index = current_machine();
    Machine *m = machine(index);
    if (!m)
        return;
    // Editable, not punching and not at program end before the save dialog, the same as the Save
    // button.
    set_editor_editable(index, true);
    m->record().punching = false;
    m->record().end_program_flag = false;
    save_editor_file(index);
}

void MainWindow::select_start_menu(bool checked)
{
    const QString name = current_machine_name();
    if (!name.isEmpty()) {
        QString error;
        // The INI file is written first; if that fails the check mark goes back silently and the
        // record keeps its value.
        if (!save_select_start(ini_path(), name, checked, &error)) {
            const QSignalBlocker block(ui_->actionSelectStart);
            ui_->actionSelectStart->setChecked(!checked);
            QMessageBox::warning(this, kProgramName, error);
            return;
        }
    }
    if (Machine *m = machine(current_machine()))
        m->record().SelectStart = checked;
    // The editor draws the selected start line, so it repaints.
    if (NcEditor *ed = current_editor())
        ed->viewport()->update();
}

void MainWindow::help_index()
{
    const UserGuideLookup guide =
        find_user_guide(QCoreApplication::applicationDirPath(), options_.user_data_folder);
    if (guide.found.isEmpty()) {
        show_message(QStringLiteral("Can't Find Help File"),
                     QStringLiteral("The user guide is in none of these places:\n") +
                         guide.looked_in.join(QLatin1Char('\n')),
                     MessageOk);
        return;
    }
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(guide.found)))
        show_message(QStringLiteral("Cannot Open Help File"),
                     QStringLiteral("No program on this computer opens %1").arg(guide.found),
                     MessageOk);
}

void MainWindow::open_notes(int index)
{
    // operator[] adds an empty pointer for a new index; the QPointer becomes null once its dialog
    // is deleted, so a new one is made.
    QPointer<NotesDialog> &notes = notes_dialogs_[index];
    if (!notes) {
        const QString name =
            multi_machine() ? machine_names().value(index) : current_machine_name();
        notes = new NotesDialog(
            name,
            [this, index]() -> const NoteHistory * {
                const Machine *m = machine(index);
                return m ? &m->notes() : nullptr;
            },
            this);
    }
    notes->show();
    notes->raise();
    notes->activateWindow();
}

void MainWindow::about()
{
    AboutDialog dialog(options_.user_data_folder, this);
    dialog.exec();
}

void MainWindow::open_find(bool replace)
{
    // Find and Replace each keep one dialog, reused and pointed at the current editor on every
    // open.
    QPointer<FindReplaceDialog> &dialog = replace ? replace_dialog_ : find_dialog_;
    if (!dialog) {
        dialog = new FindReplaceDialog(
            replace ? FindReplaceDialog::Mode::Replace : FindReplaceDialog::Mode::Find, this);
        dialog->set_not_found_handler([this](const QString &text) {
            MessageDialog::ask(this, text, QString(), MessageOk);
        });
    }
    dialog->open_for(current_editor());
}

void MainWindow::renumber()
{
    const int index = current_machine();
    Machine *m = machine(index);
    NcEditor *ed = editor(index);
    // Nothing happens for a read-only editor.
    if (!m || !ed || ed->isReadOnly())
        return;
    MachineSettingsRecord &r = m->record();
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // Cleared before the run; renumber_lines watches abort2 through the pointer, so setting it
    // stops the run.
    r.abort2 = false;
    // The editor's pending text reaches the workspace before its lines are read.
    workspace_.flush_editor(index);
    QStringList lines = ed->lines();
    const RenumberOutcome outcome = renumber_lines(lines, renumber_options(r), &r.abort2);
    // When renumbering had to choose an end-of-comment character, ")" is kept in the settings.
    if (outcome.end_comment_char_defaulted)
        r.EndCommentChar = QStringLiteral(")");
    if (outcome.renumbered) {
        // The editor changes only when lines were renumbered, and then the text counts as unsaved.
        ed->replace_all_lines_as_edit(lines);
        r.memo_modified = true;
    }
    workspace_.highlight_line(index, 1);
    QApplication::restoreOverrideCursor();
}

// ---------------------------------------------------------------- machine change

void MainWindow::machine_change()
{
    // Does nothing before start finishes, without an engine or without machines.
    if (ui_->machineDropdown->count() == 0 || !started_ || !engine())
        return;
    if (multi_machine())
        set_multi_machine();
    else
        set_single_machine();
}

// Single mode: engine machine 0 takes on the settings of the machine now selected in the dropdown.
void MainWindow::set_single_machine()
{
    Machine &m = engine()->machine(0);
    MachineSettingsRecord &r = m.record();
    // The one record takes another machine's settings: whatever it was
    // doing ends first, and its port closes.
    r.abort2 = true;
    r.exit_loops_flag = true;
    m.sender().stop_worker();
    m.sender().wait_for_worker();
    m.port().close_port();
    const QString name = current_machine_name();
    r.global_machinename = name;
    // An empty name keeps the old settings and loads nothing.
    if (!name.isEmpty()) {
        ui_->frameStack->setCurrentIndex(0);
        core_->load_settings(IniFile(ini_path()), name, r);
        sync_directory(r.DefaultReadDirectory);
        reset_run_flags(m);
        frame_clear(m, false);
    }
    after_machine_change(0);
    // Unless the new settings auto-serve, the frame is reset for manual work.
    if (!r.auto_dnc_flag)
        frame_reset(m);
}

void MainWindow::set_multi_machine()
{
    int index = ui_->machineDropdown->currentIndex();
    // A selected index with no frame or no engine machine falls back to machine 0 after a message.
    if (index > int(frames_.size()) - 1 || !machine(index)) {
        show_message(QStringLiteral("Comm port doesnt exist"),
                     QStringLiteral("Restart to create all Comm ports"), MessageOk);
        ui_->machineDropdown->setCurrentIndex(0);
        index = 0;
    }
    index = std::max(index, 0);
    Machine &m = *machine(index);
    const QString name = current_machine_name();
    m.record().global_machinename = name;
    if (!name.isEmpty()) {
        ui_->listPanel->select_machine(index);
        ui_->frameStack->setCurrentIndex(index);
        frame(index)->editor()->viewport()->update();
        sync_directory(m.record().DefaultReadDirectory);
        // Every machine's port goes to ensure_port together with the selected index.
        QList<PortSession *> sessions;
        for (int i = 0; i < engine()->machine_count(); ++i)
            sessions.append(&engine()->machine(i).port());
        ensure_port(sessions, index);
        // Polled at once, so the list shows the port's new state without waiting for the timer.
        ui_->listPanel->refresh_port_states();
    }
    // The web remote follows the current machine's read folder.
    if (RemoteServer *remote = core_->remote())
        remote->set_folder(m.record().DefaultReadDirectory);
    after_machine_change(index);
}

void MainWindow::after_machine_change(int index)
{
    Machine *m = machine(index);
    if (!m)
        return;
    const MachineSettingsRecord &r = m->record();
    engine()->set_current_machine(index);
    update_application_title();
    // Binary machines get no file commands; every other file type gets them.
    enable_file_commands(r.file_type != FileBinary);
    {
        // The check mark follows the record without firing select_start_menu.
        const QSignalBlocker block(ui_->actionSelectStart);
        ui_->actionSelectStart->setChecked(r.SelectStart);
    }
    apply_extension_filter(index, r.DefaultExtension);
    show_machine_state(index);
    emit machine_changed(index);
}

void MainWindow::sync_directory(const QString &folder)
{
    FileBrowser *browser = ui_->fileBrowser;
    // A folder matching a shortcut is left to the browser; otherwise the blank shortcut shows and
    // an existing folder is opened.
    if (!browser->check_shortcut(folder)) {
        browser->select_blank_shortcut();
        if (!folder.isEmpty() && QFileInfo(folder).isDir())
            browser->set_folder(folder);
    }
    set_file_list_folder_copy(browser->folder());
    update_window_caption();
}

void MainWindow::show_machine_state(int index)
{
    MachineFrame *f = frame(index);
    Machine *m = machine(index);
    if (!f || !m)
        return;
    const MachineSettingsRecord &r = m->record();
    f->set_subprograms(r.UseSubprograms);
    // Send is marked when any send script is set, Receive when any receive script is set.
    f->set_script_markers(!r.SendLineScript.isEmpty() || !r.SendButtonScript.isEmpty(),
                          !r.ReceiveLineScript.isEmpty() || !r.ReceiveButtonScript.isEmpty());
    // The tooltip reason of the disabled buttons depends on whether the machine auto-serves.
    f->set_disabled_reason(
        r.auto_dnc_flag
            ? QStringLiteral("Auto Serve is on: this machine's control asks for its programs and "
                             "sends its own, so these buttons wait. Load a file to have it ready "
                             "for the control; Reset ends what runs. Turn Auto Serve off in "
                             "Settings > Configuration to send or receive from here.")
            : QStringLiteral("A transfer is running or waits for the machine: Reset ends it."));
    // The record's display state may have changed, so the editor is restyled if needed.
    f->editor()->nc_lexer()->restyle_if_changed();
}

void MainWindow::select_machine_by_index(int index)
{
    // An index outside the dropdown becomes machine 0.
    if (index < 0 || index >= ui_->machineDropdown->count())
        index = 0;
    ui_->machineDropdown->setCurrentIndex(index);
    // Setting the index does not emit activated, so the change is run here.
    machine_change();
    if (multi_machine())
        ui_->listPanel->select_machine(index);
}

void MainWindow::select_machine_by_name(const QString &name)
{
    if (ui_->machineDropdown->count() == 0)
        return;
    // An unknown name selects machine 0.
    select_machine_by_index(std::max(int(machine_names().indexOf(name)), 0));
}

// Single mode only: the one editor is about to serve another machine, so unsaved text is asked
// about first.
void MainWindow::dropdown_about_to_open()
{
    if (multi_machine())
        return;
    Machine *m = machine(0);
    if (!m || !m->record().memo_modified)
        return;
    // Only No clears the editor and its file name; Yes saves, Cancel keeps the text.
    if (check_if_file_saved(0) == AnswerNo) {
        workspace_.clear_editor(0);
        m->record().memo_modified = false;
        display_filename(*m, QString());
    }
}

// ---------------------------------------------------------------- after the settings dialogs

void MainWindow::reload_machine_settings(int index)
{
    // The settings may have given the port a device of its own.
    if (Engine *e = engine())
        e->set_port_map(port_map(IniFile(ini_path())));
    // Single mode reloads record 0 the way a dropdown change does.
    if (!multi_machine()) {
        machine_change();
        return;
    }
    Machine *m = machine(index);
    if (!m)
        return;
    MachineSettingsRecord &r = m->record();
    // The same stop order as set_single_machine: flags, worker stop and wait, then the port
    // closes.
    r.abort2 = true;
    r.exit_loops_flag = true;
    m->sender().stop_worker();
    m->sender().wait_for_worker();
    m->port().close_port();
    core_->load_settings(IniFile(ini_path()), machine_names().value(index), r);
    reset_run_flags(*m);
    frame_clear(*m, false);
    // The frame's port display comes from the port's new settings.
    m->set_port_display(m->port().settings_line());
    show_machine_state(index);
    // Only the current machine refreshes the menus, title and filter.
    if (index == current_machine())
        after_machine_change(index);
}

void MainWindow::apply_app_settings()
{
    const IniFile ini(ini_path());
    // The old settings are kept to see what changed.
    const AppSettings before = app_settings_;
    app_settings_ = load_app_settings(ini);
    update_highlight_rules(rules_, highlight_settings(app_settings_));
    apply_editor_look();
    // The web remote restarts only for its own settings, so the phone apps
    // stay connected while fonts or colours change.
    if (core_ &&
        (before.remote != app_settings_.remote || before.ip_address != app_settings_.ip_address ||
         before.ip_port != app_settings_.ip_port))
        core_->set_remote(ini, app_settings_.remote);
    update_window_caption();
}

void MainWindow::reload_directory_shortcuts()
{
    ui_->fileBrowser->set_shortcuts(read_directory_shortcuts(IniFile(ini_path())));
    if (Machine *m = machine(current_machine()))
        ui_->fileBrowser->check_shortcut(m->record().DefaultReadDirectory);
    update_window_caption();
}

// Single mode only gets the new name in the dropdown; its one record serves whatever is selected.
void MainWindow::add_machine_entry(const QString &name)
{
    ui_->machineDropdown->addItem(name);
    ui_->machineDropdown->setMaxVisibleItems(machine_count() + 1);
    if (!multi_machine() || !core_)
        return;
    // The frame, its editor's slot and the list item exist before the port
    // opens, so the machine's first notes have somewhere to go.
    const int index = int(frames_.size());
    MachineFrame *f = make_frame(index, name);
    frames_.append(f);
    workspace_.add_frame(f);
    apply_editor_look();
    ui_->listPanel->add_machine(name);
    // The frame and list item stay even if the core adds no machine.
    if (Machine *m = core_->add_machine(IniFile(ini_path()), name)) {
        m->record().global_machinename = name;
        m->record().global_ignore_editor_click = f->editor()->isReadOnly();
    }
    show_machine_state(index);
    emit frames_rebuilt();
}

void MainWindow::rename_machine_entry(int index, const QString &name)
{
    if (index < 0 || index >= machine_count())
        return;
    ui_->machineDropdown->setItemText(index, name);
    // Single mode renames record 0 only for the selected entry; any other entry gives -1.
    const int record = multi_machine() ? index : (index == dropdown_index() ? 0 : -1);
    if (Machine *m = machine(record))
        m->record().global_machinename = name;
    if (multi_machine()) {
        ui_->listPanel->set_caption(index, name);
        if (MachineFrame *f = frame(index))
            f->setAccessibleName(name);
    }
    update_application_title();
}

// Lists the machines whose transfers a reload would stop.
QStringList MainWindow::transfers_stopped_by_reload(const QStringList &names) const
{
    QStringList stopped;
    if (!multi_machine()) {
        // Single mode stops only when the selected machine is gone and a transfer runs on it.
        if (!names.contains(current_machine_name()) && transfer_running(0))
            stopped.append(current_machine_name());
        return stopped;
    }
    // Multi mode restarts the core, so every running transfer is listed.
    const QStringList current = machine_names();
    for (int i = 0; i < int(current.size()); ++i) {
        if (transfer_running(i))
            stopped.append(current.at(i));
    }
    return stopped;
}

void MainWindow::reload_machines()
{
    const QString selected = current_machine_name();
    const IniFile ini(ini_path());
    const QStringList names = reload_machine_list(ini);
    // The selection stays on the same name, or the first machine if that name is gone.
    auto fill_dropdown = [&] {
        const QSignalBlocker block(ui_->machineDropdown);
        ui_->machineDropdown->clear();
        ui_->machineDropdown->addItems(names);
        ui_->machineDropdown->setMaxVisibleItems(int(names.size()) + 1);
        ui_->machineDropdown->setCurrentIndex(std::max(int(names.indexOf(selected)), 0));
    };
    if (!multi_machine()) {
        // Record 0 serves the selected machine; it changes only when that
        // machine is gone.
        fill_dropdown();
        if (!names.contains(selected))
            machine_change();
        return;
    }

    // What each editor holds goes to the new frame of the same machine.
    struct EditorContent {
        QStringList lines;
        QString file;
        bool modified = false;
    };
    QHash<QString, EditorContent> kept;
    // All editors' pending text reaches the workspace before it is read.
    workspace_.flush_all();
    const QStringList old_names = machine_names();
    for (int i = 0; i < int(old_names.size()); ++i) {
        const Machine *m = machine(i);
        const NcEditor *ed = editor(i);
        if (m && ed)
            kept.insert(old_names.at(i),
                        {ed->lines(), m->record().nc_filename, m->record().memo_modified});
    }

    // The core stops and the workspace lets go of engine and panel before frames and items are
    // rebuilt.
    if (core_)
        core_->stop();
    workspace_.set_engine(nullptr);
    workspace_.set_panel(nullptr);
    fill_dropdown();
    build_frames(names);
    ui_->listPanel->set_machines(names);
    workspace_.set_panel(ui_->listPanel);
    start_serving(ini, names, dropdown_index());
    for (int i = 0; i < int(names.size()); ++i) {
        const auto found = kept.constFind(names.at(i));
        Machine *m = machine(i);
        if (found == kept.constEnd() || !m)
            continue;
        // Empty text and an empty file name are not restored, so the new frame keeps what start
        // gave it.
        if (!found->lines.isEmpty())
            workspace_.set_editor_text(i, found->lines);
        if (!found->file.isEmpty())
            display_filename(*m, found->file);
        m->record().memo_modified = found->modified;
    }
    // Applies the selection to the new core's machines.
    machine_change();
}

// ---------------------------------------------------------------- files and editors

bool MainWindow::load_editor_file(int index, const QString &path)
{
    Machine *m = machine(index);
    if (!m)
        return false;
    const int type = m->record().file_type;
    // Mazatrol types load through the core's Mazatrol transfers; without them nothing loads.
    if (type == FileMazatrol || type == FileMazatrolT1) {
        // The summary of the program file, never its bytes.
        MazatrolTransfers *mazatrol = core_ ? core_->mazatrol() : nullptr;
        return mazatrol && mazatrol->load_mazatrol_file(*m, path);
    }
    const bool loaded = dnc::load_editor_file(*m, path);
    // Only normal files get the message box on failure.
    if (!loaded && m->record().file_type == FileNormal)
        show_file_problem(index, QStringLiteral("Cannot Open File"));
    return loaded;
}

void MainWindow::show_file_problem(int index, const QString &title)
{
    // The engine's note names the file and the reason.
    const MachineFrame *f = frame(index);
    // The frame's status line names the file and the reason.
    show_message(title, f ? f->status_text() : QString(), MessageOk);
}

void MainWindow::show_line_problem(int index, const QString &text)
{
    // A strip above the status bar collects what the lines report: it is
    // seen, covers nothing and waits for no click, so start-up and
    // transfers go on.
    const QString name = multi_machine() ? machine_names().value(index) : current_machine_name();
    // "Lathe 2: Port is down", or the text alone when the name is empty.
    const QString line = name.isEmpty() ? text : name + QStringLiteral(": ") + text;
    print_line(stderr, line);
    // A strip the operator hid starts a new list; problems_ and problem_machines_ stay parallel,
    // one machine index per line.
    if (ui_->problemBar->isHidden()) {
        problems_.clear();
        problem_machines_.clear();
    }
    problems_.append(line);
    problem_machines_.append(index);
    ui_->problemText->setText(problems_.join(QLatin1Char('\n')));
    ui_->problemBar->show();
}

void MainWindow::line_problems_over(int index)
{
    if (!problem_machines_.contains(index))
        return;
    // Walked from the end so removing entries does not shift the ones still to check.
    for (qsizetype i = problems_.size() - 1; i >= 0; --i) {
        if (problem_machines_.at(i) == index) {
            problems_.removeAt(i);
            problem_machines_.removeAt(i);
        }
    }
    ui_->problemText->setText(problems_.join(QLatin1Char('\n')));
    if (problems_.isEmpty())
        ui_->problemBar->hide();
}

const QStringList &MainWindow::line_problems() const
{
    return problems_;
}

void MainWindow::update_editor_status()
{
    const int index = current_machine();
    const NcEditor *ed = editor(index);
    const Machine *m = machine(index);
    if (!ed || !m) {
        editor_position_->clear();
        editor_modified_->clear();
        return;
    }
    int line = 0;
    int column = 0;
    ed->getCursorPosition(&line, &column);
    editor_position_->setText(QStringLiteral("Line %1, Col %2").arg(line + 1).arg(column + 1));
    editor_modified_->setText(m->record().memo_modified ? QStringLiteral("Modified") : QString());
}

QString MainWindow::editor_position_shown() const
{
    return editor_position_->text();
}

QString MainWindow::editor_modified_shown() const
{
    return editor_modified_->text();
}

// Returns AnswerNone when nothing needs saving, otherwise the operator's answer; a failed save
// turns Yes into AnswerCancel.
int MainWindow::check_if_file_saved(int index, bool always_ask)
{
    Machine *m = machine(index);
    NcEditor *ed = editor(index);
    if (!m || !ed)
        return AnswerNone;
    MachineSettingsRecord &r = m->record();
    if (!r.memo_modified)
        return AnswerNone;
    workspace_.flush_editor(index);
    // While a remote command runs, or with an empty editor, the unsaved mark is dropped without a
    // question.
    if (engine()->remote_command_active || ed->line_count() == 0) {
        r.memo_modified = false;
        return AnswerNone;
    }
    const QString title = QStringLiteral("Save Text");
    const QString body = QStringLiteral("Text Not Saved. Do You Want to Save it?");
    // Cancel (also Escape and closing the question) keeps the text and
    // stops what asked; only No lets the edit go.
    const int answer = always_ask ? MessageDialog::ask(this, title, body, MessageYesNoCancel)
                                  : show_message(title, body, MessageYesNoCancel);
    if (answer == AnswerCancel)
        return AnswerCancel;
    if (answer == AnswerYes) {
        if (!save_editor_file(index))
            return AnswerCancel;
        r.memo_modified = false;
        return AnswerYes;
    }
    // No lets the edit go: the text stays but no longer counts as unsaved.
    r.memo_modified = false;
    return AnswerNo;
}

bool MainWindow::save_editor_file(int index)
{
    Machine *m = machine(index);
    Receiving *rx = receiving();
    MachineFrame *f = frame(index);
    if (!m || !rx || !f)
        return false;
    workspace_.flush_editor(index);
    // The folder comes from Receiving for this machine.
    const QString folder = rx->save_dialog_folder(*m);
    // A program without a file (received, typed) is offered under its
    // program number.
    QString name = f->file_name_shown();
    if (name.isEmpty()) {
        // Without a shown file name, the program name from the lines, with the default extension;
        // empty when neither gives a name.
        name = program_name(f->editor()->lines());
        if (!name.isEmpty())
            name = with_default_extension(name, m->record().DefaultExtension);
    }
    const QString proposed = QDir(folder).filePath(name);
    const QString chosen = QFileDialog::getSaveFileName(
        this, QStringLiteral("Save File"), proposed, file_dialog_filter(m->record().DefaultExtension));
    // A cancelled dialog is a failed save, which callers treat as Cancel.
    if (chosen.isEmpty())
        return false;
    if (!rx->save_editor_as(*m, chosen)) {
        show_file_problem(index, QStringLiteral("Error writing to"));
        return false;
    }
    update_editor_status();
    return true;
}

void MainWindow::set_editor_editable(int index, bool editable)
{
    workspace_.set_editor_editable(index, editable);
}

void MainWindow::apply_extension_filter(int index, const QString &extension)
{
    const Machine *m = machine(index);
    // The filter narrows the list only with the machine's FilterFiles set; no machine means no
    // filtering.
    ui_->fileBrowser->apply_extension_filter(extension, m && m->record().FilterFiles);
}

void MainWindow::clear_filter()
{
    ui_->fileBrowser->clear_filter();
    // After clearing, the current machine's extension filter goes back on.
    if (const Machine *m = machine(current_machine()))
        apply_extension_filter(current_machine(), m->record().DefaultExtension);
}

void MainWindow::update_window_caption()
{
    // The current machine's name ends the caption: the task bar and the
    // window switcher say which machine this window serves. Ending with the
    // application's display name also keeps the platform from adding it a
    // second time (it does not refresh what it added when the name changes).
    const RemoteServer *remote = core_ ? core_->remote() : nullptr;
    // For example "Norvex Server-R [/progs] — Lathe 2 DNC"; "-R" shows only while the remote is
    // active.
    setWindowTitle(kProgramName + (remote && remote->is_active() ? QStringLiteral("-R") : QString()) +
                   QStringLiteral(" [") + ui_->fileBrowser->folder() + QStringLiteral("] \u2014 ") +
                   QGuiApplication::applicationDisplayName());
}

void MainWindow::update_application_title()
{
    const Machine *m = machine(current_machine());
    const QString name = m ? m->record().global_machinename : QString();
    // An empty machine name leaves the program name as the display name.
    QGuiApplication::setApplicationDisplayName(name.isEmpty() ? kProgramName
                                                              : name + QStringLiteral(" DNC"));
    update_window_caption();
}

int MainWindow::show_message(const QString &title, const QString &body, int kind)
{
    // With an engine, messages go through it; before start they go straight to the dialog.
    if (Engine *e = engine())
        return e->show_message(title, body, kind);
    return MessageDialog::ask(this, title, body, kind);
}

void MainWindow::set_editor_print_handler(std::function<void(int)> handler)
{
    editor_print_handler_ = std::move(handler);
    // Each frame's Print availability follows whether a handler is set.
    for (MachineFrame *f : std::as_const(frames_))
        f->set_print_available(bool(editor_print_handler_));
}

void MainWindow::set_file_print_handler(std::function<void(const QString &)> handler)
{
    file_print_handler_ = std::move(handler);
    // The file list's Print button works only while a handler is set.
    ui_->fileBrowser->print_file_button()->setEnabled(bool(file_print_handler_));
}

// ---------------------------------------------------------------- the operator's actions

void MainWindow::frame_button(int index, FrameButton button)
{
    Machine *m = machine(index);
    if (!m)
        return;
    MachineSettingsRecord &r = m->record();
    switch (button) {
    case FrameButton::Send:
        // The record takes the menu's SelectStart before the send checks it.
        r.SelectStart = ui_->actionSelectStart->isChecked();
        // A refused restart header sends nothing.
        if (confirm_restart_header(*m, index))
            frame_send(*m);
        break;
    case FrameButton::Receive:
        m->receive_action();
        break;
    case FrameButton::Clear:
    // Stop does the same as Clear, with true.
    case FrameButton::Stop:
        frame_clear(*m, true);
        break;
    case FrameButton::Reset:
        frame_reset(*m);
        // Reset may change SelectStart; the record is set back to the menu's state afterwards.
        r.SelectStart = ui_->actionSelectStart->isChecked();
        break;
    case FrameButton::Save:
        save_button(index);
        break;
    case FrameButton::Print:
        print_button(index);
        break;
    }
}

bool MainWindow::confirm_restart_header(Machine &m, int index)
{
    // Disarmed first, so a header armed for an earlier send never rides along with this one.
    m.sender().disarm_start_header();
    const MachineSettingsRecord &r = m.record();
    // Only a normal, non-direct file with SelectStart on can get a restart header.
    if (!r.SelectStart || r.direct_file || r.file_type != FileNormal)
        return true;
    workspace_.flush_editor(index);
    const QStringList lines = workspace_.editor_lines(index);
    if (lines.isEmpty())
        return true;
    // The line the operator sees the cursor on (the editor tells the
    // engine of a move only once it has drawn it).
    const NcEditor *ed = editor(index);
    // The editor's own cursor when there is an editor, else what the workspace last heard.
    const int cursor = ed ? ed->cursor_line() : workspace_.editor_cursor_line(index);
    const int line = std::clamp(cursor, 1, int(lines.size()));
    const RestartHeader header = restart_header(lines, line - 1);
    // From the top, or where the program had set nothing: a plain send.
    if (header.lines.isEmpty() && header.block == lines.at(line - 1))
        return true;
    RestartHeaderDialog dialog(line, header, this);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    // The header goes to the sender with the 1-based line and its block.
    m.sender().arm_start_header({line, lines.at(line - 1), header.lines, header.block});
    return true;
}

void MainWindow::save_button(int index)
{
    Machine *m = machine(index);
    NcEditor *ed = editor(index);
    if (!m || !ed)
        return;
    workspace_.flush_editor(index);
    const int lines = ed->line_count();
    // An empty editor, or one with a single blank line, has nothing to save.
    if (lines == 0 || (lines == 1 && ed->line(1).isEmpty()))
        return;
    set_editor_editable(index, true);
    m->record().punching = false;
    m->record().end_program_flag = false;
    save_editor_file(index);
}

void MainWindow::print_button(int index)
{
    NcEditor *ed = editor(index);
    if (!ed)
        return;
    // Made editable before flushing; an empty editor gets a message and no print.
    set_editor_editable(index, true);
    workspace_.flush_editor(index);
    if (ed->line_count() == 0) {
        show_message(QStringLiteral("Nothing in Edit Window"), QString(), MessageOk);
        return;
    }
    if (editor_print_handler_)
        editor_print_handler_(index);
}

void MainWindow::load_button()
{
    const QStringList paths = selected_files();
    if (paths.isEmpty()) {
        show_message(QStringLiteral("No File Selected"), QString(), MessageOk);
        return;
    }
    const int index = current_machine();
    Machine *m = machine(index);
    if (!m)
        return;
    MachineSettingsRecord &r = m->record();
    const QString path = paths.first();
    // Binary machines never load from the list.
    if (r.file_type == FileBinary)
        return;
    // Other non-normal types load directly, without the unsaved-text question.
    if (r.file_type != FileNormal) {
        load_editor_file(index, path);
        return;
    }
    r.direct_file = false;
    // A selected folder opens in the list instead of loading.
    if (QFileInfo(path).isDir()) {
        FileBrowser *browser = ui_->fileBrowser;
        browser->set_folder(path);
        if (!browser->check_shortcut(path))
            browser->select_blank_shortcut();
        set_file_list_folder_copy(browser->folder());
        update_window_caption();
        return;
    }
    if (r.auto_dnc_flag) {
        load_for_auto_serve(index, path);
        return;
    }
    if (check_if_file_saved(index) == AnswerCancel)
        return;
    if (load_editor_file(index, path))
        set_editor_editable(index, true);
}

void MainWindow::load_for_auto_serve(int index, const QString &path)
{
    Machine *m = machine(index);
    if (!m)
        return;
    if (!receiving()->load_file_for_auto_serve(*m, path)) {
        show_file_problem(index, QStringLiteral("Cannot Open File"));
        return;
    }
    // What a new operator needs to know: nothing goes out yet.
    const QString name = multi_machine() ? machine_names().value(index) : current_machine_name();
    // The status bar says the file is only staged until the control reads it.
    statusBar()->showMessage(
        QStringLiteral("%1 is loaded for %2: it goes out when the control starts reading. "
                       "Reset returns %2 to serving its control's requests.")
            .arg(QFileInfo(path).fileName(), name));
}

void MainWindow::print_file_button()
{
    const QStringList paths = selected_files();
    if (paths.isEmpty()) {
        show_message(QStringLiteral("No File Selected"), QString(), MessageOk);
        return;
    }
    // Only a plain file prints, and only while a handler is set.
    if (QFileInfo(paths.first()).isFile() && file_print_handler_)
        file_print_handler_(paths.first());
}

void MainWindow::files_dropped(int index, const QStringList &paths, QObject *source)
{
    Machine *m = machine(index);
    if (!m || paths.isEmpty())
        return;
    MachineSettingsRecord &r = m->record();
    const QString path = paths.first();
    const QTreeView *list = ui_->fileBrowser->file_list();
    // A drag from the file list comes from the tree or from its viewport.
    const bool from_file_list = source && (source == list || source == list->viewport());
    if (from_file_list) {
        // From the file list, folders are ignored and the rest loads like the list's Load, without
        // the type checks below.
        if (QFileInfo(path).isDir())
            return;
        if (r.auto_dnc_flag && r.file_type == FileNormal) {
            r.direct_file = false;
            load_for_auto_serve(index, path);
            return;
        }
        if (check_if_file_saved(index) == AnswerCancel)
            return;
        load_editor_file(index, path);
        return;
    }
    if (r.file_type == FileBinary)
        return;
    if (r.file_type != FileNormal) {
        load_editor_file(index, path);
        return;
    }
    r.direct_file = false;
    if (r.auto_dnc_flag) {
        load_for_auto_serve(index, path);
        return;
    }
    if (check_if_file_saved(index) == AnswerCancel)
        return;
    if (load_editor_file(index, path))
        set_editor_editable(index, true);
}

void MainWindow::editor_clicked(int index, int line)
{
    Machine *m = machine(index);
    NcEditor *ed = editor(index);
    if (!m || !ed || ed->isReadOnly())
        return;
    // The clicked line is highlighted only with SelectStart, but is always kept as the machine's
    // line index.
    if (m->record().SelectStart)
        workspace_.highlight_line(index, line);
    m->record().global_line_index = line;
}

// ---------------------------------------------------------------- another start

void MainWindow::come_to_front()
{
    // Removes only the minimised state, keeps the rest and makes the window active.
    if (isMinimized())
        setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    show();
    raise();
    activateWindow();
}

void MainWindow::open_handed_over_file(const QString &path)
{
    come_to_front();
    const int index = current_machine();
    Machine *m = machine(index);
    if (!m)
        return;
    // Unsaved text is offered first; a cancelled save keeps it, and the
    // handed-over file is not loaded over it.
    if (check_if_file_saved(index) == AnswerCancel)
        return;
    // After a saved or discarded answer the frame is cleared before the file loads.
    frame_clear(*m, true);
    if (load_editor_file(index, path))
        m->note(QStringLiteral("File Loaded"));
}

void MainWindow::open_file_for_machine(const QString &path, const QString &machine_name)
{
    come_to_front();
    const int index = current_machine();
    Machine *m = machine(index);
    if (!m)
        return;
    if (check_if_file_saved(index) == AnswerCancel)
        return;
    frame_clear(*m, true);
    // The file loads into the machine that was current; the named machine is selected afterwards.
    load_editor_file(index, path);
    const int named = int(machine_names().indexOf(machine_name));
    if (named >= 0) {
        ui_->machineDropdown->setCurrentIndex(named);
        machine_change();
    }
}

// ---------------------------------------------------------------- closing

bool MainWindow::transfer_running(int index) const
{
    const Machine *m = machine(index);
    if (!m)
        return false;
    const MachineSettingsRecord &r = m->record();
    // Punching, a direct file, or receiving past the first line counts as a running transfer.
    return r.punching || r.direct_file || (r.receiving_flag && !r.is_first_line);
}

void MainWindow::stop_all_transfers()
{
    Engine *e = engine();
    if (!e)
        return;
    for (int i = 0; i < e->machine_count(); ++i) {
        if (!transfer_running(i))
            continue;
        Machine &m = e->machine(i);
        frame_clear(m, false);
        // Each stopped machine's worker gets a wait limited to 2000 before its editor is flushed.
        m.sender().wait_for_worker(2000);
        workspace_.flush_editor(i);
    }
}

bool MainWindow::close_query()
{
    Engine *e = engine();
    if (!e)
        return true;
    QStringList running;
    for (int i = 0; i < e->machine_count(); ++i) {
        if (transfer_running(i))
            running.append(multi_machine() ? machine_names().value(i) : current_machine_name());
    }
    if (!running.isEmpty()) {
        const QString body =
            QStringLiteral("A transfer is running on %1. Closing stops it. Close anyway?")
                .arg(running.join(QStringLiteral(", ")));
        if (MessageDialog::ask(this, QStringLiteral("Transfer Running"), body, MessageYesNo) !=
            AnswerYes)
            return false;
        stop_all_transfers();
    }
    // Unsaved text of every machine, the current one first; a program cut
    // short by the stop above is offered too.
    QList<int> order{current_machine()};
    for (int i = 0; i < e->machine_count(); ++i) {
        if (i != order.first())
            order.append(i);
    }
    for (int i : std::as_const(order)) {
        if (!e->machine(i).record().memo_modified)
            continue;
        // In multi mode the asking machine is selected, so the operator sees which text the
        // question is about.
        if (multi_machine() && i != current_machine())
            select_machine_by_index(i);
        if (check_if_file_saved(i, true) == AnswerCancel)
            return false;
    }
    // Every machine notes the close and gets its abort and end flags.
    for (int i = 0; i < e->machine_count(); ++i) {
        Machine &m = e->machine(i);
        m.note(QStringLiteral("Closing ") + kProgramName);
        m.record().abort2 = true;
        m.record().punching = false;
        m.record().end_program_flag = true;
    }
    return true;
}

void MainWindow::write_close_state()
{
    // Nothing is written before start finishes or without the save-last-machine option.
    if (!started_ || !global_.save_last_machine)
        return;
    CloseState state;
    state.last_machine = current_machine_name();
    state.print_columns = app_settings_.print_columns;
    state.save_splitter_position = app_settings_.save_splitter_position;
    state.splitter_percent = splitter_percent_;
    // Single mode has no Machines tab, so the stored tab is kept.
    state.machine_file_tab =
        multi_machine() ? ui_->machineFileTabs->currentIndex() : global_.machine_file_tab;
    QString error;
    if (!save_close_state(ini_path(), state, &error))
        QMessageBox::warning(this, kProgramName, error);
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    // After shut_down, or before start finishes, the window closes without questions.
    if (shut_down_ || !started_) {
        event->accept();
        return;
    }
    if (!close_query()) {
        event->ignore();
        return;
    }
    shut_down();
    event->accept();
}

// ---------------------------------------------------------------- showing, sizing

void MainWindow::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    // The first show after start runs machine_change once.
    if (shown_once_ || !started_)
        return;
    shown_once_ = true;
    machine_change();
}

void MainWindow::resizeEvent(QResizeEvent *event)
{
    QMainWindow::resizeEvent(event);
    apply_splitter_rules();
}

void MainWindow::splitter_moved()
{
    if (!app_settings_.save_splitter_position)
        return;
    const int width = ui_->splitter->width();
    const int left = ui_->splitter->sizes().value(0);
    // The left width as a percent within 10..90: 420 of 1400 pixels gives 30.
    if (width > 0)
        splitter_percent_ = std::clamp(int(std::lround(left * 100.0 / width)), 10, 90);
}

void MainWindow::apply_splitter_rules()
{
    const int width = ui_->splitter->width();
    if (width <= 0)
        return;
    int left = ui_->splitter->sizes().value(0);
    // With the saved position on, the stored percent sets the left side on each resize.
    if (app_settings_.save_splitter_position)
        left = int(std::lround(std::clamp(splitter_percent_, 10, 90) * 0.01 * width));
    // Both sides keep 30 pixels: in a 1000-pixel splitter a left of 990 becomes 970 and a left of
    // 10 becomes 30.
    if (width - kSplitterMargin < left)
        left = width - kSplitterMargin;
    left = std::max(left, kSplitterMargin);
    // The right side gets what is left after the handle, never below zero.
    ui_->splitter->setSizes({left, std::max(width - left - ui_->splitter->handleWidth(), 0)});
}

} // namespace dnc
