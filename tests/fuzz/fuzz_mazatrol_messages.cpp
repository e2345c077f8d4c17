// Arbitrary bytes as what a Mazatrol control sends: framed on EOT and
// answered as while receiving (first byte even) or sending (odd), on a
// "Mazatrol" or "Mazatrol T1" machine (second byte), with a small send
// file. Every reply must be one of the protocol's, every pause 200 or
// 1100 ms, and the receive file may only hold what the control sent and
// what the server adds to T1 blocks.
#include "config/machine_settings_record.h"
#include "mazatrol/mazatrol_blocks.h"
#include "mazatrol/mazatrol_protocol.h"
#include "mazatrol/message_framer.h"
#include "mazatrol/program_files.h"

#include <QBuffer>

#include <cstdint>
#include <cstdlib>

namespace
{

void check(bool condition)
{
    if (!condition)
        std::abort();
}

class Link : public dnc::MazatrolLink
{
public:
    explicit Link(QByteArray send_file) : send_file_(std::move(send_file))
    {
        file_.setBuffer(&send_file_);
        file_.open(QIODevice::ReadOnly);
    }

    QList<QByteArray> sent_blocks; // every block read from the send file
    QByteArray received;
    QByteArray incoming; // everything the control sent in messages
    bool t1 = false;

    bool pause(int ms) override
    {
        check(ms == dnc::kMazatrolReplyPauseMs || ms == dnc::kMazatrolClosingPauseMs);
        return true;
    }
    void write(const QByteArray &bytes) override
    {
        if (bytes == "q08\x04" || bytes == "p08\x04" || bytes == "p0A\x04")
            return;
        for (const QByteArray &block : sent_blocks) {
            if (bytes == block || bytes == "p08" + block)
                return;
        }
        std::abort();
    }
    void note(const QString &) override {}
    bool read_block(QByteArray *block) override
    {
        const bool read = dnc::read_norvex_block(file_, block);
        sent_blocks.append(*block);
        return read;
    }
    bool append_received(const QByteArray &bytes, QString *) override
    {
        received += bytes;
        return true;
    }
    bool camware() const override { return false; }
    void finish_receiving() override {}
    void finish_sending() override {}

private:
    QByteArray send_file_;
    QBuffer file_;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    using namespace dnc;
    if (size < 2)
        return 0;
    const bool receiving = data[0] % 2 == 0;
    const bool t1 = data[1] % 2 == 1;
    const QByteArray input(reinterpret_cast<const char *>(data + 2), qsizetype(size - 2));

    MachineSettingsRecord record;
    record.file_type = t1 ? FileMazatrolT1 : FileMazatrol;
    const QByteArray a = make_frame(QByteArray(128, 'A'));
    const QByteArray end = QByteArrayLiteral("p8A10\x02") + QByteArray(1, '\0') + a.mid(2);
    Link link(t1 ? "p08" + a + end + "p08" + a + "p0"
                 : a + a +
                       "\x02"
                       "12");
    MazatrolProtocol protocol(record, link);

    MazatrolMessageFramer framer;
    // Chunks of up to 7 bytes, as a line delivers them.
    for (qsizetype at = 0; at < input.size(); at += 7) {
        for (const QByteArray &message : framer.add(input.mid(at, 7))) {
            check(message.endsWith(kMazEot));
            link.incoming += message;
            if (receiving)
                protocol.mazak_receive_message(message);
            else
                protocol.mazak_send_message(message);
        }
    }
    // What the receive file holds came from the control, apart from the
    // characters of the "p08" and the program-end records' "p8A10" STX NUL
    // that the server adds.
    const QByteArray added = QByteArrayLiteral("p08A1\x02") + QByteArray(1, '\0');
    for (const char c : link.received)
        check(link.incoming.contains(c) || added.contains(c));
    return 0;
}
