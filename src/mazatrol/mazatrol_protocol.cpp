#include "mazatrol/mazatrol_protocol.h"

#include "config/machine_settings_record.h"
#include "mazatrol/control_table.h"
#include "mazatrol/mazatrol_blocks.h"

namespace dnc
{

namespace
{

const QByteArray kQueryReply = QByteArrayLiteral("q08\x04");
const QByteArray kAcknowledge = QByteArrayLiteral("p08\x04");
const QByteArray kReplyA = QByteArrayLiteral("p0A\x04");
// Written in front of every block sent to a "Mazatrol" machine.
const QByteArray kLeadIn = QByteArrayLiteral("p08");
// How a "Mazatrol T1" program-end record begins.
const QByteArray kProgramEnd = QByteArrayLiteral("p8A10");
// A block sent to an "M2" control that counts as a program's.
const QByteArray kM2ProgramStart = QByteArray(1, kMazStx) + "10";

QByteArray bytes_of(const QString &text)
{
    return text.toLatin1();
}

QString text_of(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes);
}

// A program's first block carries "100" right after its STX.
bool first_block_of_program(const QByteArray &block)
{
    return block.indexOf("100") == 1;
}

} // namespace

MazatrolProtocol::MazatrolProtocol(MachineSettingsRecord &record, MazatrolLink &link)
    : record_(record), link_(link)
{
}

bool MazatrolProtocol::t1() const
{
    return record_.file_type == FileMazatrolT1;
}

bool MazatrolProtocol::reply(const QByteArray &bytes, int pause_ms)
{
    if (!link_.pause(pause_ms))
        return false;
    link_.write(bytes);
    return true;
}

void MazatrolProtocol::finish(bool receiving)
{
    if (finished_)
        return;
    finished_ = true;
    if (receiving)
        link_.finish_receiving();
    else
        link_.finish_sending();
}

// ---------------------------------------------------------------- receiving

void MazatrolProtocol::mazak_receive_message(const QByteArray &message)
{
    if (message.size() > kMazatrolMessageLimit)
        receive_block(message);
    else if (message == "8q\x04" || message == "q\x04")
        reply(kQueryReply);
    else if (message == "\x04")
        return;
    else if (message == "p2\x04")
        program_end();
    else if (message.contains("pA\x04"))
        closing(QStringLiteral("Receiving Data"), true);
    else
        reply(kAcknowledge);
}

void MazatrolProtocol::receive_block(QByteArray block)
{
    MachineSettingsRecord &r = record_;
    const qsizetype stx = block.lastIndexOf(kMazStx);
    if (stx > 0)
        block.remove(0, stx);
    const bool counts = t1() || first_block_of_program(block);
    const QByteArray stored = t1() ? kLeadIn + block : block;
    // A Camware record holds the block's data characters; on a T1 machine
    // they are taken from the block itself, not from behind its "p08".
    const QByteArray written = link_.camware() ? frame_to_record(block) : stored;
    QString problem;
    if (!link_.append_received(written, &problem)) {
        link_.note(QStringLiteral("Block Not Saved: ") + problem);
        return;
    }
    if (counts) {
        const int count = ++r.mazak_receive_block_count;
        link_.note(QStringLiteral("Received %1 Blocks").arg(count));
    }
    if (t1())
        r.mazak_RXChar_receive_string = text_of(stored);
    reply(kAcknowledge);
}

void MazatrolProtocol::program_end()
{
    // A T1 program ends with a program-end record in a Norvex-style file:
    // "p8A10", STX, NUL and the last block from its second data
    // character on. A Camware-style file has no such record.
    const QByteArray last = bytes_of(record_.mazak_RXChar_receive_string);
    if (t1() && !link_.camware() && !last.isEmpty()) {
        const qsizetype stx = last.indexOf(kMazStx);
        const QByteArray record =
            kProgramEnd + kMazStx + kMazNul + last.mid(stx >= 0 ? stx + 2 : 1);
        QString problem;
        if (!link_.append_received(record, &problem)) {
            link_.note(QStringLiteral("Program End Not Saved: ") + problem);
            return;
        }
    }
    reply(kReplyA);
}

void MazatrolProtocol::closing(const QString &transferring, bool receiving)
{
    MachineSettingsRecord &r = record_;
    if (r.mazak_pA_count == 1) {
        if (!reply(kAcknowledge) || !reply(kAcknowledge, kMazatrolClosingPauseMs))
            return;
        finish(receiving);
        return;
    }
    r.mazak_pA_count = 1;
    if (reply(kAcknowledge))
        link_.note(transferring);
}

// ---------------------------------------------------------------- sending

void MazatrolProtocol::mazak_send_message(const QByteArray &received)
{
    record_.mazak_RXChar_receive_string = text_of(received);
    const bool next = received.contains("p4\x04");
    QByteArray message = received;
    qsizetype cut = message.indexOf('p');
    if (cut < 0)
        cut = message.indexOf('q');
    if (cut > 0)
        message.remove(0, cut);

    if (message == "q\x04")
        reply(kQueryReply);
    else if (next)
        next_block();
    else if (message.contains("pA\x04"))
        closing(QStringLiteral("Sending Data"), false);
    else if (message.contains("pD\x04"))
        skip_program();
    else if (message.contains("p8\x04"))
        reply(kAcknowledge);
    else if (message.contains("p6\x04") && t1())
        search_program_end();
    else
        reply(kAcknowledge);
}

void MazatrolProtocol::next_block()
{
    MachineSettingsRecord &r = record_;
    if (r.mazak_current_block_flag.exchange(false)) {
        // The block read ahead by a skip or a search goes now, also when
        // it is not a whole block.
        if (!link_.pause(kMazatrolReplyPauseMs))
            return;
        const QByteArray pending = bytes_of(r.mazak_send_out_string);
        if (!pending.isEmpty())
            send_block(pending);
        return;
    }
    QByteArray block;
    if (read_block(&block)) {
        if (link_.pause(kMazatrolReplyPauseMs))
            send_block(block);
        return;
    }
    // No further block: the control gets none, and the send is over.
    finish(false);
}

void MazatrolProtocol::skip_program()
{
    MachineSettingsRecord &r = record_;
    if (!link_.pause(kMazatrolReplyPauseMs))
        return;
    QByteArray block;
    if (!t1()) {
        // On to the next program's first block: its second data character
        // is "1".
        while (read_block(&block)) {
            if (block.size() > 2 && block.at(2) == '1') {
                r.mazak_current_block_flag = true;
                break;
            }
        }
        link_.write(kAcknowledge);
        return;
    }
    read_block(&block);
    r.mazak_current_block_flag = true;
    reply(kReplyA);
}

void MazatrolProtocol::search_program_end()
{
    MachineSettingsRecord &r = record_;
    QByteArray block;
    read_block(&block);
    bool found = false;
    while (read_block(&block)) {
        if (block.startsWith(kProgramEnd)) {
            found = true;
            break;
        }
    }
    r.mazak_send_out_string = found ? text_of(block) : QString();
    r.mazak_current_block_flag = true;
    reply(kAcknowledge);
}

bool MazatrolProtocol::read_block(QByteArray *block)
{
    block->clear();
    if (record_.abort2)
        return false;
    const bool read = link_.read_block(block);
    record_.mazak_send_out_string = text_of(*block);
    return read;
}

void MazatrolProtocol::send_block(const QByteArray &block)
{
    MachineSettingsRecord &r = record_;
    link_.write(t1() ? block : kLeadIn + block);
    const bool m2_program = r.mazak_control_type == kRowM2 && block.startsWith(kM2ProgramStart);
    if (t1() || m2_program || first_block_of_program(block)) {
        const int count = ++r.mazak_send_block_count;
        link_.note(QStringLiteral("Sent %1 Blocks").arg(count));
    }
}

} // namespace dnc
