#include "engine/machine.h"

#include "comm/event_pool.h"
#include "comm/tape_code.h"
#include "engine/binary_transfer.h"
#include "engine/engine.h"
#include "engine/frame_actions.h"
#include "engine/send_engine.h"
#include "engine/transfer_tally.h"

#include <QThread>
#include <algorithm>

namespace dnc
{

namespace
{

constexpr std::uint8_t kDc1 = 17;
constexpr std::uint8_t kDc3 = 19;

} // namespace

Machine::Machine(Engine &engine, int index)
    : engine_(engine), index_(index), record_(std::make_unique<MachineSettingsRecord>()),
      transfer_(std::make_unique<TransferTally>(*this))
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
                                           kFirstReconnectMs},
                                TimerSetup{&notes_timer_, MachineTimer::Notes,
                                           int(kRepeatReportInterval.count())}}) {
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
    for (QTimer *t : {&finish_timer_, &idle_timer_, &repeat_timer_, &hw_flow_timer_,
                      &reconnect_timer_, &notes_timer_})
        t->stop();
    {
        std::lock_guard lock(note_mutex_);
        pass_on(note_repeats_.flush());
    }
    record_->abort2 = true;
    record_->exit_loops_flag = true;
    if (engine_.hooks().machine_closing)
        engine_.hooks().machine_closing(*this);
    // The worker writes to the port and the port's event thread calls the
    // sender and the receive side: the worker ends first, then the port's
    // line (its event thread with it, while port, sender and binary
    // transfer are still whole), then the port and the rest.
    sender_->stop_worker();
    sender_->wait_for_worker();
    binary_->shut_down();
    port_->shut_down();
    // A transfer cut off by the machine going away is on record too.
    transfer_->end(TransferResult::Cancelled);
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
    fiber::call_blocking(this, [this, &work] {
        if (!closing_)
            work();
    });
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
    case MachineTimer::Notes:
        return notes_timer_;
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
    case MachineTimer::Notes: {
        notes_timer_armed_ = false;
        std::lock_guard lock(note_mutex_);
        pass_on(note_repeats_.report_pending());
        break;
    }
    }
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
    const NoteRepeats::Note made{note_text(text), status_colour()};
    const auto now = std::chrono::steady_clock::now();
    // Under the lock: the notes of one machine reach the front-end in the
    // order they were made, from whichever thread. The same text in another
    // colour (the machine's state changed) is another note.
    std::lock_guard lock(note_mutex_);
    pass_on(note_repeats_.made(made, now));
    // The counts of a back-and-forth go once it stops, so that the status
    // says where the machine is. A single note repeated (a port that fails
    // again at each retry) is passed on with the next other note.
    if (note_repeats_.flooding() && !notes_timer_armed_.exchange(true))
        start_timer(MachineTimer::Notes);
}

void Machine::pass_on(const NoteRepeats::Output &out)
{
    for (const auto &[text, times] : out.repeated) {
        // The history counts a repeat on its note; a note of a back-and-forth
        // that is not the newest there is entered with its count.
        const std::vector<NoteEntry> newest = notes_.newest_first(1);
        if (newest.empty() || newest.front().text != text)
            notes_.add(text);
        else
            notes_.add_repeats(1);
        if (times > 1)
            notes_.add_repeats(times - 1);
        workspace().note_repeated(index_, text, times);
    }
    if (out.show) {
        notes_.add(out.show->text);
        workspace().note(index_, out.show->text, out.show->colour);
        if (engine_.hooks().noted)
            engine_.hooks().noted(*this, out.show->text);
    }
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
        if (engine_.use_remote_app()) {
            note(text);
        } else {
            notes_.add(text);
            workspace().report_problem(index_, text);
        }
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
    // An armed back-plot send starts its own line loop (at once or at the
    // machine's signal); the editor's program must not go out instead.
    if (dnc_from_veltrik)
        return;
    sender_->start_punch();
}

bool Machine::back_plot_transfer_active()
{
    return dnc_from_veltrik;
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
        transfer_->bytes_in(bytes);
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

void Machine::sent(const QByteArray &bytes)
{
    transfer_->bytes_out(bytes);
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
    // Where the transfer stood when the line went: before anything on the
    // UI thread ends it in another way.
    transfer_->line_lost();
    run_on_ui([this] {
        // A binary receive would wait for bytes that cannot come.
        if (binary_->receiving()) {
            binary_->line_lost();
            return;
        }
        if (engine_.hooks().line_lost)
            engine_.hooks().line_lost(*this);
        reconnect_later();
    });
}

void Machine::open_failed()
{
    run_on_ui([this] { reconnect_later(); });
}

void Machine::reconnect_later()
{
    if (closing_ || !port_->wants_open() || reconnect_timer_.isActive())
        return;
    reconnect_timer_.start(reconnect_interval_ms_);
}

void Machine::reconnect()
{
    if (closing_)
        return;
    if (!port_->wants_open() || port_->is_open()) {
        reconnect_interval_ms_ = kFirstReconnectMs;
        return;
    }
    // A served machine's control may send its request the moment its line
    // is back: the request waits for the receive set up below.
    const bool served = record_->auto_dnc_flag;
    const auto &reopening = engine_.hooks().served_line_reopening;
    if (served && reopening)
        reopening(*this, true);
    if (!port_->reopen()) {
        if (served && reopening)
            reopening(*this, false);
        reconnect_interval_ms_ = std::min(reconnect_interval_ms_ * 2, kLongestReconnectMs);
        reconnect_timer_.start(reconnect_interval_ms_);
        return;
    }
    reconnect_interval_ms_ = kFirstReconnectMs;
    // A served machine waits for its control again; any other is ready.
    if (served) {
        receive_action();
        if (reopening)
            reopening(*this, false);
    } else {
        port_->show_ready_note();
    }
}

} // namespace dnc
