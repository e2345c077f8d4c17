/*
 * Talks to the back-plot program over D-Bus without blocking. Each request goes through get, set
 * or call into send_call, which shows any error through report and then runs the caller's failed
 * callback. Loading and sending are short chains of such requests. A DNC run starts with StartDNC
 * and waits for the machine's start signal, then repeats a chain for each line: EndReached,
 * CurrentLine, the line out on the machine's worker, and NextLine. It ends with the trailer. The
 * run lives in run_, and each callback compares the run id it captured, so answers for an ended
 * run do nothing.
 */
#include "automation/back_plot_bridge.h"

#include "automation/automation_names.h"
#include "automation/bus_queries.h"
#include "automation/editor_text.h"
#include "engine/engine.h"
#include "engine/frame_actions.h"
#include "engine/machine.h"
#include "engine/program_file.h"
#include "engine/send_engine.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QTimer>

namespace dnc
{

namespace
{

const QString kNotInstalled =
    QStringLiteral("This Feature Requires Veltrik Editor to be Installed");
const QString kUnableToLink = QStringLiteral("Unable to Link to Veltrik");
const QString kPropertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");

// The machine's worker is still busy with the output before (a stop that
// has not reported yet): the line waits this long before it tries again.
constexpr int kOutputRetryMs = 20;

// These errors mean the service cannot be reached at all, and they read as the program not being
// installed. NameHasNoOwner is matched by its error name.
bool is_not_there(const QDBusError &error)
{
    switch (error.type()) {
    case QDBusError::ServiceUnknown:
    case QDBusError::NoServer:
    case QDBusError::Disconnected:
    case QDBusError::NoReply:
        return true;
    default:
        return error.name() == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner");
    }
}

} // namespace

// One DNC run. The id tells its callbacks apart from those of earlier runs. linked and signalled
// are the two events the loop waits for, looping keeps the loop from starting twice, and
// control_kind picks which subprogram lines are skipped.
struct BackPlotBridge::Run {
    QPointer<Machine> machine;
    quint64 id = 0;
    bool linked = false;    // StartDNC answered
    bool signalled = false; // the machine's start signal came
    bool looping = false;
    int control_kind = 0;
};

BackPlotBridge::BackPlotBridge(Engine &engine, QDBusConnection connection, QObject *parent)
    : QObject(parent), engine_(engine), connection_(std::move(connection))
{
}

BackPlotBridge::~BackPlotBridge() = default;

// ---------------------------------------------------------------- Veltrik calls

void BackPlotBridge::message(const QString &text)
{
    engine_.show_message(text, QString(), MessageOk);
}

// There are three cases: the service is not there, it is there without the expected object or
// interface, or some other error, shown by its message (or by its name when the message is empty).
void BackPlotBridge::report(const QDBusError &error)
{
    if (is_not_there(error))
        message(kNotInstalled);
    else if (error.type() == QDBusError::UnknownObject ||
             error.type() == QDBusError::UnknownInterface)
        message(kUnableToLink);
    else
        message(QStringLiteral("Veltrik: ") +
                (error.message().isEmpty() ? error.name() : error.message()));
}

void BackPlotBridge::with_veltrik(const QPointer<Machine> &machine, std::function<void()> then)
{
    if (!connection_.isConnected()) {
        message(kNotInstalled);
        return;
    }
    ask_name_has_owner(connection_, kVeltrikService, this,
                       [this, machine, then = std::move(then)](bool owned, const QString &) {
                           // The answer comes later, and a machine destroyed or closing meanwhile
                           // ends the chain silently.
                           if (!machine || machine->closing())
                               return;
                           // A failed question also arrives here as not owned.
                           if (!owned) {
                               message(kNotInstalled);
                               return;
                           }
                           then();
                       });
}

void BackPlotBridge::send_call(const QDBusMessage &call, Then then, std::function<void()> failed)
{
    // The watcher is a child of this bridge and is deleted after its answer; if the bridge goes
    // first, the callback never runs.
    auto *watcher = new QDBusPendingCallWatcher(connection_.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, watcher, then = std::move(then), failed = std::move(failed)] {
                watcher->deleteLater();
                if (watcher->isError()) {
                    report(watcher->error());
                    if (failed)
                        failed();
                    return;
                }
                // Only the first reply argument is used. Properties.Get returns it wrapped in a
                // variant, which is unwrapped here; set and call pass it on, but their callers
                // ignore it.
                QVariant value = watcher->reply().arguments().value(0);
                if (value.canConvert<QDBusVariant>())
                    value = qvariant_cast<QDBusVariant>(value).variant();
                then(value);
            });
}

void BackPlotBridge::get(const QString &property, Then then, std::function<void()> failed)
{
    QDBusMessage call = QDBusMessage::createMethodCall(kVeltrikService, kVeltrikPath,
                                                       kPropertiesInterface, QStringLiteral("Get"));
    call << kVeltrikInterface << property;
    send_call(call, std::move(then), std::move(failed));
}

void BackPlotBridge::set(const QString &property, const QVariant &value, std::function<void()> then,
                         std::function<void()> failed)
{
    QDBusMessage call = QDBusMessage::createMethodCall(kVeltrikService, kVeltrikPath,
                                                       kPropertiesInterface, QStringLiteral("Set"));
    // Properties.Set takes the value as a variant, giving the signature (ssv).
    call << kVeltrikInterface << property << QVariant::fromValue(QDBusVariant(value));
    send_call(
        call, [then = std::move(then)](const QVariant &) { then(); }, std::move(failed));
}

void BackPlotBridge::call(const QString &method, const QVariantList &args,
                          std::function<void()> then, std::function<void()> failed)
{
    QDBusMessage call =
        QDBusMessage::createMethodCall(kVeltrikService, kVeltrikPath, kVeltrikInterface, method);
    call.setArguments(args);
    send_call(
        call, [then = std::move(then)](const QVariant &) { then(); }, std::move(failed));
}

// ---------------------------------------------------------------- load and send

void BackPlotBridge::load_from_veltrik(Machine &target)
{
    const QPointer<Machine> machine(&target);
    with_veltrik(machine, [this, machine] {
        get(QStringLiteral("ProgramText"), [this, machine](const QVariant &text) {
            if (!machine || machine->closing())
                return;
            Workspace &ws = machine->workspace();
            const int index = machine->index();
            // The editor's program is going out: it must not change under
            // the send.
            if (sending_now(*machine)) {
                message(QStringLiteral("Stop the transfer before loading from Veltrik"));
                return;
            }
            // The operator is asked about unsaved changes first, and cancelling leaves the editor
            // as it was.
            if (ws.check_if_file_saved(index) == AnswerCancel)
                return;
            ws.set_editor_text(index, split_editor_text(text.toString()));
            ws.highlight_line(index, 1);
            // The editor now matches the fetched program, so it counts as unmodified.
            machine->record().memo_modified = false;
            get(QStringLiteral("ProgramFileName"), [machine](const QVariant &name) {
                // This runs only when the second request succeeds. If it fails, the error is shown
                // and the text already loaded stays in the editor.
                if (!machine || machine->closing())
                    return;
                display_filename(*machine, name.toString());
                machine->note(QStringLiteral("Loaded from Veltrik"));
            });
        });
    });
}

void BackPlotBridge::send_to_veltrik(Machine &target)
{
    const QPointer<Machine> machine(&target);
    with_veltrik(machine, [this, machine] {
        const QString text = join_editor_text(machine->workspace().editor_lines(machine->index()));
        set(QStringLiteral("ProgramText"), text, [this, machine] {
            // The file name is set only after the text was accepted, and only while the machine is
            // still open. A failure of this second set is only shown.
            if (!machine || machine->closing())
                return;
            set(QStringLiteral("ProgramFileName"), machine->record().nc_filename, [] {});
        });
    });
}

// ---------------------------------------------------------------- DNC from Veltrik

void BackPlotBridge::dnc_from_veltrik(Machine &target)
{
    const QPointer<Machine> machine(&target);
    // One run at a time. The check is made again inside the callback, since another request may
    // arm a run while this one's bus question is pending.
    const auto already_running = [this] {
        if (!run_)
            return false;
        message(QStringLiteral("Veltrik DNC Is Already Running"));
        return true;
    };
    if (already_running())
        return;
    with_veltrik(machine, [this, machine, already_running] {
        if (already_running())
            return;
        Machine &m = *machine;
        MachineSettingsRecord &r = m.record();
        // Only plain text programs go out this way; other file types are refused before anything
        // on the machine changes.
        if (r.file_type != FileNormal) {
            message(QStringLiteral("Veltrik DNC sends text programs only"));
            return;
        }
        // As the frame's Send: whatever went out before ends, and the line
        // is prepared for the machine's handshake, with the wait for its
        // start signal when it is set.
        m.sender().stop_worker();
        m.port().purge(true, true);
        // run_armed and end_run both test this flag to decide whether the run still owns the
        // machine.
        m.dnc_from_veltrik = true;
        r.abort2 = false;
        r.is_first_line = true;
        disable_buttons(m);
        // Without the automatic DNC mode the port is opened here. If it cannot be opened, the
        // buttons come back and no run is armed.
        if (!r.auto_dnc_flag) {
            r.send_button_flag = true;
            if (!m.port().port_start()) {
                // The port start has said why.
                r.send_button_flag = false;
                enable_buttons(m);
                return;
            }
        }
        if (r.WaitForSignalChecked)
            m.sender().wait_for_remote_start();
        r.punching = true;
        if (r.WaitForSignalChecked)
            m.note(QStringLiteral("Veltrik DNC Waiting for Start"));

        // Ids count up across runs and start at 1, so a callback of an ended run never matches a
        // newer one.
        static quint64 runs = 0;
        run_ = std::make_unique<Run>();
        run_->machine = machine;
        run_->id = ++runs;
        const quint64 id = run_->id;
        const auto current = [this, id] { return run_ && run_->id == id; };
        // StartDNC takes one empty string. Its failure has already been shown by report, so the
        // run ends as noted and adds no "Send Cancelled".
        call(
            QStringLiteral("StartDNC"), {QString()},
            [this, current] {
                if (!current())
                    return;
                run_->linked = true;
                maybe_start_loop();
            },
            [this, current] {
                if (current())
                    end_run(true, true);
            });
    });
}

void BackPlotBridge::start_signal(Machine &machine)
{
    // This is called through the engine's hook. A signal for a machine that has no run only
    // restores its buttons.
    if (!run_ || run_->machine != &machine) {
        // Armed by nobody: the machine goes back to idle rather than
        // sending anything.
        enable_buttons(machine);
        return;
    }
    run_->signalled = true;
    maybe_start_loop();
}

bool BackPlotBridge::run_armed() const
{
    // A run goes on only while its machine exists, is not closing, still carries the back-plot
    // flag and has not been told to abort.
    if (!run_)
        return false;
    Machine *m = run_->machine;
    return m && !m->closing() && m->dnc_from_veltrik && !m->record().abort2;
}

void BackPlotBridge::maybe_start_loop()
{
    // A run that is no longer armed ends as cancelled, noting "Send Cancelled" only if the machine
    // still carries the flag.
    if (!run_armed()) {
        end_run(true, false);
        return;
    }
    // The loop needs StartDNC answered, and either the start signal or a machine no longer waiting
    // for XON or CTS. Both events call here, so whichever comes second starts the loop. For
    // example, StartDNC answers while the machine waits for XON, so this returns; the start signal
    // later sets signalled and gets through.
    if (!run_->linked || run_->looping)
        return;
    MachineSettingsRecord &r = run_->machine->record();
    if (!run_->signalled && (r.waiting_for_xon_to_punch || r.waiting_for_cts_to_punch))
        return;
    // The flag is set before the asynchronous requests, so a second call meanwhile does not start
    // another loop.
    run_->looping = true;
    r.abort2 = false;
    const quint64 id = run_->id;
    const auto current = [this, id] { return run_ && run_->id == id; };
    const auto failed = [this, current] {
        if (current())
            end_run(true, true);
    };
    get(
        QStringLiteral("ControlKind"),
        [this, current, failed](const QVariant &kind) {
            if (!current())
                return;
            // The control kind is read once per run. LinePosition is then set to 0 before the
            // first line is read.
            run_->control_kind = kind.toInt();
            set(
                QStringLiteral("LinePosition"), 0,
                [this, current] {
                    if (current())
                        line_step();
                },
                failed);
        },
        failed);
}

void BackPlotBridge::line_step()
{
    if (!run_armed()) {
        end_run(true, false);
        return;
    }
    const quint64 id = run_->id;
    const auto current = [this, id] { return run_ && run_->id == id; };
    const auto failed = [this, current] {
        if (current())
            end_run(true, true);
    };
    get(
        QStringLiteral("EndReached"),
        [this, current, failed](const QVariant &end) {
            if (!current())
                return;
            // The armed state is checked again after the answer, since a Stop may have come while
            // EndReached was pending.
            if (!run_armed()) {
                end_run(true, false);
                return;
            }
            // At the end nothing more is read; the trailer goes out instead.
            if (end.toBool()) {
                finish_run();
                return;
            }
            get(
                QStringLiteral("CurrentLine"),
                [this, current](const QVariant &value) {
                    if (!current())
                        return;
                    // A line end that came with the line is not part of it.
                    QString line = value.toString();
                    // For example, "N10 G01 X5\r\n" becomes "N10 G01 X5", and a line made only of
                    // line ends becomes empty.
                    while (line.endsWith(u'\r') || line.endsWith(u'\n'))
                        line.chop(1);
                    // Veltrik walks through the subprograms itself: their
                    // calls and returns are not for the machine.
                    const bool skip = run_->control_kind == 2
                                          ? line.contains(QLatin1String("CALL")) ||
                                                line.contains(QLatin1String("RTS"))
                                          : line.contains(QLatin1String("M99")) ||
                                                line.contains(QLatin1String("M98"));
                    // A skipped or empty line is not sent but still goes through NextLine, so the
                    // position keeps moving.
                    if (skip || line.isEmpty()) {
                        next_line();
                        return;
                    }
                    run_->machine->note(line);
                    send_line(line);
                },
                failed);
        },
        failed);
}

void BackPlotBridge::send_line(const QString &line)
{
    if (!run_armed()) {
        end_run(true, false);
        return;
    }
    Machine *m = run_->machine;
    const quint64 id = run_->id;
    // The line is written on the machine's worker, and the second callback receives the result.
    // run_output answers false while the worker is still busy with earlier output; the line is
    // then tried again after kOutputRetryMs, as long as the same run is current.
    const bool started = m->sender().run_output(
        [m, line] { return m->sender().punch_line_main(line); },
        [this, id, self = QPointer<BackPlotBridge>(this)](int result) {
            // self covers a bridge destroyed before the worker's result arrives.
            if (!self || !run_ || run_->id != id)
                return;
            // The machine is gone, so the run is dropped without touching it.
            if (result == SendEngine::kOutputMachineGone) {
                run_.reset();
                emit dnc_ended();
                return;
            }
            // noted is true only when the line had begun (the result is not kOutputNotRun) and the
            // machine's abort was set, because that is the case in which "Send Cancelled" was
            // already noted.
            if (result != 0) {
                // A line stopped on its way has said "Send Cancelled"; one
                // stopped before it began has said nothing.
                end_run(true, result != SendEngine::kOutputNotRun && run_->machine &&
                                  run_->machine->record().abort2);
                return;
            }
            next_line();
        });
    if (!started) {
        QTimer::singleShot(kOutputRetryMs, this, [this, id, line] {
            if (run_ && run_->id == id)
                send_line(line);
        });
    }
}

void BackPlotBridge::next_line()
{
    // NextLine's answer leads to the next line_step, so only one line of a run is in flight at a
    // time.
    const quint64 id = run_->id;
    call(
        QStringLiteral("NextLine"), {},
        [this, id] {
            if (run_ && run_->id == id)
                line_step();
        },
        [this, id] {
            if (run_ && run_->id == id)
                end_run(true, true);
        });
}

// The trailer goes out through the same worker path as the lines, with the same retry while the
// worker is busy.
void BackPlotBridge::finish_run()
{
    if (!run_armed()) {
        end_run(true, false);
        return;
    }
    Machine *m = run_->machine;
    const quint64 id = run_->id;
    const bool started =
        m->sender().run_output([m] { return m->sender().write_trailer(); },
                               [this, id, self = QPointer<BackPlotBridge>(this)](int result) {
                                   if (!self || !run_ || run_->id != id)
                                       return;
                                   if (result == SendEngine::kOutputMachineGone) {
                                       run_.reset();
                                       emit dnc_ended();
                                       return;
                                   }
                                   Machine *machine = run_->machine;
                                   // A Stop that comes during the trailer still ends the run as
                                   // cancelled.
                                   if (result != 0 || !run_armed()) {
                                       end_run(true, result != SendEngine::kOutputNotRun &&
                                                         machine && machine->record().abort2);
                                       return;
                                   }
                                   // On success the run is dropped first, then abort2 is cleared
                                   // and the machine reports that sending has finished.
                                   run_.reset();
                                   machine->record().abort2 = false;
                                   machine->sender().finished_sending();
                                   emit dnc_ended();
                               });
    if (!started) {
        QTimer::singleShot(kOutputRetryMs, this, [this, id] {
            if (run_ && run_->id == id)
                finish_run();
        });
    }
}

// With no run this does nothing. run_ is reset first, so every pending callback of this run finds
// it no longer current.
void BackPlotBridge::end_run(bool cancelled, bool noted)
{
    if (!run_)
        return;
    Machine *m = run_->machine;
    run_.reset();
    // A Stop, Reset, Send or Receive that cleared the machine's back-plot
    // flag has put the machine where it belongs already.
    if (m && !m->closing() && m->dnc_from_veltrik) {
        MachineSettingsRecord &r = m->record();
        r.punching = false;
        r.waiting_for_xon_to_punch = false;
        r.waiting_for_cts_to_punch = false;
        // With noted false, "Send Cancelled" is added here; noted true means the cause has already
        // been shown.
        if (cancelled && !noted)
            m->note(QStringLiteral("Send Cancelled"));
        enable_buttons(*m);
    }
    // This is emitted for every run that existed, whether or not the machine was put back here.
    emit dnc_ended();
}

} // namespace dnc
