#include "engine/machine.h"

#include "comm/tape_code.h"
#include "engine/binary_transfer.h"
#include "engine/engine.h"
#include "engine/frame_actions.h"
#include "engine/send_engine.h"

#include <QThread>

namespace dnc
{

namespace
{

constexpr std::uint8_t kDc1 = 17;
constexpr std::uint8_t kDc3 = 19;

} // namespace

namespace
{

// Retries after a lost device server: 1 s, then twice as long each time,
// at most every 30 s.
constexpr int kFirstReconnectMs = 1000;
constexpr int kLastReconnectMs = 30000;

} // namespace

Machine::Machine(Engine &engine, int index)
    : engine_(engine), index_(index), record_(std::make_unique<MachineSettingsRecord>())
{
    port_ = std::make_unique<PortSession>(index, *record_, *this);
    port_->set_port_map(engine.port_map());
    sender_ = std::make_unique<SendEngine>(*this);
    binary_ = std::make_unique<BinaryTransfer>(*this);

    struct TimerSetup {
        QTimer *timer;
        MachineTimer which;
        int interval_ms;
    };
    for (const TimerSetup &t : {TimerSetup{&finish_timer_, MachineTimer::Finish, 1},
                                TimerSetup{&idle_timer_, MachineTimer::Idle, 2000},
                                TimerSetup{&repeat_timer_, MachineTimer::Repeat, 10},
                                TimerSetup{&hw_flow_timer_, MachineTimer::HwFlow, 250},
                                TimerSetup{&reconnect_timer_, MachineTimer::Reconnect,
                                           kFirstReconnectMs}}) {
        t.timer->setSingleShot(true);
        t.timer->setInterval(t.interval_ms);
        connect(t.timer, &QTimer::timeout, this, [this, which = t.which] { timer_fired(which); });
    }
    reset_run_flags(*this);
}

Machine::~Machine()
{
    // From here on, work queued for the UI thread and the frame timers do
    // nothing for this machine: ending the port's event thread below serves
    // the UI thread's events meanwhile, and they must not reach a machine
    // that is half gone.
    closing_ = true;
    if (engine_.hooks().machine_closing)
        engine_.hooks().machine_closing(*this);
    for (QTimer *t :
         {&finish_timer_, &idle_timer_, &repeat_timer_, &hw_flow_timer_, &reconnect_timer_})
        t->stop();
    record_->abort2 = true;
    record_->exit_loops_flag = true;
    // The worker writes to the port and the port's event thread calls the
    // sender and the receive side: the worker ends first, then the port's
    // line (its event thread with it, while port, sender and binary
    // transfer are still whole), then the port and the rest.
    sender_->stop_worker();
    sender_->wait_for_worker();
    binary_->shut_down();
    port_->shut_down();
    port_.reset();
    binary_.reset();
    sender_.reset();
}

Workspace &Machine::workspace()
{
    return engine_.workspace();
}

QString Machine::note_text(const QString &text) const
{
    switch (record_->file_type) {
    case FileBinary:
        return QStringLiteral("Binary-") + text;
    case FileMazatrol:
    case FileMazatrolT1:
        return QStringLiteral("Mazatrol-") + text;
    default:
        return text;
    }
}

void Machine::mark_transfer_end()
{
    last_transfer_end_ = QDateTime::currentMSecsSinceEpoch();
}

QDateTime Machine::last_transfer_end() const
{
    const qint64 ms = last_transfer_end_;
    return ms ? QDateTime::fromMSecsSinceEpoch(ms) : QDateTime();
}

NoteColour Machine::status_colour() const
{
    switch (record_->file_type) {
    case FileBinary:
        return NoteColour::Binary;
    case FileMazatrol:
    case FileMazatrolT1:
        return NoteColour::Mazatrol;
    default:
        return record_->auto_dnc_flag ? NoteColour::AutoServe : NoteColour::Normal;
    }
}

bool Machine::on_ui_thread() const
{
    return QThread::currentThread() == thread();
}

void Machine::run_on_ui(std::function<void()> work)
{
    if (on_ui_thread()) {
        work();
        return;
    }
    QMetaObject::invokeMethod(
        this,
        [this, work = std::move(work)] {
            if (!closing_)
                work();
        },
        Qt::QueuedConnection);
}

void Machine::run_on_ui_blocking(const std::function<void()> &work)
{
    if (on_ui_thread()) {
        work();
        return;
    }
    QMetaObject::invokeMethod(
        this,
        [this, &work] {
            if (!closing_)
                work();
        },
        Qt::BlockingQueuedConnection);
}

QTimer &Machine::timer(MachineTimer which)
{
    switch (which) {
    case MachineTimer::Finish:
        return finish_timer_;
    case MachineTimer::Idle:
        return idle_timer_;
    case MachineTimer::Repeat:
        return repeat_timer_;
    case MachineTimer::Reconnect:
        return reconnect_timer_;
    case MachineTimer::HwFlow:
        break;
    }
    return hw_flow_timer_;
}

void Machine::start_timer(MachineTimer which, int interval_ms)
{
    run_on_ui([this, which, interval_ms] {
        QTimer &t = timer(which);
        if (interval_ms >= 0)
            t.setInterval(interval_ms);
        t.start();
    });
}

void Machine::stop_timer(MachineTimer which)
{
    run_on_ui([this, which] { timer(which).stop(); });
}

bool Machine::timer_active(MachineTimer which) const
{
    return const_cast<Machine *>(this)->timer(which).isActive();
}

void Machine::timer_fired(MachineTimer which)
{
    if (closing_)
        return;
    const EngineHooks &hooks = engine_.hooks();
    switch (which) {
    case MachineTimer::Finish:
        if (hooks.finish_timer)
            hooks.finish_timer(*this);
        break;
    case MachineTimer::Idle:
        if (hooks.idle_timer)
            hooks.idle_timer(*this);
        break;
    case MachineTimer::Repeat:
        repeat_timer_fired(*this);
        break;
    case MachineTimer::HwFlow:
        sender_->hw_flow_timer_fired();
        break;
    case MachineTimer::Reconnect:
        reconnect();
        break;
    }
}

void Machine::device_server_lost()
{
    // A device server comes back by itself (power restored, cable plugged
    // in again): the machine is served again without a restart. (A local
    // device that went away waits for the operator.)
    run_on_ui([this] {
        reconnect_timer_.setInterval(kFirstReconnectMs);
        reconnect_timer_.start();
    });
}

void Machine::reconnect()
{
    if (port_->is_open())
        return;
    // An auto-serve machine goes back to waiting for its control's
    // requests; the frame's Receive opens the port on the way.
    if (record_->auto_dnc_flag)
        receive_action();
    else
        port_->open_port();
    if (port_->is_open()) {
        report_problem(QStringLiteral("%1 is connected again").arg(port_->port_name()));
        return;
    }
    reconnect_timer_.setInterval(std::min(reconnect_timer_.interval() * 2, kLastReconnectMs));
    reconnect_timer_.start();
}

void Machine::dc1_received()
{
    sender_->dc1_received();
}

void Machine::dc3_received()
{
    sender_->dc3_received();
}

void Machine::note(const QString &text)
{
    workspace().note(index_, note_text(text), status_colour());
}

int Machine::show_message(const QString &title, const QString &body, int kind)
{
    return engine_.show_message(title, body, kind);
}

void Machine::report_problem(const QString &text)
{
    run_on_ui([this, text] {
        // With the remote-app option it becomes this machine's note, like
        // every message, so that nothing waits for a click.
        if (engine_.use_remote_app())
            note(text);
        else
            workspace().report_problem(index_, text);
    });
}

void Machine::set_port_display(const QString &text)
{
    workspace().set_port_display(index_, text);
}

void Machine::flow_indicator_changed(bool on)
{
    workspace().flow_indicator_changed(index_, on);
    if (sender_)
        sender_->wake();
}

void Machine::highlight_line(int line)
{
    workspace().highlight_line(index_, line);
}

void Machine::start_send()
{
    sender_->start_punch();
}

bool Machine::back_plot_transfer_active()
{
    return engine_.dnc_from_veltrik;
}

void Machine::reset_action()
{
    frame_reset(*this);
}

void Machine::receive_action()
{
    frame_receive(*this);
}

void Machine::received(const QByteArray &bytes)
{
    if (record_->is_doing_binary) {
        binary_->received(bytes);
        return;
    }
    if (engine_.hooks().received) {
        engine_.hooks().received(*this, bytes);
        return;
    }
    // Until receiving is plugged in, only the flow-control characters
    // matter: the machine's XON/XOFF while a send runs or waits.
    for (const char b : bytes) {
        const int c = convert_received_byte(*record_, std::uint8_t(b));
        if (c == kDc1)
            dc1_received();
        else if (c == kDc3)
            dc3_received();
    }
}

void Machine::cts_changed(bool cts)
{
    // A binary transfer uses no flow control: CTS neither stops nor starts
    // anything then.
    if (record_->is_doing_binary)
        return;
    sender_->cts_changed(cts);
}

void Machine::line_lost()
{
    run_on_ui([this] {
        // A binary receive would wait for bytes that cannot come.
        if (binary_->receiving()) {
            binary_->line_lost();
            return;
        }
        if (engine_.hooks().line_lost)
            engine_.hooks().line_lost(*this);
    });
}

} // namespace dnc
