/*
 * Starts direct text transfers from the UI. send_text and receive_text first close any direct file
 * still open, ask the operator to turn auto-serve off if it is on, ask for a file, and then call
 * start_direct_send or start_direct_receive. Both starters refuse with a note whenever
 * cannot_transfer_text gives a reason. The send opens the file in the machine's sender, empties
 * the editor and runs the frame's Send. The receive is left entirely to the direct_receive hook.
 */
#include "engine/direct_transfer.h"

#include "engine/engine.h"
#include "engine/frame_actions.h"
#include "engine/machine.h"
#include "engine/program_file.h"
#include "engine/send_engine.h"

#include <QFileInfo>

namespace dnc
{

namespace
{

// Auto-serve answers the machine's requests from the editor: a direct
// transfer may start only once the operator turned it off. True when the
// transfer may go on.
bool auto_serve_off(Machine &machine)
{
    MachineSettingsRecord &r = machine.record();
    // Nothing is asked when auto-serve is already off.
    if (!r.auto_dnc_flag)
        return true;
    const int answer = machine.engine().show_message(
        QStringLiteral("Must Turn Off Auto Serve to Load File"),
        QStringLiteral("Do you want to turn it off?"), MessageYesNoCancel);
    // Any answer but Yes, such as No or Cancel, ends the command with auto-serve still on.
    if (answer != AnswerYes)
        return false;
    r.auto_dnc_flag = false;
    // The flag is cleared first, then the frame's Stop ends whatever auto-serve had under way.
    frame_stop(machine);
    return true;
}

// Why the machine cannot start a text transfer now; empty when it can.
QString cannot_transfer_text(Machine &machine)
{
    const MachineSettingsRecord &r = machine.record();
    // The checks run in this order, and only the first failing one is reported.
    if (r.file_type != FileNormal)
        return QStringLiteral("Text transfer needs a machine of file type Normal");
    if (r.is_doing_binary)
        return QStringLiteral("Cannot start a text transfer during a binary transfer");
    if (r.punching || machine.sender().worker_running())
        return QStringLiteral("Cannot start a text transfer while sending");
    return {};
}

} // namespace

void send_text(Machine &machine)
{
    // The previous direct send file is closed before anything is asked, even if the operator then
    // cancels.
    machine.sender().close_direct_file();
    if (!auto_serve_off(machine))
        return;
    const MachineSettingsRecord &r = machine.record();
    const QString path = machine.workspace().ask_file_name(
        machine.index(), FileQuestion::Open, r.DefaultReadDirectory, QStringLiteral(".*"));
    // An empty path means the file dialog was cancelled; nothing starts.
    if (!path.isEmpty())
        start_direct_send(machine, path);
}

void receive_text(Machine &machine)
{
    // The hook is optional; without it there is no receive file to close.
    if (machine.engine().hooks().close_direct_receive)
        machine.engine().hooks().close_direct_receive(machine);
    if (!auto_serve_off(machine))
        return;
    const MachineSettingsRecord &r = machine.record();
    const QString path = machine.workspace().ask_file_name(
        machine.index(), FileQuestion::Save, r.DefaultSaveDirectory, r.DefaultExtension);
    if (!path.isEmpty())
        start_direct_receive(machine, path);
}

bool start_direct_send(Machine &machine, const QString &path)
{
    MachineSettingsRecord &r = machine.record();
    const QString problem = cannot_transfer_text(machine);
    if (!problem.isEmpty()) {
        machine.note(problem);
        return false;
    }
    QString error;
    // The file is opened before the editor is touched, so a failed open leaves the editor as it
    // was.
    if (!machine.sender().open_direct_file(path, &error)) {
        machine.engine().show_message(QStringLiteral("Cannot Open File"),
                                      QStringLiteral("%1: %2").arg(path, error), MessageOk);
        return false;
    }
    Workspace &ws = machine.workspace();
    ws.clear_editor(machine.index());
    // The emptied editor is not counted as an unsaved change.
    r.memo_modified = false;
    display_filename(machine, QFileInfo(path).absoluteFilePath());
    r.direct_file = true;
    r.skip_finish_recieving_flag = true;
    if (!r.WaitForSignalChecked)
        machine.note(QStringLiteral("Sending Data Direct"));
    // The frame's Send does the sending; this function only sets it up.
    frame_send(machine);
    return true;
}

bool start_direct_receive(Machine &machine, const QString &path)
{
    const QString problem = cannot_transfer_text(machine);
    if (!problem.isEmpty()) {
        machine.note(problem);
        return false;
    }
    const EngineHooks &hooks = machine.engine().hooks();
    // An empty hook means receiving is not available, and the command ends with a note.
    if (!hooks.direct_receive) {
        machine.note(QStringLiteral("Receiving is not available in this server"));
        return false;
    }
    return hooks.direct_receive(machine, QFileInfo(path).absoluteFilePath());
}

} // namespace dnc
