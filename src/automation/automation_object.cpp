/*
 * Serves the automation interface as a D-Bus virtual object. The constructor fills table_ with
 * methods and properties, and handleMessage and introspect both go through that table. Each member
 * acts on the engine's current machine and asks the AutomationHost for what only the front-end
 * holds. SendLine calls wait in lines_ and go out one at a time, each answered when its output
 * ends. Property setters made with add_setting refuse while the machine sends.
 */
#include "automation/automation_object.h"

#include "automation/automation_host.h"
#include "automation/automation_names.h"
#include "automation/editor_text.h"
#include "automation/event_objects.h"
#include "comm/port_session.h"
#include "comm/tape_code.h"
#include "config/path_rules.h"
#include "engine/engine.h"
#include "engine/frame_actions.h"
#include "engine/machine.h"
#include "engine/program_file.h"
#include "engine/send_engine.h"

#include <QDBusObjectPath>
#include <algorithm>
#include <limits>

namespace dnc
{

namespace
{

// Property values arrive as QVariant. Converting with toString lets any type QVariant can turn
// into text be accepted.
QString text_of(const QVariant &value)
{
    return value.toString();
}

// Reads the value with toInt (text that is not a number gives 0) and keeps it only inside [low,
// high]. With no upper bound (int max) the message names only the minimum. For example, BaudRate 0
// gives "BaudRate must be at least 1, not 0", and StopBits 3 gives "StopBits must be from 1 to 2,
// not 3".
int number_in(const QVariant &value, const QString &name, int low, int high)
{
    const int n = value.toInt();
    if (n >= low && n <= high)
        return n;
    if (high == std::numeric_limits<int>::max())
        fail(QStringLiteral("%1 must be at least %2, not %3").arg(name).arg(low).arg(n));
    fail(QStringLiteral("%1 must be from %2 to %3, not %4").arg(name).arg(low).arg(high).arg(n));
}

// The output translation table counts as loaded once any of its bytes is non-zero.
bool tables_loaded(const MachineSettingsRecord &r)
{
    return std::any_of(r.trans_chars_out.begin(), r.trans_chars_out.end(),
                       [](std::uint8_t b) { return b != 0; });
}

} // namespace

// Methods are registered before properties, all under the one interface name given to table_.
AutomationObject::AutomationObject(Engine &engine, AutomationHost &host, EventObjects &events,
                                   QObject *parent)
    : QDBusVirtualObject(parent), engine_(engine), host_(host), events_(events),
      table_(kAutomationInterface)
{
    add_methods();
    add_properties();
}

// Lines still waiting in lines_ get a failure reply so their callers are not left without an
// answer. A line already going is answered by its completion callback.
AutomationObject::~AutomationObject()
{
    for (QueuedLine &queued : lines_)
        queued.reply->fail(QStringLiteral("The server stopped before the line was sent"));
}

// The same introspection XML comes from the table whatever the path.
QString AutomationObject::introspect(const QString &) const
{
    return table_.introspection();
}

// The table decides whether it handles the message and sends the reply or error.
bool AutomationObject::handleMessage(const QDBusMessage &message, const QDBusConnection &connection)
{
    return table_.handle(message, connection);
}

// ---------------------------------------------------------------- helpers

Machine &AutomationObject::current()
{
    // A machine that is being closed counts as no machine.
    Machine *machine = engine_.find_machine(engine_.current_machine());
    if (!machine || machine->closing())
        fail(QStringLiteral("No machine is selected"));
    return *machine;
}

QString AutomationObject::machine_name(const Machine &machine)
{
    // Uses the drop-down entry at the machine's index. A missing or empty entry falls back to a
    // 1-based number: index 2 gives "Machine 3".
    const QString name = host_.machine_names().value(machine.index());
    return name.isEmpty() ? QStringLiteral("Machine %1").arg(machine.index() + 1) : name;
}

void AutomationObject::require_editor_free(Machine &machine)
{
    // Same test as require_settings_free; only the message differs.
    if (sending_now(machine))
        fail(QStringLiteral("%1 is sending a program: its editor cannot change until the send "
                            "ends")
                 .arg(machine_name(machine)));
}

void AutomationObject::require_settings_free(Machine &machine)
{
    if (sending_now(machine))
        fail(QStringLiteral("%1 is sending a program: its settings cannot change until the send "
                            "ends")
                 .arg(machine_name(machine)));
}

// ---------------------------------------------------------------- methods

void AutomationObject::add_methods()
{
    // Registers one method. A method with an output names its single out argument "Value", and the
    // run function is wrapped so everything it starts is recorded with the automation origin.
    const auto method = [this](const QString &name, const QString &in, const QStringList &in_names,
                               const QString &out, std::function<QVariantList(DBusCall &)> run) {
        // Whatever a call starts or stops is on record as automation's.
        auto as_automation = [run = std::move(run)](DBusCall &call) {
            const OriginScope automation(TransferOrigin{TransferOrigin::Automation, {}});
            return run(call);
        };
        table_.add_method({name, in, in_names, out,
                           out.isEmpty() ? QStringList() : QStringList{QStringLiteral("Value")},
                           std::move(as_automation)});
    };
    // A method without arguments or result that replies with an empty message.
    const auto action = [&method](const QString &name, std::function<void(DBusCall &)> run) {
        method(name, {}, {}, {}, [run = std::move(run)](DBusCall &call) {
            run(call);
            return QVariantList();
        });
    };

    // The editor file replaces the current machine's editor, so a running send must not be holding
    // the editor.
    method(QStringLiteral("LoadFile"), QStringLiteral("s"), {QStringLiteral("FileName")}, {},
           [this](DBusCall &call) {
               Machine &m = current();
               require_editor_free(m);
               // A missing file is noted on the machine; the call succeeds.
               load_editor_file(m, call.arguments().value(0).toString());
               return QVariantList();
           });
    // Writes the editor's lines as they are. The editor is only read, so a send does not block
    // this. memo_modified and the shown file name stay unchanged.
    method(QStringLiteral("SaveFile"), QStringLiteral("s"), {QStringLiteral("FileName")}, {},
           [this](DBusCall &call) {
               Machine &m = current();
               const QString path = call.arguments().value(0).toString();
               if (path.isEmpty())
                   fail(QStringLiteral("SaveFile needs a file name"));
               QString error;
               if (!write_program_file(
                       path, join_program_lines(m.workspace().editor_lines(m.index())), &error))
                   fail(QStringLiteral("Cannot write %1: %2").arg(path, error));
               return QVariantList();
           });
    action(QStringLiteral("Send"), [this](DBusCall &) { frame_send(current()); });
    action(QStringLiteral("Receive"), [this](DBusCall &) { current().receive_action(); });
    action(QStringLiteral("Abort"), [this](DBusCall &) { abort(current()); });
    action(QStringLiteral("Renumber"), [this](DBusCall &) {
        require_editor_free(current());
        host_.renumber();
    });
    action(QStringLiteral("Clear"), [this](DBusCall &) {
        Machine &m = current();
        require_editor_free(m);
        m.workspace().clear_editor(m.index());
        m.record().memo_modified = false;
        display_filename(m, QString());
    });
    // close takes the reply itself, so the call is answered before the program stops.
    action(QStringLiteral("Close"), [this](DBusCall &call) { close(call); });
    action(QStringLiteral("Save"), [this](DBusCall &) { save(current()); });
    method(QStringLiteral("Note"), QStringLiteral("s"), {QStringLiteral("S")}, {},
           [this](DBusCall &call) {
               current().note(call.arguments().value(0).toString());
               return QVariantList();
           });
    // The reply is taken out of the call, so the caller waits until the line's output ends. The
    // queued line remembers its machine, because the current machine may change before the line
    // goes.
    method(QStringLiteral("SendLine"), QStringLiteral("s"), {QStringLiteral("S")},
           QStringLiteral("s"), [this](DBusCall &call) {
               Machine &m = current();
               lines_.push_back({&m, call.arguments().value(0).toString(), call.take_reply()});
               send_next_line();
               return QVariantList();
           });
    method(QStringLiteral("GetNumberOfLines"), {}, {}, QStringLiteral("i"), [this](DBusCall &) {
        Machine &m = current();
        return QVariantList{m.workspace().editor_line_count(m.index())};
    });
    method(QStringLiteral("GetWindowHandle"), {}, {}, QStringLiteral("x"),
           [this](DBusCall &) { return QVariantList{QVariant::fromValue(host_.window_handle())}; });
    action(QStringLiteral("FinishedSending"),
           [this](DBusCall &) { current().sender().finished_sending(); });
    method(QStringLiteral("GetLine"), QStringLiteral("i"), {QStringLiteral("Index")},
           QStringLiteral("s"), [this](DBusCall &call) {
               Machine &m = current();
               Workspace &ws = m.workspace();
               // Below 1 reads the first line; beyond the last gives "".
               const int index = std::max(call.arguments().value(0).toInt(), 1);
               if (index > ws.editor_line_count(m.index()))
                   return QVariantList{QString()};
               return QVariantList{ws.editor_line(m.index(), index)};
           });
    // Unlike GetLine, the index must name an existing 1-based line: Index 6 on a 5-line editor
    // fails. The change marks the editor as modified.
    method(QStringLiteral("SetLine"), QStringLiteral("is"),
           {QStringLiteral("Index"), QStringLiteral("Value")}, {}, [this](DBusCall &call) {
               Machine &m = current();
               require_editor_free(m);
               Workspace &ws = m.workspace();
               const int index = call.arguments().value(0).toInt();
               const QString text = call.arguments().value(1).toString();
               const int count = ws.editor_line_count(m.index());
               if (index < 1 || index > count)
                   fail(QStringLiteral("Line %1 is not in the editor of %2, which has %3 lines")
                            .arg(index)
                            .arg(machine_name(m))
                            .arg(count));
               if (text.contains(u'\r') || text.contains(u'\n'))
                   fail(QStringLiteral("One line cannot hold a line break"));
               ws.replace_editor_line(m.index(), index, text);
               m.record().memo_modified = true;
               return QVariantList();
           });
    // events_ creates an event object tied to the calling bus client and returns its object path.
    method(QStringLiteral("CreateEventObject"), {}, {}, QStringLiteral("o"),
           [this](DBusCall &call) {
               return QVariantList{
                   QVariant::fromValue(QDBusObjectPath(events_.create(call.caller())))};
           });
}

// The steps run in order: cancel the send, set abort2, close the port, set clear_button_flag,
// start the port again, then re-enable the buttons.
void AutomationObject::abort(Machine &m)
{
    MachineSettingsRecord &r = m.record();
    // A running send ends after its current character with "Send
    // Cancelled"; one that waits for the machine's signal ends now. Its
    // worker is told to stop as well, so the send cannot go on after the
    // flags are cleared below.
    frame_cancel_send(m);
    r.abort2 = true;
    m.port().close_port();
    r.clear_button_flag = true;
    m.port().port_start();
    enable_buttons(m);
    // An auto-serve machine goes back to waiting for its control's next
    // request, as after the frame's Stop, instead of being left deaf.
    if (r.auto_dnc_flag) {
        r.auto_receive_flag = false;
        m.receive_action();
    }
}

// An editor with no lines, or with one empty line, returns successfully without saving and without
// asking the host.
void AutomationObject::save(Machine &m)
{
    Workspace &ws = m.workspace();
    const int lines = ws.editor_line_count(m.index());
    if (lines == 0 || (lines == 1 && ws.editor_line(m.index(), 1).isEmpty()))
        return;
    // The frame's Save ends a send's hold on the editor; a running send
    // must not be ended that way.
    require_editor_free(m);
    QString error;
    if (!host_.save(m.index(), &error))
        fail(error);
}

// The reply is sent first. The blocking Ping then waits up to 2000 ms for the bus before the host
// is asked to close, and the close goes ahead whether or not the Ping answers.
void AutomationObject::close(DBusCall &call)
{
    std::shared_ptr<PendingReply> reply = call.take_reply();
    reply->reply();
    // The reply goes out before anything stops: a round trip to the bus
    // after it returns only once the bus has everything sent before it.
    QDBusConnection connection = call.connection();
    connection.call(QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                                   QStringLiteral("/org/freedesktop/DBus"),
                                                   QStringLiteral("org.freedesktop.DBus.Peer"),
                                                   QStringLiteral("Ping")),
                    QDBus::Block, 2000);
    host_.close();
}

// ---------------------------------------------------------------- SendLine

void AutomationObject::send_next_line()
{
    // Only one line is in flight at a time; line_going_ holds that state. Lines that cannot go are
    // answered with an error, and the loop moves on to the next one.
    while (!line_going_ && !lines_.empty()) {
        QueuedLine queued = std::move(lines_.front());
        lines_.pop_front();
        Machine *m = queued.machine;
        // The machine was stored when the line was queued, so it is checked again here.
        if (!m || m->closing()) {
            queued.reply->fail(QStringLiteral("The machine was removed before the line was sent"));
            continue;
        }
        MachineSettingsRecord &r = m->record();
        if (sending_now(*m)) {
            queued.reply->fail(QStringLiteral("%1 is sending a program: the line was not sent")
                                   .arg(machine_name(*m)));
            continue;
        }
        if (!m->port().is_open()) {
            queued.reply->fail(QStringLiteral("%1 Not Connected: the line was not sent")
                                   .arg(m->port().port_name()));
            continue;
        }
        // No transfer runs, so a set abort2 is what the last stop, or the
        // ports' opening at start, left behind; it must not cancel this
        // line.
        r.abort2 = false;
        line_going_ = true;
        const QString line = queued.line;
        std::shared_ptr<PendingReply> reply = queued.reply;
        // run_output takes the work, punch_line_main on this machine, and a callback that receives
        // its result code. A false return means the output did not start.
        const bool started = m->sender().run_output(
            [m, line] { return m->sender().punch_line_main(line); },
            [self = QPointer<AutomationObject>(this), reply](int result) {
                // Whatever became of the line, its Value is empty; a cancel
                // was noted on the machine.
                if (result == SendEngine::kOutputMachineGone)
                    reply->fail(QStringLiteral("The machine was removed before the line was sent"));
                else
                    reply->reply({QString()});
                if (!self)
                    return;
                self->line_going_ = false;
                // Not from inside a machine's removal: the next line looks
                // at machines that may be going.
                QMetaObject::invokeMethod(
                    self, [self] { self->send_next_line(); }, Qt::QueuedConnection);
            });
        // The busy line is failed and line_going_ is cleared, so the loop tries the next queued
        // line.
        if (!started) {
            line_going_ = false;
            reply->fail(QStringLiteral("%1 is busy: the line was not sent").arg(machine_name(*m)));
        }
    }
}

// ---------------------------------------------------------------- properties

void AutomationObject::add_setting(const QString &name, const QString &type,
                                   std::function<QVariant(Machine &)> read,
                                   std::function<void(Machine &, const QVariant &)> store)
{
    table_.add_property({name, type, [this, read = std::move(read)] { return read(current()); },
                         [this, store = std::move(store)](const QVariant &value) {
                             Machine &m = current();
                             require_settings_free(m);
                             store(m, value);
                         }});
}

void AutomationObject::add_properties()
{
    // One string field of the settings record, selected through a pointer to member, read and
    // written unchanged.
    const auto text_setting = [this](const QString &name, QString MachineSettingsRecord::*field) {
        add_setting(
            name, QStringLiteral("s"), [field](Machine &m) { return QVariant(m.record().*field); },
            [field](Machine &m, const QVariant &v) { m.record().*field = text_of(v); });
    };
    // One int field, written only inside [low, high] through number_in.
    const auto number_setting = [this](const QString &name, int MachineSettingsRecord::*field,
                                       int low, int high) {
        add_setting(
            name, QStringLiteral("i"), [field](Machine &m) { return QVariant(m.record().*field); },
            [field, name, low, high](Machine &m, const QVariant &v) {
                m.record().*field = number_in(v, name, low, high);
            });
    };

    text_setting(QStringLiteral("CommentChar"), &MachineSettingsRecord::StartCommentChar);
    // Matches the drop-down entries without regard to case; the first match is selected. "LATHE"
    // selects "Lathe".
    table_.add_property({QStringLiteral("CurrentMachine"), QStringLiteral("s"),
                         [this] { return QVariant(host_.current_machine_name()); },
                         [this](const QVariant &v) {
                             // A name that is not in the list changes nothing.
                             const QStringList names = host_.machine_names();
                             for (qsizetype i = 0; i < names.size(); ++i) {
                                 if (names.at(i).compare(text_of(v), Qt::CaseInsensitive) == 0) {
                                     host_.change_machine(int(i));
                                     return;
                                 }
                             }
                         }});
    // The entries travel as one editor-style text and are split back into a list on write. The
    // host may refuse with a reason.
    table_.add_property({QStringLiteral("Machines"), QStringLiteral("s"),
                         [this] { return QVariant(join_editor_text(host_.machine_names())); },
                         [this](const QVariant &v) {
                             QString error;
                             if (!host_.set_machine_names(split_editor_text(text_of(v)), &error))
                                 fail(error);
                         }});
    // Replaces the whole editor at once and marks it modified. Unlike SetLine, the text may hold
    // line breaks.
    table_.add_property(
        {QStringLiteral("EditorText"), QStringLiteral("s"),
         [this] {
             Machine &m = current();
             return QVariant(join_editor_text(m.workspace().editor_lines(m.index())));
         },
         [this](const QVariant &v) {
             Machine &m = current();
             require_editor_free(m);
             m.workspace().set_editor_text(m.index(), split_editor_text(text_of(v)));
             m.record().memo_modified = true;
         }});
    // Stored without a range check, as is StartBlock.
    add_setting(
        QStringLiteral("BlockIncrement"), QStringLiteral("i"),
        [](Machine &m) { return QVariant(m.record().RenumberIncrement); },
        [](Machine &m, const QVariant &v) { m.record().RenumberIncrement = v.toInt(); });
    add_setting(
        QStringLiteral("StartBlock"), QStringLiteral("i"),
        [](Machine &m) { return QVariant(m.record().RenumberStart); },
        [](Machine &m, const QVariant &v) { m.record().RenumberStart = v.toInt(); });
    // Surrounding spaces are cut off before the folder is normalized; the same holds for
    // DefaultReadDir.
    add_setting(
        QStringLiteral("DefaultSaveDir"), QStringLiteral("s"),
        [](Machine &m) { return QVariant(m.record().DefaultSaveDirectory); },
        [](Machine &m, const QVariant &v) {
            m.record().DefaultSaveDirectory = normalize_folder(text_of(v).trimmed());
        });
    add_setting(
        QStringLiteral("DefaultReadDir"), QStringLiteral("s"),
        [](Machine &m) { return QVariant(m.record().DefaultReadDirectory); },
        [](Machine &m, const QVariant &v) {
            m.record().DefaultReadDirectory = normalize_folder(text_of(v).trimmed());
        });
    // Writes the status line with the machine's current status colour.
    table_.add_property({QStringLiteral("Status"), QStringLiteral("s"),
                         [this] { return QVariant(host_.status_text(current().index())); },
                         [this](const QVariant &v) {
                             // The text as given, without the file-type prefix of a note.
                             Machine &m = current();
                             m.workspace().note(m.index(), text_of(v), m.status_colour());
                         }});
    // The port number must be from 1 to 255.
    number_setting(QStringLiteral("CommPort"), &MachineSettingsRecord::comm_port, 1, 255);
    number_setting(QStringLiteral("StopBits"), &MachineSettingsRecord::comm_stop_bits, 1, 2);
    // Stored as a number but exchanged as decimal text. " 2 " stores 2 (LF); "4" or "x" are
    // refused.
    add_setting(
        QStringLiteral("EndofLine"), QStringLiteral("s"),
        [](Machine &m) { return QVariant(QString::number(m.record().EOB_type)); },
        [](Machine &m, const QVariant &v) {
            bool ok = false;
            const int eob = text_of(v).trimmed().toInt(&ok);
            // 0 CR LF, 1 LF CR CR, 2 LF, 3 CR; any other value would send
            // the lines without an end of block.
            if (!ok || eob < EobCrLf || eob > EobCr)
                fail(QStringLiteral("EndofLine must be 0 (CR LF), 1 (LF CR CR), 2 (LF) or 3 (CR), "
                                    "not \"%1\"")
                         .arg(text_of(v)));
            m.record().EOB_type = eob;
        });
    // Only the first character is stored, so "Even" stores 'E'. An empty string leaves the parity
    // unchanged, and a null parity reads back as "".
    add_setting(
        QStringLiteral("Parity"), QStringLiteral("s"),
        [](Machine &m) {
            const QChar parity = m.record().comm_parity;
            return QVariant(parity.isNull() ? QString() : QString(parity));
        },
        [](Machine &m, const QVariant &v) {
            const QString text = text_of(v);
            if (!text.isEmpty())
                m.record().comm_parity = text.at(0);
        });
    // The handshake is read by the line's threads too, hence not a plain int.
    add_setting(
        QStringLiteral("Handshake"), QStringLiteral("i"),
        [](Machine &m) { return QVariant(m.record().comm_handshake.load()); },
        [](Machine &m, const QVariant &v) {
            m.record().comm_handshake =
                number_in(v, QStringLiteral("Handshake"), HandshakeXonXoff, HandshakeMode6);
        });
    add_setting(
        QStringLiteral("SkipComments"), QStringLiteral("b"),
        [](Machine &m) { return QVariant(m.record().StripComments); },
        [](Machine &m, const QVariant &v) { m.record().StripComments = v.toBool(); });
    number_setting(QStringLiteral("DataBits"), &MachineSettingsRecord::comm_data_bits, 7, 8);
    // Choosing Other with no table loaded loads the machine's translation file first. If no file
    // is named, or it is not found, the format stays as it was.
    add_setting(
        QStringLiteral("Format"), QStringLiteral("i"),
        [](Machine &m) { return QVariant(m.record().punch_format); },
        [](Machine &m, const QVariant &v) {
            MachineSettingsRecord &r = m.record();
            const int format = number_in(v, QStringLiteral("Format"), PunchAscii, PunchIso);
            // "Other" translates every character through the machine's
            // translation file: without one every byte would go out as NUL.
            if (format == PunchOther && !tables_loaded(r)) {
                if (r.CharTransFile.isEmpty())
                    fail(QStringLiteral("\"Other\" format requires translation file"));
                const TranslationLoad load = load_translation_file(r, r.CharTransFile);
                if (!load.file_found)
                    fail(
                        QStringLiteral("Cannot read the translation file %1").arg(r.CharTransFile));
            }
            r.punch_format = format;
        });
    // At least 1, with no upper bound.
    number_setting(QStringLiteral("BaudRate"), &MachineSettingsRecord::comm_baud_rate, 1,
                   std::numeric_limits<int>::max());
    text_setting(QStringLiteral("AutoSaveString"), &MachineSettingsRecord::AutoSaveCommand);
    text_setting(QStringLiteral("ResetString"), &MachineSettingsRecord::ResetCommand);
    text_setting(QStringLiteral("SaveFileString"), &MachineSettingsRecord::SaveCommand);
    text_setting(QStringLiteral("GetFileString"), &MachineSettingsRecord::GetCommand);
    text_setting(QStringLiteral("ListFilesString"), &MachineSettingsRecord::ListCommand);
    text_setting(QStringLiteral("RestartString"), &MachineSettingsRecord::RestartCommand);
    text_setting(QStringLiteral("CompareFileString"), &MachineSettingsRecord::CompareCommand);
    const auto switch_setting = [this](const QString &name, bool MachineSettingsRecord::*field) {
        add_setting(
            name, QStringLiteral("b"), [field](Machine &m) { return QVariant(m.record().*field); },
            [field](Machine &m, const QVariant &v) { m.record().*field = v.toBool(); });
    };
    switch_setting(QStringLiteral("RequestSubfolders"), &MachineSettingsRecord::RequestSubfolders);
    number_setting(QStringLiteral("RequestMaxFiles"), &MachineSettingsRecord::RequestMaxFiles, 1,
                   10000);
    switch_setting(QStringLiteral("SaveReply"), &MachineSettingsRecord::SaveReply);
    text_setting(QStringLiteral("SendCharAfter"), &MachineSettingsRecord::AfterString);
    text_setting(QStringLiteral("SendCharBefore"), &MachineSettingsRecord::BeforeString);
    // The extension is normalized before it is stored.
    add_setting(
        QStringLiteral("DefaultFileExt"), QStringLiteral("s"),
        [](Machine &m) { return QVariant(m.record().DefaultExtension); },
        [](Machine &m, const QVariant &v) {
            m.record().DefaultExtension = normalize_extension(text_of(v));
        });
    // Zero turns off the delay between characters; there is no upper bound.
    number_setting(QStringLiteral("CharDelay"), &MachineSettingsRecord::punch_wait, 0,
                   std::numeric_limits<int>::max());
    // Kept out of add_setting, so it can be set even while the machine sends; it changes the shown
    // file name.
    table_.add_property({QStringLiteral("FileName"), QStringLiteral("s"),
                         [this] { return QVariant(current().record().nc_filename); },
                         [this](const QVariant &v) { display_filename(current(), text_of(v)); }});
    // Read-only: no setter is given. The host reports "" unless exactly one file is selected.
    table_.add_property({QStringLiteral("SelectedFilename"),
                         QStringLiteral("s"),
                         [this] { return QVariant(host_.selected_filename()); },
                         {}});
}

} // namespace dnc
