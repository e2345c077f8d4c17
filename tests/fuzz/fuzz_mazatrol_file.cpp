// Arbitrary bytes as a Mazatrol program file: the summary in both styles
// for both machine types, and the blocks a send reads from it. Nothing may
// be read twice or lost: the Norvex blocks and the tail after them are the
// file again, and a Camware record that holds data goes out as a frame and
// comes back as the same record.
#include "config/machine_settings_record.h"
#include "mazatrol/file_summary.h"
#include "mazatrol/mazatrol_blocks.h"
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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    using namespace dnc;
    QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));

    for (const bool camware : {false, true}) {
        for (const int file_type : {int(FileMazatrol), int(FileMazatrolT1)}) {
            QBuffer buffer(&bytes);
            buffer.open(QIODevice::ReadOnly);
            const MazatrolFileInfo info = summarise_mazatrol_file(buffer, camware, file_type);
            if (info.ok)
                check(info.summary.startsWith(camware ? QStringLiteral("Camware File")
                                                      : QStringLiteral("Norvex file")));
            check(info.control_row >= -1 && info.control_row < 15);
        }
    }

    QBuffer norvex(&bytes);
    norvex.open(QIODevice::ReadOnly);
    QByteArray again;
    QByteArray block;
    while (read_norvex_block(norvex, &block)) {
        check(block.endsWith(kMazEot) && block.count(kMazEot) == 1);
        again += block;
    }
    check(again + block == bytes);

    QBuffer camware(&bytes);
    camware.open(QIODevice::ReadOnly);
    camware.seek(std::min<qint64>(bytes.size(), kCamwareHeaderSize));
    while (read_camware_block(camware, true, &block))
        check(block.startsWith("p08\x02") && block.endsWith(kMazEot));

    // A record of data characters goes out and comes back unchanged.
    const QByteArray record = bytes.left(kCamwareRecordSize);
    if (!record.isEmpty() && !record.contains(kMazNul) && !record.contains(kMazEtx) &&
        !record.contains("TAPE_MARK")) {
        QByteArray back = frame_to_record(record_to_frame(record));
        if (back.size() == record.size() + kCamwareRecordSize && back.endsWith(tape_mark_record()))
            back.chop(kCamwareRecordSize);
        check(back == record);
    }
    return 0;
}
