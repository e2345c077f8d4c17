// A desktop window over a DNC.ini in a temporary folder, for the window's
// tests, and the helpers that answer its dialogs the way an operator would.
#pragma once

#include "support/pty_pair.h"
#include "ui/main_window.h"

#include <QStringList>
#include <QTemporaryDir>
#include <functional>
#include <memory>
#include <vector>

class QWidget;

class QFileDialog;

namespace dnc::test
{

class WindowFixture
{
public:
    // A data folder whose DNC.ini holds `ini_text`.
    explicit WindowFixture(const QString &ini_text);
    // A data folder whose DNC.ini names `machines`, each on its own
    // pseudo-terminal (COM1 for the first, ...), in multi- or single-machine
    // mode. `global` is added to the global section, `machine_keys` to
    // every machine's section.
    WindowFixture(const QStringList &machines, bool multi, const QString &global = {},
                  const QString &machine_keys = {});
    ~WindowFixture();

    // The machine's end of machine `index`'s line.
    PtyPair &line(int index) { return *lines_.at(size_t(index)); }

    QString folder() const { return dir_.path(); }
    QString ini_path() const;
    QString write_file(const QString &name, const QByteArray &bytes) const;
    QString ini_text() const;

    // Creates, starts and shows the window (the first machine change runs).
    MainWindow &open(WindowStartOptions options = {});
    MainWindow &window() { return *window_; }
    // Closes it the way the operator's close does; true when it closed.
    bool close();

private:
    QTemporaryDir dir_;
    std::vector<std::unique_ptr<PtyPair>> lines_;
    std::unique_ptr<MainWindow> window_;
};

// A DNC.ini section for a machine on port `port` (no device behind it
// unless the global section maps it).
QString machine_section(const QString &name, int port, const QString &extra = {});

// Answers the next modal dialog that opens (within `timeout_ms`) with
// `answer`, which gets the dialog; returns at once.
void answer_next_dialog(std::function<void(QWidget *dialog)> answer, int timeout_ms = 30000);
// Chooses `path` in a file dialog and closes it with OK. The dialog is first
// shown the path's folder, so that the name is taken in that folder even
// while the dialog's file list is still being read.
void choose_in_file_dialog(QFileDialog *dialog, const QString &path);
// Presses the button with text `text` in the next modal dialog.
void press_in_next_dialog(const QString &text, int timeout_ms = 30000);

// Runs events until `done` or `timeout_ms`.
bool wait_for(const std::function<bool()> &done, int timeout_ms = 15000);

// Selects `path` in the window's file list, as a click would.
bool select_in_file_list(MainWindow &window, const QString &path);

// The title and body of the next message, answered with its first button.
struct SeenMessage {
    QString title;
    QString body;
};
void read_next_message(SeenMessage *seen);

} // namespace dnc::test
