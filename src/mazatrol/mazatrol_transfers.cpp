/*
 * Keeps one MazatrolExchange per machine in a map keyed by the machine's address and guarded by
 * exchanges_mutex_, and wires the engine's Mazatrol hooks to it. An exchange is made on the first
 * Send or Receive, and its thread is started before anything else is done. The prepare steps then
 * hold the exchange, reset the record's mazak_ fields, set receive_or_send and open the matching
 * program file. Reset, close and shut-down look the exchange up without making one. Characters
 * from the line's event thread reach the exchange through a shared_ptr copy, so an exchange
 * removed meanwhile is not destroyed under them.
 */
#include "mazatrol/mazatrol_transfers.h"

#include "engine/engine.h"
#include "engine/machine.h"
#include "engine/program_file.h"
#include "engine/transfer_tally.h"
#include "mazatrol/mazatrol_exchange.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace dnc
{

namespace
{

// receive_or_send on a Mazatrol machine.
constexpr int kReceiving = 101;
constexpr int kSending = 102;

// Splits a summary on CRLF and drops the empty entry that a closing CRLF leaves, so "A\r\nB\r\n"
// gives two lines, A and B. A single empty entry is kept, so "" gives one empty line.
QStringList summary_lines(const QString &summary)
{
    QStringList lines = summary.split(QStringLiteral("\r\n"));
    if (lines.size() > 1 && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

} // namespace

MazatrolTransfers::MazatrolTransfers(Engine &engine, MazatrolOptions options)
    : engine_(engine), camware_(options.camware), server_files_(std::move(options.server_files))
{
}

MazatrolTransfers::~MazatrolTransfers() = default;

MazatrolExchange &MazatrolTransfers::exchange(Machine &machine)
{
    std::lock_guard lock(exchanges_mutex_);
    // operator[] inserts an empty slot for an unknown machine, which the next line fills.
    std::shared_ptr<MazatrolExchange> &slot = exchanges_[&machine];
    if (!slot)
        slot = std::make_shared<MazatrolExchange>(machine);
    return *slot;
}

std::shared_ptr<MazatrolExchange> MazatrolTransfers::find_exchange(const Machine &machine)
{
    // The copy returned shares ownership, so a caller keeps the exchange alive even when
    // machine_closing() erases it from the map at the same time.
    std::lock_guard lock(exchanges_mutex_);
    const auto found = exchanges_.find(&machine);
    return found == exchanges_.end() ? nullptr : found->second;
}

// ---------------------------------------------------------------- program files

MazatrolFileInfo MazatrolTransfers::mazatrol_file_info(Machine &machine, const QString &path,
                                                       QString *open_error)
{
    // An empty path gives an empty info and leaves *open_error untouched.
    if (path.isEmpty())
        return {};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (open_error)
            *open_error = file.errorString();
        return {};
    }
    MachineSettingsRecord &r = machine.record();
    const MazatrolFileInfo info = summarise_mazatrol_file(file, camware_style(), r.file_type);
    // When no first block was read, the control type found by an earlier file stays.
    if (info.first_block_read)
        r.mazak_control_type = info.control_row;
    return info;
}

bool MazatrolTransfers::load_mazatrol_file(Machine &machine, const QString &path)
{
    Workspace &ws = machine.workspace();
    const int index = machine.index();
    // The editor is cleared before any check, so a failed load leaves it empty.
    ws.clear_editor(index);
    if (path.isEmpty())
        return false;
    QString open_error;
    const MazatrolFileInfo info = mazatrol_file_info(machine, path, &open_error);
    if (!info.ok) {
        // The system's open error takes precedence; otherwise the summary, or "Empty File" when
        // there is none, is the message's title.
        if (!open_error.isEmpty())
            machine.show_message(QStringLiteral("Cannot Open File"),
                                 QStringLiteral("%1: %2").arg(path, open_error), MessageOk);
        else
            machine.show_message(info.summary.isEmpty() ? QStringLiteral("Empty File")
                                                        : info.summary,
                                 path, MessageOk);
        return false;
    }
    ws.set_editor_text(index, summary_lines(info.summary));
    if (!info.status.isEmpty())
        machine.note(info.status);
    display_filename(machine, path);
    machine.transfer().begin(TransferKind::Mazatrol, QFileInfo(path).absoluteFilePath(),
                             TransferDirection::In);
    return true;
}

bool MazatrolTransfers::mazak_backup_file(Machine &machine, const QString &path)
{
    QString copy;
    QString error;
    if (mazatrol_backup(machine.record().backup_directory, path, &copy, &error))
        return true;
    // The copy's path can be empty when the failure came before it was named; the message then
    // names the backup folder instead.
    machine.show_message(
        QStringLiteral("Backup Not Saved"),
        QStringLiteral("%1 to %2: %3")
            .arg(path, copy.isEmpty() ? machine.record().backup_directory : copy, error),
        MessageOk);
    return false;
}

QString MazatrolTransfers::mazak_close_files(Machine &machine)
{
    const std::shared_ptr<MazatrolExchange> found = find_exchange(machine);
    if (!found)
        return {};
    // Under the hold, no message is being answered, so the exchange thread is not using the files
    // while they close.
    MazatrolExchangeHold hold(*found);
    return found->close_files();
}

bool MazatrolTransfers::open_send_file(Machine &machine, MazatrolExchange &exchange)
{
    MachineSettingsRecord &r = machine.record();
    QString path;
    if (engine_.remote_command_active) {
        path = r.filename();
    } else {
        // The one file selected in the file list: not several, not a folder.
        const QStringList selected = machine.workspace().selected_files();
        if (selected.size() == 1 && QFileInfo(selected.first()).isFile())
            path = selected.first();
    }
    if (path.isEmpty()) {
        machine.show_message(QStringLiteral("No File Selected"), QString(), MessageOk);
        return false;
    }
    // The earlier files close even when loading the new one fails below.
    exchange.close_files();
    if (!load_mazatrol_file(machine, path))
        return false;
    QString error;
    if (!exchange.send_file().open(path, exchange.camware(), r.file_type == FileMazatrolT1,
                                   &error)) {
        machine.show_message(QStringLiteral("Cannot Open File"),
                             QStringLiteral("%1: %2").arg(path, error), MessageOk);
        return false;
    }
    // Only the file name is shown here, after load_mazatrol_file() showed the full path.
    display_filename(machine, QFileInfo(path).fileName());
    machine.transfer().begin(TransferKind::Mazatrol, QFileInfo(path).absoluteFilePath(),
                             TransferDirection::Out);
    return true;
}

QString MazatrolTransfers::receive_file_question(Machine &machine)
{
    const MachineSettingsRecord &r = machine.record();
    QString ext = r.DefaultExtension;
    // The dialog's filter gets the extension with its first dot removed and one put back in front:
    // ".nc" gives ".nc", and an empty extension gives ".*".
    const qsizetype dot = ext.indexOf(QLatin1Char('.'));
    if (dot >= 0)
        ext.remove(dot, 1);
    if (ext.isEmpty())
        ext = QStringLiteral("*");
    // The dialog starts in the save folder and proposes the program's name.
    QString start = r.DefaultSaveDirectory;
    if (!r.nc_filename.isEmpty())
        start = start.isEmpty() ? r.nc_filename : QDir(start).filePath(r.nc_filename);
    return machine.workspace().ask_file_name(machine.index(), FileQuestion::Save, start,
                                             QStringLiteral(".") + ext);
}

bool MazatrolTransfers::open_receive_file(Machine &machine, MazatrolExchange &exchange)
{
    MachineSettingsRecord &r = machine.record();
    const bool remote = engine_.remote_command_active;
    const QString path = remote ? r.filename() : receive_file_question(machine);
    if (path.isEmpty())
        return false;
    // Only a remote command's path is checked; a path the operator chose is not checked.
    if (remote && server_files_ && is_server_file(path, server_files_())) {
        machine.show_message(QStringLiteral("File Not Saved"),
                             QStringLiteral("%1 is one of the server's own files").arg(path),
                             MessageOk);
        return false;
    }
    // The backup comes before close_files(), so a failed backup leaves the earlier files open.
    if (!mazak_backup_file(machine, path))
        return false;
    exchange.close_files();
    QString error;
    if (!exchange.receive_file().open(path, exchange.camware(), &error)) {
        machine.show_message(QStringLiteral("Cannot Create File"),
                             QStringLiteral("%1: %2").arg(path, error), MessageOk);
        return false;
    }
    display_filename(machine, path);
    return true;
}

// ---------------------------------------------------------------- frame actions

bool MazatrolTransfers::exchange_thread_started(Machine &machine, MazatrolExchange &ex)
{
    QString problem;
    if (ex.start_thread(&problem))
        return true;
    machine.note(
        QStringLiteral("Transfer Not Started: the system gave no thread for it (%1)").arg(problem));
    // Clearing the flag keeps a later Send or Receive from taking the web remote's file name.
    engine_.remote_command_active = false;
    return false;
}

bool MazatrolTransfers::mazak_prepare_send(Machine &machine)
{
    MachineSettingsRecord &r = machine.record();
    MazatrolExchange &ex = exchange(machine);
    if (!exchange_thread_started(machine, ex))
        return false;
    // The thread must run before the hold is taken. The hold drops messages still waiting and
    // keeps new ones from being answered until the fields below are consistent.
    MazatrolExchangeHold hold(ex);
    r.abort2 = true;
    r.mazak_RXChar_receive_string.clear();
    r.waiting_for_xon_to_punch = false;
    r.mazak_send_block_count = 0;
    r.mazak_pA_count = 0;
    r.mazak_current_block_flag = false;
    // The control asks for every block: the send never waits for a start
    // signal.
    r.WaitForSignalChecked = false;
    r.receive_or_send = kSending;
    r.first_time_flag = true;
    // Fixes the file style for this transfer before the send file opens, because the open reads it
    // back through exchange.camware().
    ex.start_transfer(camware_style());
    if (open_send_file(machine, ex))
        return true;
    // Nothing started: nothing may take the web remote's file name later.
    engine_.remote_command_active = false;
    return false;
}

bool MazatrolTransfers::mazak_prepare_receive(Machine &machine)
{
    MachineSettingsRecord &r = machine.record();
    MazatrolExchange &ex = exchange(machine);
    if (!exchange_thread_started(machine, ex))
        return false;
    MazatrolExchangeHold hold(ex);
    r.waiting_for_xon_to_punch = false;
    r.mazak_pA_count = 0;
    // Changes what received() makes of the next message, 101 for receiving.
    r.receive_or_send = kReceiving;
    r.mazak_receive_block_count = 0;
    // The last block of an earlier transfer must not end a program of this
    // one.
    r.mazak_RXChar_receive_string.clear();
    ex.start_transfer(camware_style());
    // With auto-DNC on, no receive file is opened here, and the receive counts as prepared.
    if (r.auto_dnc_flag || open_receive_file(machine, ex))
        return true;
    engine_.remote_command_active = false;
    return false;
}

void MazatrolTransfers::reset(Machine &machine)
{
    const std::shared_ptr<MazatrolExchange> found = find_exchange(machine);
    if (!found)
        return;
    MazatrolExchangeHold hold(*found);
    // close_files() returns the path only for a receive file that was open and empty. The size is
    // checked again before the file is removed.
    const QString empty_file = found->close_files();
    if (!empty_file.isEmpty() && QFileInfo(empty_file).size() == 0)
        QFile::remove(empty_file);
}

void MazatrolTransfers::machine_closing(Machine &machine)
{
    std::shared_ptr<MazatrolExchange> found;
    {
        std::lock_guard lock(exchanges_mutex_);
        const auto it = exchanges_.find(&machine);
        if (it == exchanges_.end())
            return;
        // The exchange is taken out of the map under the lock. It is shut down after the lock is
        // released, so lookups from the line's event thread do not wait on exchanges_mutex_ while
        // its thread ends.
        found = std::move(it->second);
        exchanges_.erase(it);
    }
    found->shut_down();
}

void MazatrolTransfers::received(Machine &machine, const QByteArray &bytes)
{
    // A closing machine's characters are ignored, and no exchange is made for them.
    if (machine.closing())
        return;
    if (const std::shared_ptr<MazatrolExchange> found = find_exchange(machine))
        found->received(bytes);
}

std::shared_ptr<MazatrolTransfers> install_mazatrol(Engine &engine, MazatrolOptions options)
{
    auto transfers = std::make_shared<MazatrolTransfers>(engine, std::move(options));
    EngineHooks &hooks = engine.hooks();
    // Each hook captures the shared_ptr, so the transfers live as long as the engine's hooks hold
    // them.
    hooks.mazatrol_prepare_send = [transfers](Machine &machine) {
        return transfers->mazak_prepare_send(machine);
    };
    hooks.mazatrol_prepare_receive = [transfers](Machine &machine) {
        return transfers->mazak_prepare_receive(machine);
    };
    hooks.mazatrol_reset = [transfers](Machine &machine) { transfers->reset(machine); };
    hooks.mazatrol_received = [transfers](Machine &machine, const QByteArray &bytes) {
        transfers->received(machine, bytes);
    };
    // Any machine_closing hook installed earlier is chained after this one, so the exchange ends
    // before the earlier hook runs.
    hooks.machine_closing = [transfers, earlier = hooks.machine_closing](Machine &machine) {
        transfers->machine_closing(machine);
        if (earlier)
            earlier(machine);
    };
    return transfers;
}

} // namespace dnc
