// The automation object /DUREravurx with the interface
// org.norvex.DurEravur.IDUREravurx: other programs on the shop's PC (a CAM
// post-processor, an MES client, a tool-management script) load and save
// the editor's program, start sends and receives, read the editor and
// change the current machine's settings for a run. Every member acts on the
// current machine, through the same frame actions and engine operations as
// the window's menus.
//
// Methods: LoadFile(s), SaveFile(s), Send(), Receive(), Abort(),
// Renumber(), Clear(), Close(), Save(), Note(s), SendLine(s) -> s,
// GetNumberOfLines() -> i, GetWindowHandle() -> x, FinishedSending(),
// GetLine(i) -> s, SetLine(i, s), CreateEventObject() -> o.
// Properties: the machine's settings as strings (s), numbers (i) and
// switches (b: SkipComments, RequestSubfolders, SaveReply); SelectedFilename
// is read-only.
//
// Settings change in memory only: nothing is written to DNC.ini and an open
// port keeps its settings until it is opened again. While the machine is
// sending, its editor and its settings stay as they are (such a call is an
// error), as the window keeps them while a send runs.
//
// A failing member answers with the error org.norvex.DurEravur.Error and
// its message; the server goes on.
//
// Threads: UI thread. QtDBus delivers the calls there, one at a time. A
// member that starts a transfer returns once it has started; SendLine
// answers once its line is out (or was cancelled), the line going out on
// the machine's worker thread meanwhile, so a machine holding the line
// with XOFF never holds up the server.
#pragma once

#include "automation/dbus_interface_table.h"

#include <QDBusVirtualObject>
#include <QPointer>
#include <deque>
#include <memory>

namespace dnc
{

class AutomationHost;
class EventObjects;
class Engine;
class Machine;

class AutomationObject : public QDBusVirtualObject
{
    Q_OBJECT
public:
    AutomationObject(Engine &engine, AutomationHost &host, EventObjects &events,
                     QObject *parent = nullptr);
    ~AutomationObject() override;

    QString introspect(const QString &path) const override;
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override;

private:
    struct QueuedLine {
        QPointer<Machine> machine;
        QString line;
        std::shared_ptr<PendingReply> reply;
    };

    void add_methods();
    void add_properties();
    // A setting of the current machine's record, read and written as a
    // D-Bus value; `store` checks and stores a value.
    void add_setting(const QString &name, const QString &type,
                     std::function<QVariant(Machine &)> read,
                     std::function<void(Machine &, const QVariant &)> store);

    Machine &current();
    QString machine_name(const Machine &machine);
    void require_editor_free(Machine &machine);
    void require_settings_free(Machine &machine);

    void abort(Machine &machine);
    void save(Machine &machine);
    void close(DBusCall &call);
    void send_next_line();

    Engine &engine_;
    AutomationHost &host_;
    EventObjects &events_;
    DBusInterfaceTable table_;
    std::deque<QueuedLine> lines_;
    bool line_going_ = false;
};

} // namespace dnc
