// Mazatrol blocks and files for the tests, built the way a control sends
// them: 128 data characters (hex digits and the like), framed with STX,
// ETX, checksum and EOT.
#pragma once

#include "mazatrol/mazatrol_blocks.h"

#include <QByteArray>
#include <QList>
#include <utility>

namespace dnc::test
{

// 128 data characters, "0" except the given fields; a field's position is
// its position in the framed block (1 = the first data character).
inline QByteArray block_data(std::initializer_list<std::pair<int, QByteArray>> fields,
                             char fill = '0')
{
    QByteArray data(kCamwareRecordSize, fill);
    for (const auto &[pos, text] : fields)
        data.replace(pos - 1, text.size(), text);
    return data;
}

// A text as the hex-digit pairs of its character codes ("AB" -> "4142").
inline QByteArray hex_text(const QByteArray &text)
{
    return text.toHex().toUpper();
}

// A framed block of the given data.
inline QByteArray frame_of(const QByteArray &data)
{
    return make_frame(data);
}

// Frames one after another: a Norvex-style file of a "Mazatrol" machine.
inline QByteArray norvex_file(const QList<QByteArray> &datas)
{
    QByteArray file;
    for (const QByteArray &data : datas)
        file += make_frame(data);
    return file;
}

// The same blocks in a "Mazatrol T1" machine's Norvex layout ("p08" in
// front of each), with a program-end record after the last one as the
// server stores it when the control reports the end of the program.
inline QByteArray norvex_t1_file(const QList<QByteArray> &datas, bool program_end = true)
{
    QByteArray file;
    QByteArray last;
    for (const QByteArray &data : datas) {
        last = QByteArrayLiteral("p08") + make_frame(data);
        file += last;
    }
    if (program_end && !last.isEmpty())
        file += QByteArrayLiteral("p8A10") + kMazStx + kMazNul + last.mid(5);
    return file;
}

// A Camware-style file of the given data records (tape marks after the
// "32000" and "12000" records).
inline QByteArray camware_file(const QList<QByteArray> &datas)
{
    QByteArray file = camware_header();
    for (const QByteArray &data : datas)
        file += frame_to_record(make_frame(data));
    return file;
}

// A program of two blocks: its first block, with "100" right after the
// STX, and a second one.
inline QList<QByteArray> two_block_program()
{
    return {block_data({{1, "100"}, {10, "A1"}}, '1'), block_data({{1, "200"}}, '2')};
}

} // namespace dnc::test
