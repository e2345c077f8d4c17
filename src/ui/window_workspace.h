// The desktop window's side of the engine: what the engine reports and asks
// (notes, file names, the editors, progress, buttons, messages) reaches the
// machine frames and the machine list panel here.
//
// Threads: every Workspace member may be called from any thread; the work is
// carried to the UI thread here and nowhere else.
//   - Notes, file names, progress, buttons, the port display and the flow
//     indicator are queued (the caller never waits for the display).
//   - Received lines (memo_add, memo_add_lines) are collected and go into
//     the editor together once per display tick, one change per tick
//     however many lines came; the line count the engine reads includes
//     them at once.
//   - The highlighted line moves at most every 50 ms and is scrolled into
//     view.
//   - Editor reads and writes from another thread wait for the UI thread
//     (they first take in the collected lines); the editor's revision and
//     line count are answered without waiting, so a send reads its program
//     from its own snapshot and never waits per line.
//   - show_message and check_if_file_saved wait for the operator's answer.
#pragma once

#include "engine/workspace.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace dnc
{

class Engine;
class MachineFrame;
class MachineListPanel;

class WindowWorkspace : public QObject, public Workspace
{
    Q_OBJECT
public:
    // How often collected lines go into the editors.
    static constexpr int kDisplayTickMs = 25;
    // The highlighted line of a machine moves at most this often.
    static constexpr int kHighlightIntervalMs = 50;

    explicit WindowWorkspace(QObject *parent = nullptr);
    ~WindowWorkspace() override;

    // ---- UI thread, while no transfer runs ----
    // The frames in machine order; editors that go away lose what was still
    // collected for them.
    void set_frames(const QList<MachineFrame *> &frames);
    // A frame that joins at the end (a machine added while the others run):
    // what the other machines' editors collected stays theirs.
    void add_frame(MachineFrame *frame);
    // The list panel (multi-machine mode), or null.
    void set_panel(MachineListPanel *panel);
    // The engine the frames belong to (null while none runs).
    void set_engine(Engine *engine);
    // "EditorReadOnly": the editors never become editable.
    void set_editor_read_only_option(bool on) { editor_read_only_option_ = on; }
    bool editor_read_only_option() const { return editor_read_only_option_; }
    // Who answers show_message and check_if_file_saved (the main window).
    void set_message_handler(std::function<int(const QString &, const QString &, int)> handler);
    void set_save_check_handler(std::function<int(int machine)> handler);
    // Who shows the problems of a machine's line (without waiting).
    void set_problem_handler(std::function<void(int machine, const QString &)> handler);
    // Who answers selected_files (the file list) and ask_file_name (a file
    // dialog).
    using FileQuestionHandler = std::function<QString(
        int machine, FileQuestion question, const QString &folder, const QString &extension)>;
    void set_file_handlers(std::function<QStringList()> selection, FileQuestionHandler question);

    // ---- UI thread ----
    // Puts the lines collected for machine's editor into it now.
    void flush_editor(int machine);
    // Every editor's collected lines and pending highlight, now.
    void flush_all();
    MachineFrame *frame(int machine) const;

    // ---- Workspace (any thread) ----
    void note(int machine, const QString &text, NoteColour colour) override;
    void set_and_display_filename(int machine, const QString &path) override;
    void memo_add(int machine, const QString &line) override;
    void memo_add_lines(int machine, const QStringList &lines) override;
    void highlight_line(int machine, int line) override;
    int editor_line_count(int machine) override;
    QString editor_line(int machine, int line) override;
    QStringList editor_lines(int machine) override;
    void replace_editor_line(int machine, int line, const QString &text) override;
    void set_editor_text(int machine, const QStringList &lines) override;
    void clear_editor(int machine) override;
    int editor_cursor_line(int machine) override;
    quint64 editor_revision(int machine) override;
    void progress_bar_visible(int machine, bool visible) override;
    void set_progress_bar(int machine, int percent) override;
    void enable_button(int machine, FrameButton button, bool enabled) override;
    void set_editor_editable(int machine, bool editable) override;
    void set_port_display(int machine, const QString &text) override;
    void flow_indicator_changed(int machine, bool on) override;
    int check_if_file_saved(int machine) override;
    int show_message(const QString &title, const QString &body, int kind) override;
    void report_problem(int machine, const QString &text) override;
    QStringList selected_files() override;
    QString ask_file_name(int machine, FileQuestion question, const QString &folder,
                          const QString &extension) override;

signals:
    // A machine's note reached its frame (UI thread).
    void note_shown(int machine, const QString &text);
    // A machine's line is connected again, or for the first time (UI
    // thread).
    void line_connected(int machine);

private:
    struct Slot;
    std::shared_ptr<Slot> slot(int machine) const;
    std::shared_ptr<Slot> make_slot(MachineFrame *frame);
    bool on_ui_thread() const;
    // Runs `work` on the UI thread: at once when called there, else queued.
    void post(std::function<void()> work);
    // Runs `work` on the UI thread and waits for it.
    void run_blocking(const std::function<void()> &work);
    // From any thread: the display tick is wanted.
    void want_display_tick();
    void display_tick();
    // UI thread.
    void flush(Slot &slot);
    void apply_highlight(Slot &slot);
    void editor_changed(Slot &slot);

    mutable std::mutex slots_mutex_;
    std::vector<std::shared_ptr<Slot>> slots_;
    QPointer<MachineListPanel> panel_;
    std::atomic<Engine *> engine_{nullptr};
    std::atomic<bool> editor_read_only_option_{false};
    std::function<int(const QString &, const QString &, int)> message_handler_;
    std::function<int(int)> save_check_handler_;
    std::function<void(int, const QString &)> problem_handler_;
    std::function<QStringList()> selection_handler_;
    FileQuestionHandler file_question_handler_;

    QTimer display_timer_;
    std::atomic<bool> display_wanted_{false};
};

} // namespace dnc
