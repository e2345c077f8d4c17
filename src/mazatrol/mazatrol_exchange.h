// One machine's Mazatrol exchange at work: its control's messages framed
// on the line's event thread, answered one after another on the machine's
// exchange thread, with the machine's send file and receive file.
//
// The replies' pauses are waits on the exchange thread, so the line's
// event thread never blocks and goes on framing what the control sends
// meanwhile; messages are answered in the order they arrived, each after
// the one before has had all its replies, as a control expects.
//
// Threads: received() runs on the line's event thread; hold(), release()
// and shut_down() on the UI thread; the files and start_transfer() belong
// to the exchange thread, and to the UI thread only while it holds the
// exchange. Nothing on the exchange thread waits for the UI thread (notes
// and the buttons go there queued), so a hold never waits long.
#pragma once

#include "mazatrol/mazatrol_protocol.h"
#include "mazatrol/message_framer.h"
#include "mazatrol/program_files.h"

#include <QByteArray>
#include <QString>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace dnc
{

class Machine;
struct MachineSettingsRecord;

class MazatrolExchange final : private MazatrolLink
{
public:
    explicit MazatrolExchange(Machine &machine);
    // Ends the exchange thread (see shut_down()).
    ~MazatrolExchange() override;
    MazatrolExchange(const MazatrolExchange &) = delete;
    MazatrolExchange &operator=(const MazatrolExchange &) = delete;

    // ---- UI thread ----
    // Starts the exchange thread unless it runs; false (and the system's
    // reason in *problem) when the system gives no thread (a task limit).
    bool start_thread(QString *problem);

    // ---- line's event thread ----
    // Characters from the control (tape code applied, flow control taken
    // out). Each message they complete is answered as the machine's
    // receive_or_send says: 101 receiving ("Receiving Data" at the first),
    // 102 sending ("Sending Data" at the first; a lone EOT is passed
    // over); otherwise not at all.
    void received(const QByteArray &bytes);

    // ---- UI thread ----
    // Stops the message being answered (its pauses and writes end at
    // once), drops those waiting, and keeps new ones waiting until
    // release(). Holds nest.
    void hold();
    void release();
    // The machine is going away: the exchange thread ends for good and the
    // files close. Also done by the destructor.
    void shut_down();

    // ---- UI thread while held, or the exchange thread ----
    // A new transfer with files of the Camware style (`camware`) or the
    // Norvex style: a message begun before it is forgotten, and the
    // transfer may finish again.
    void start_transfer(bool camware);
    bool camware() const override { return camware_; }
    MazatrolSendFile &send_file() { return send_file_; }
    MazatrolReceiveFile &receive_file() { return receive_file_; }
    // mazak_close_files: closes the send file and the receive file; the
    // path of the receive file when it was open and is empty, else empty.
    QString close_files();

private:
    struct Message {
        bool receiving = false;
        QByteArray text;
    };

    void run();
    void enqueue(bool receiving, const QByteArray &text);

    // MazatrolLink
    bool pause(int ms) override;
    void write(const QByteArray &bytes) override;
    void note(const QString &text) override;
    bool read_block(QByteArray *block) override;
    bool append_received(const QByteArray &bytes, QString *problem) override;
    void finish_receiving() override;
    void finish_sending() override;
    void finish();

    Machine &machine_;
    MachineSettingsRecord &record_;
    MazatrolProtocol protocol_;
    MazatrolSendFile send_file_;
    MazatrolReceiveFile receive_file_;
    bool camware_ = false;

    std::mutex framer_mutex_;
    MazatrolMessageFramer framer_;

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<Message> queue_; // guarded by mutex_
    int holds_ = 0;             // guarded by mutex_
    bool busy_ = false;         // guarded by mutex_
    bool closed_ = false;       // guarded by mutex_
    // The message being answered must stop: its pause ends, a write blocked
    // on the line returns.
    std::atomic<bool> interrupted_{false};
    std::thread thread_;
};

// Holds an exchange for the life of the guard.
class MazatrolExchangeHold
{
public:
    explicit MazatrolExchangeHold(MazatrolExchange &exchange) : exchange_(exchange)
    {
        exchange_.hold();
    }
    ~MazatrolExchangeHold() { exchange_.release(); }
    MazatrolExchangeHold(const MazatrolExchangeHold &) = delete;
    MazatrolExchangeHold &operator=(const MazatrolExchangeHold &) = delete;

private:
    MazatrolExchange &exchange_;
};

} // namespace dnc
