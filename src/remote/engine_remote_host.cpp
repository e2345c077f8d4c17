/*
 * Implements the web remote's RemoteHost over the transfer engine: each command looks the machine
 * up by its record index and hands it to the engine's frame actions, and remote_snapshot() copies
 * each record's settings, port state, status colour and send position into plain view structs. A
 * record the engine no longer has makes a command do nothing or answer false rather than fail.
 * What only the front-end knows (names, selection, status lines, folder, progress) comes through
 * the pure virtual members a derived class supplies.
 */
#include "remote/engine_remote_host.h"

#include "engine/binary_transfer.h"
#include "engine/engine.h"
#include "engine/frame_actions.h"
#include "engine/machine.h"
#include "engine/program_file.h"
#include "comm/port_session.h"

#include <algorithm>

namespace dnc
{

namespace
{

// Maps the engine's note colour to the names status_colour_html() tests for; any other colour
// becomes "normal", which gets that function's fallback colour.
QString colour_name(NoteColour colour)
{
    switch (colour) {
    case NoteColour::AutoServe:
        return QStringLiteral("autoserve");
    case NoteColour::Binary:
        return QStringLiteral("binary");
    case NoteColour::Mazatrol:
        return QStringLiteral("mazatrol");
    default:
        return QStringLiteral("normal");
    }
}

} // namespace

EngineRemoteHost::EngineRemoteHost(Engine &engine) : engine_(engine) {}

Machine *EngineRemoteHost::machine(int record)
{
    return engine_.find_machine(record);
}

RemoteSnapshot EngineRemoteHost::remote_snapshot()
{
    RemoteSnapshot s;
    s.machine_names = machine_names();
    s.selected_machine = selected_machine();
    s.multi_machine = engine_.multi_machine();
    s.file_list_folder = file_list_folder();
    // Single-machine mode: record 0 serves whichever machine is selected.
    const int records =
        s.multi_machine ? engine_.machine_count() : std::min(engine_.machine_count(), 1);
    // With three machines, single-machine mode builds one record, from machine 0; with no machines
    // the loop builds none.
    for (int i = 0; i < records; ++i) {
        const MachineSettingsRecord &r = engine_.machine(i).record();
        RemoteMachineView m;
        m.status_text = status_text(i);
        m.default_extension = r.DefaultExtension;
        m.default_read_directory = r.DefaultReadDirectory;
        m.default_save_directory = r.DefaultSaveDirectory;
        m.filter_files = r.FilterFiles;
        m.auto_serve = r.auto_dnc_flag;
        m.file_type = r.file_type;
        m.sending = r.punching;
        m.nc_filename = r.nc_filename;
        Machine &machine = engine_.machine(i);
        // The record's port, also for a machine whose port was never opened.
        m.port_name = port_name(r.comm_port);
        m.port_device = device_for_port(r.comm_port, engine_.port_map());
        m.port_open = machine.port().is_open();
        m.trouble = machine.port().trouble();
        m.status_colour = colour_name(machine.status_colour());
        m.progress = progress(i);
        if (r.punching && r.global_end_line > 0) {
            m.line = std::clamp(int(r.global_line_index), 1, int(r.global_end_line));
            m.lines = r.global_end_line;
        }
        m.last_transfer = machine.last_transfer_end();
        s.records.push_back(m);
    }
    return s;
}

std::vector<RemoteNote> EngineRemoteHost::notes(int record)
{
    std::vector<RemoteNote> notes;
    if (const Machine *m = machine(record)) {
        // Times are turned into local time here, so the JSON built from them carries the local
        // offset; the newest-first order is kept.
        for (const NoteEntry &entry : m->notes().newest_first())
            notes.push_back({entry.time.toLocalTime(), entry.text, entry.repeats});
    }
    return notes;
}

std::atomic<bool> &EngineRemoteHost::remote_command_active()
{
    // Returns the engine's own flag by reference, so the remote and the engine read and set the
    // same atomic.
    return engine_.remote_command_active;
}

bool EngineRemoteHost::is_sending(int record)
{
    const Machine *m = machine(record);
    // A record that no longer exists counts as not sending.
    return m && m->record().punching;
}

void EngineRemoteHost::set_global_filename(int record, const QString &path)
{
    if (Machine *m = machine(record))
        m->record().set_filename(path);
}

void EngineRemoteHost::clear(int record)
{
    if (Machine *m = machine(record))
        frame_clear(*m, true);
}

void EngineRemoteHost::receive(int record)
{
    if (Machine *m = machine(record))
        m->receive_action();
}

void EngineRemoteHost::send(int record)
{
    if (Machine *m = machine(record))
        frame_send(*m);
}

void EngineRemoteHost::binary_send(int record)
{
    if (Machine *m = machine(record))
        send_binary(*m);
}

bool EngineRemoteHost::load_editor_file(int record, const QString &path)
{
    Machine *m = machine(record);
    // False both when the record is gone and when the engine cannot load the file.
    return m && dnc::load_editor_file(*m, path);
}

void EngineRemoteHost::set_and_display_filename(int record, const QString &path)
{
    if (Machine *m = machine(record))
        display_filename(*m, path);
}

void EngineRemoteHost::note(int record, const QString &text)
{
    if (Machine *m = machine(record))
        m->note(text);
}

void EngineRemoteHost::show_ready_note(int record)
{
    if (Machine *m = machine(record))
        m->port().show_ready_note();
}

int EngineRemoteHost::show_message(const QString &title, const QString &body, int kind)
{
    return engine_.show_message(title, body, kind);
}

} // namespace dnc
