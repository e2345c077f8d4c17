// What the automation object asks of the front-end that hosts it: the parts
// only a front-end holds (its window, the file list, the machine drop-down,
// the status lines, renumbering and saving its editor, closing). Everything else the object
// does through the engine. The desktop window and the headless server each
// implement it.
//
// Threads: every member is called on the UI thread, inside the handling of
// an automation call.
#pragma once

#include <QString>
#include <QStringList>

namespace dnc
{

class AutomationHost
{
public:
    virtual ~AutomationHost() = default;

    // The main window's handle (its window id); 0 without a window.
    virtual qint64 window_handle() = 0;
    // The path of the one file selected in the file list; empty when none
    // or several are selected, or without a file list.
    virtual QString selected_filename() = 0;
    // Closes the main window, which ends the program; the headless server
    // stops in order and exits with status 0 without asking about unsaved
    // text. Called while the call is still being handled, after its reply
    // was sent: close later (queued), not from within this call.
    virtual void close() = 0;

    // The machine drop-down: its entries in order, and its text.
    virtual QStringList machine_names() = 0;
    virtual QString current_machine_name() = 0;
    // Replaces the drop-down's entries (not the configured machines). False
    // with the reason when the front-end cannot show other entries.
    virtual bool set_machine_names(const QStringList &names, QString *error) = 0;
    // Selects entry `index` of the drop-down and runs the machine change.
    virtual void change_machine(int index) = 0;

    // The text of a machine frame's status line.
    virtual QString status_text(int machine) = 0;

    // "Renumber" on the current machine's editor (the main window's
    // command).
    virtual void renumber() = 0;
    // The frame's Save of `machine`, whose editor holds a program and is not
    // sending. The window asks for the file name with its dialog later, from
    // its event loop, so the call does not wait for the operator; the
    // headless server saves under the machine's file name. False with the
    // reason when it cannot save.
    virtual bool save(int machine, QString *error) = 0;
};

} // namespace dnc
