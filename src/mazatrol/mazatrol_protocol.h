// The Mazatrol block exchange: what the server answers to each message of
// a Mazatrol control, while it receives a program (mazak_receive_message)
// and while it sends one (mazak_send_message).
//
// The control drives the exchange; every message is answered after a
// pause (200 ms, and 1100 ms between the two "p08" EOT that close a
// transfer):
//   receiving   a data block (more than 100 characters) is stored and
//               acknowledged "p08" EOT; "q"/"8q" get "q08" EOT; "p2" (end
//               of a program) gets "p0A" EOT; the first "pA" gets "p08" EOT,
//               the second "p08" EOT twice and the receive is finished;
//               anything else "p08" EOT.
//   sending     "p4" gets the next block ("p08" in front on a "Mazatrol"
//               machine) and, when there is none, no block: the send is
//               finished; "pD" skips to the next program; "p6" (T1) looks
//               for the next program-end record; "q" gets "q08" EOT; "pA"
//               as while receiving; anything else "p08" EOT.
// A block is acknowledged only once it is in the receive file; one that
// cannot be stored is not acknowledged, so the control does not take it
// for saved. A transfer finishes once; the control's closing messages are
// answered after that too.
//
// The exchange itself does no waiting, writing or file access: it asks its
// MazatrolLink, so that it can be driven by a machine's line and files or
// by a test.
#pragma once

#include <QByteArray>
#include <QString>

namespace dnc
{

struct MachineSettingsRecord;

// A message longer than this (EOT included) is a data block.
inline constexpr qsizetype kMazatrolMessageLimit = 100;
inline constexpr int kMazatrolReplyPauseMs = 200;
inline constexpr int kMazatrolClosingPauseMs = 1100;

class MazatrolLink
{
public:
    virtual ~MazatrolLink() = default;
    // Waits `ms` before a reply; false when the exchange was stopped
    // meanwhile (nothing more is done for the message then).
    virtual bool pause(int ms) = 0;
    // Writes to the control (nothing while the machine's abort2 is set).
    virtual void write(const QByteArray &bytes) = 0;
    virtual void note(const QString &text) = 0;
    // The next block of the send file; see read_norvex_block and
    // read_camware_block.
    virtual bool read_block(QByteArray *block) = 0;
    // Appends to the receive file; false with the reason when there is no
    // receive file or the bytes could not be written.
    virtual bool append_received(const QByteArray &bytes, QString *problem) = 0;
    // The style of this transfer's files: Camware (true) or Norvex.
    virtual bool camware() const = 0;
    // The ends of the two directions: files closed, the operator told,
    // the machine's buttons back.
    virtual void finish_receiving() = 0;
    virtual void finish_sending() = 0;
};

class MazatrolProtocol
{
public:
    // `record` holds the exchange's state (the mazak_ fields) and the
    // machine's file type.
    MazatrolProtocol(MachineSettingsRecord &record, MazatrolLink &link);

    // A new transfer: it may finish again.
    void start_transfer() { finished_ = false; }

    void mazak_receive_message(const QByteArray &message);
    void mazak_send_message(const QByteArray &message);

private:
    bool t1() const;
    // Pauses, then writes `bytes`; false when the exchange was stopped.
    bool reply(const QByteArray &bytes, int pause_ms = kMazatrolReplyPauseMs);
    void receive_block(QByteArray block);
    void program_end();
    // The first "pA" (note `transferring`) or the second (closing replies,
    // then the finish).
    void closing(const QString &transferring, bool receiving);
    void next_block();
    void skip_program();
    void search_program_end();
    bool read_block(QByteArray *block);
    void send_block(const QByteArray &block);
    void finish(bool receiving);

    MachineSettingsRecord &record_;
    MazatrolLink &link_;
    bool finished_ = false;
};

} // namespace dnc
