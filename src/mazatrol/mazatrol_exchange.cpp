/*
 * Connects a Mazatrol machine's line to its protocol through a worker thread of its own. received
 * cuts incoming bytes into messages and queues each one marked receive or send. run hands each
 * message to protocol_, which calls back here to write replies, pause, read and append file
 * blocks, and finish. hold and release stop the worker between messages, and shut_down closes the
 * queue and joins it.
 */
#include "mazatrol/mazatrol_exchange.h"

#include "comm/tape_code.h"
#include "engine/engine.h"
#include "engine/frame_actions.h"
#include "engine/machine.h"
#include "engine/transfer_tally.h"

#include <system_error>

namespace dnc
{

namespace
{

// receive_or_send on a Mazatrol machine.
constexpr int kReceiving = 101;
constexpr int kSending = 102;

const QByteArray kLoneEot(1, '\x04');

} // namespace

MazatrolExchange::MazatrolExchange(Machine &machine)
    : machine_(machine), record_(machine.record()), protocol_(machine.record(), *this)
{
}

bool MazatrolExchange::start_thread(QString *problem)
{
    if (thread_.joinable())
        return true;
    try {
        // std::thread reports a failure to start by throwing std::system_error; its message goes
        // back through problem.
        thread_ = std::thread([this] { run(); });
    } catch (const std::system_error &e) {
        if (problem)
            *problem = QString::fromLocal8Bit(e.code().message().c_str());
        return false;
    }
    return true;
}

MazatrolExchange::~MazatrolExchange()
{
    shut_down();
}

// ---------------------------------------------------------------- line's event thread

void MazatrolExchange::received(const QByteArray &bytes)
{
    QList<QByteArray> messages;
    {
        // start_transfer resets framer_ from the UI thread, so the lock is needed, but only while
        // bytes are added.
        std::lock_guard lock(framer_mutex_);
        messages = framer_.add(bytes);
    }
    for (const QByteArray &message : messages) {
        switch (record_.receive_or_send) {
        case kReceiving:
            // The flag is exchanged, so only the first message after it is set makes the note.
            if (record_.first_time_flag.exchange(false))
                machine_.note(QStringLiteral("Receiving Data"));
            enqueue(true, message);
            break;
        case kSending:
            if (record_.first_time_flag.exchange(false))
                machine_.note(QStringLiteral("Sending Data"));
            if (message != kLoneEot)
                enqueue(false, message);
            break;
        default:
            break;
        }
    }
}

void MazatrolExchange::enqueue(bool receiving, const QByteArray &text)
{
    {
        std::lock_guard lock(mutex_);
        if (closed_)
            return;
        queue_.push_back({receiving, text});
    }
    wake_.notify_all();
}

// ---------------------------------------------------------------- UI thread

void MazatrolExchange::hold()
{
    std::unique_lock lock(mutex_);
    // Holds nest: run takes nothing while holds_ is above 0, and each hold needs one release.
    // Messages already queued are dropped, not delayed.
    ++holds_;
    queue_.clear();
    // interrupted_ cuts short a pause or write in progress, so the wait for the current message
    // stays brief. It is cleared once the worker is idle.
    interrupted_ = true;
    wake_.notify_all();
    idle_.wait(lock, [this] { return !busy_; });
    interrupted_ = false;
}

void MazatrolExchange::release()
{
    {
        std::lock_guard lock(mutex_);
        if (holds_ > 0)
            --holds_;
    }
    wake_.notify_all();
}

void MazatrolExchange::shut_down()
{
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        queue_.clear();
        interrupted_ = true;
    }
    wake_.notify_all();
    // The join waits for the message in progress; the files are closed only after that, when the
    // protocol can no longer touch them.
    if (thread_.joinable())
        thread_.join();
    close_files();
}

// ---------------------------------------------------------------- files

void MazatrolExchange::start_transfer(bool camware)
{
    camware_ = camware;
    protocol_.start_transfer();
    std::lock_guard lock(framer_mutex_);
    // Drops bytes left from the previous transfer, so they are not joined to its first message.
    framer_.clear();
}

QString MazatrolExchange::close_files()
{
    send_file_.close();
    const QString path = receive_file_.path();
    QString error;
    // The path is taken before closing and returned only when close returns true.
    const bool empty = receive_file_.close(&error);
    if (!error.isEmpty())
        machine_.note(QStringLiteral("Cannot write %1: %2").arg(path, error));
    return empty ? path : QString();
}

// ---------------------------------------------------------------- exchange thread

void MazatrolExchange::run()
{
    for (;;) {
        Message message;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return closed_ || (holds_ == 0 && !queue_.empty()); });
            if (closed_)
                return;
            message = std::move(queue_.front());
            queue_.pop_front();
            // busy_ is set under the lock that took the message, so hold never sees an empty queue
            // and an idle worker while a message is in hand.
            busy_ = true;
        }
        // The protocol runs without mutex_, because pause, which it calls, locks mutex_.
        if (message.receiving)
            protocol_.mazak_receive_message(message.text);
        else
            protocol_.mazak_send_message(message.text);
        {
            std::lock_guard lock(mutex_);
            busy_ = false;
        }
        idle_.notify_all();
    }
}

bool MazatrolExchange::pause(int ms)
{
    std::unique_lock lock(mutex_);
    // The predicate sends spurious wake-ups back to waiting. The result is true only when the full
    // time passed with no hold or shutdown.
    wake_.wait_for(lock, std::chrono::milliseconds(ms),
                   [this] { return interrupted_.load() || closed_; });
    return !interrupted_ && !closed_;
}

void MazatrolExchange::write(const QByteArray &bytes)
{
    if (record_.abort2 || interrupted_)
        return;
    QByteArray line(bytes.size(), Qt::Uninitialized);
    // Each byte is converted by the record's send settings. write_raw gets interrupted_ so that a
    // hold can stop it part way.
    for (qsizetype i = 0; i < bytes.size(); ++i)
        line[i] = char(convert_byte_for_sending(record_, std::uint8_t(bytes.at(i))));
    PortSession &port = machine_.port();
    port.write_raw(line, &interrupted_);
    // The reply's timing is the control's business: it goes out now.
    port.flush_output();
}

void MazatrolExchange::note(const QString &text)
{
    machine_.note(text);
}

bool MazatrolExchange::read_block(QByteArray *block)
{
    return send_file_.read_block(block);
}

bool MazatrolExchange::append_received(const QByteArray &bytes, QString *problem)
{
    if (!receive_file_.is_open()) {
        *problem = QStringLiteral("no receive file is open");
        return false;
    }
    QString error;
    if (!receive_file_.append(bytes, &error)) {
        *problem = QStringLiteral("Cannot write %1: %2").arg(receive_file_.path(), error);
        return false;
    }
    return true;
}

void MazatrolExchange::finish_receiving()
{
    close_files();
    machine_.transfer().finish();
    machine_.note(QStringLiteral("Finished Receiving"));
    finish();
}

void MazatrolExchange::finish_sending()
{
    close_files();
    record_.punching = false;
    machine_.transfer().finish();
    machine_.note(QStringLiteral("Finished Sending"));
    finish();
}

void MazatrolExchange::finish()
{
    // The machine keeps answering its control (abort2 stays clear), so
    // that the control's closing messages still get their replies.
    Machine &machine = machine_;
    // The lambda captures the Machine, not this, and runs later on the UI thread.
    machine.run_on_ui([&machine] {
        enable_buttons(machine);
        machine.engine().remote_command_active = false;
    });
}

} // namespace dnc
