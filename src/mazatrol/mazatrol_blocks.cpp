#include "mazatrol/mazatrol_blocks.h"

#include <algorithm>

namespace dnc
{

namespace
{

constexpr qsizetype kHeaderLeadingNuls = 250;
constexpr char kHexDigits[] = "0123456789ABCDEF";

// A tape-mark record follows these records in a Camware-style file.
bool tape_mark_follows(const QByteArray &record)
{
    return record.startsWith("32000") || record.startsWith("12000");
}

} // namespace

QByteArray tape_mark()
{
    return QByteArrayLiteral("TAPE_MARK");
}

QByteArray tape_mark_record()
{
    QByteArray record = tape_mark();
    record.append(kCamwareRecordSize - record.size(), kMazNul);
    return record;
}

QByteArray camware_header()
{
    return QByteArray(kHeaderLeadingNuls, kMazNul) + tape_mark_record();
}

QByteArray block_checksum(const QByteArray &data)
{
    unsigned sum = 0;
    for (const char c : data)
        sum += static_cast<unsigned char>(c);
    sum &= 0xFF;
    const char digits[] = {kHexDigits[sum >> 4], kHexDigits[sum & 0xF]};
    return QByteArray(digits, 2);
}

QByteArray make_frame(const QByteArray &data)
{
    QByteArray frame;
    frame.reserve(data.size() + 5);
    frame.append(kMazStx);
    frame.append(data);
    frame.append(kMazEtx);
    frame.append(block_checksum(data));
    frame.append(kMazEot);
    return frame;
}

QByteArray record_to_frame(const QByteArray &record)
{
    QByteArray data = record;
    data.removeIf([](char c) { return c == kMazNul; });
    const qsizetype mark = data.indexOf(tape_mark());
    if (mark >= 0)
        data.remove(mark, tape_mark().size());
    if (data.isEmpty())
        return {};
    return make_frame(data);
}

QByteArray frame_to_record(const QByteArray &block)
{
    // A frame's data characters end at its ETX: a short block gives a
    // short record, never one that carries the frame's ETX, checksum and
    // EOT into the data of the frame it is sent as again.
    const qsizetype etx = block.startsWith(kMazStx) ? block.indexOf(kMazEtx, 1) : -1;
    const qsizetype data = etx > 0 ? etx - 1 : kCamwareRecordSize;
    QByteArray record = block.mid(1, std::min(data, kCamwareRecordSize));
    if (tape_mark_follows(record))
        record.append(tape_mark_record());
    return record;
}

bool looks_like_camware(const QByteArray &first_bytes)
{
    return first_bytes.left(kCamwareHeaderSize).contains(tape_mark());
}

bool looks_like_norvex(const QByteArray &first_bytes)
{
    if (first_bytes.startsWith(kMazStx))
        return true;
    return first_bytes.startsWith('p') && first_bytes.size() >= 4 && first_bytes.at(3) == kMazStx;
}

} // namespace dnc
