/*
 * Builds the Mazatrol control table once and reads a program header block's fields by one of its
 * rows. find_control_row picks the row from the four code characters at positions 1 to 4.
 * work_number, block_count and program_description then read that row's positions through
 * hex_field_value, which turns hexadecimal digits into decimal text. control_name tests the T1
 * prefix first, because that code sits at positions 0 to 3.
 */
#include "mazatrol/control_table.h"

#include "config/machine_settings_record.h"
#include "mazatrol/mazatrol_blocks.h"

#include <algorithm>

namespace dnc
{

namespace
{

// Added to a model name when the block and the machine's file type disagree.
const QString kWrongMachineType = QStringLiteral(". Wrong Machine Type");

std::array<CONTROL_record, kControlRows> make_table()
{
    // The T1 code is the four bytes "p08" and STX, the prefix of a T1 file's frames.
    const QByteArray t1 = QByteArrayLiteral("p08") + kMazStx;
    // clang-format off
    return {{
        //  Name        Code     param    desc      wkno     blocks dir
        {"M32",     "3121", "3003", 23, 22, 15, 4,  7, 4, 0},
        {"M+",      "3122", "3007", 27, 44, 19, 4,  7, 8, 0},
        {"M1U",     "0000", "",     23, 22, 13, 4,  7, 8, 0},
        {"M2",      "1100", "",      0, 22, 15, 4,  7, 8, 0},
        {"T32",     "3111", "3001", 23, 22, 15, 4,  7, 8, 0},
        {"T+",      "3115", "",     23, 32, 15, 4,  7, 4, 0},
        {"TFU",     "3117", "",     29, 22, 16, 7,  7, 5, 0},
        {"MFU",     "3123", "3001", 27, 96, 16, 7,  7, 5, 0},
        {"T4",      "0000", "",     65, 22,  9, 4, 29, 8, 0},
        {"T4U",     "0000", "",     33, 22,  9, 4, 29, 8, 0},
        {"T2",      "3100", "",     63, 22,  9, 4, 17, 8, 0},
        {"T3",      "0000", "",     63, 22,  9, 4, 17, 8, 0},
        {"MRO",     "3180", "",     23, 22,  5, 4, 23, 8, 0},
        {"T1",      t1,     "",      0, 22, 15, 4,  7, 8, 0},
        {"Unknown", "0000", "",     23, 22, 15, 4,  7, 4, 0},
    }};
    // clang-format on
}

bool is_hex_digit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

bool all_hex(const QByteArray &text)
{
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), is_hex_digit);
}

bool reads_as_it_stands(int row)
{
    return row == 0 || row == 1 || (row >= 4 && row <= 7);
}

const CONTROL_record *row_of(int row)
{
    return row >= 0 && row < kControlRows ? &control_table()[std::size_t(row)] : nullptr;
}

} // namespace

const std::array<CONTROL_record, kControlRows> &control_table()
{
    // A function-local static, made on the first call and shared by every later one; the language
    // makes its first initialisation thread-safe.
    static const std::array<CONTROL_record, kControlRows> table = make_table();
    return table;
}

int find_control_row(const QByteArray &block)
{
    // All four bytes are compared, so a block shorter than five characters matches no row.
    const QByteArray code = block.mid(1, 4);
    const auto &table = control_table();
    for (int row = 0; row < kControlRows; ++row) {
        if (table[std::size_t(row)].Code_String == code)
            return row;
    }
    return -1;
}

QString hex_field_value(const QByteArray &block, int pos, int length, int row)
{
    if (pos < 0 || length <= 0 || qsizetype(pos) + length > block.size())
        return QStringLiteral("0");
    QByteArray digits = block.mid(pos, length);
    if (!all_hex(digits))
        return QStringLiteral("0");
    // Example for a row outside 0, 1 and 4 to 7: "D204" becomes "04D2", read as 1234. Row 0 reads
    // "04D2" as it stands, also 1234.
    if (length == 4 && !reads_as_it_stands(row))
        digits = digits.mid(2, 2) + digits.left(2);
    return QString::number(digits.toLongLong(nullptr, 16));
}

QString work_number(const QByteArray &block, int row)
{
    const CONTROL_record *r = row_of(row);
    if (!r)
        return QStringLiteral("0");
    return hex_field_value(block, r->wkno_pos, r->wkno_length, row);
}

QString block_count(const QByteArray &block, int row)
{
    const CONTROL_record *r = row_of(row);
    if (!r)
        return QStringLiteral("0");
    return hex_field_value(block, r->num_blocks_pos, 4, row);
}

QString program_description(const QByteArray &block, int row)
{
    const CONTROL_record *r = row_of(row);
    if (!r || r->desc_pos == 0)
        return {};
    if (row == kRowTFU) {
        // TFU keeps its description as plain characters and the two hex digits before it give the
        // count: "0A" takes ten characters from position 29, or fewer if the block ends sooner.
        const QByteArray length = block.mid(27, 2);
        if (length.size() != 2 || !all_hex(length))
            return {};
        return QString::fromLatin1(
            block.mid(29, (QByteArrayLiteral("00") + length).toInt(nullptr, 16)));
    }
    QByteArray text;
    // The bound is inclusive. For M32 (desc_pos 23, desc_length 22) pairs start at 23, 25 and so
    // on up to 45: twelve pairs, so at most twelve characters. Pairs past the block's end come
    // back short and are skipped.
    for (int pos = r->desc_pos; pos <= r->desc_pos + r->desc_length; pos += 2) {
        const QByteArray pair = block.mid(pos, 2);
        if (pair.size() == 2 && all_hex(pair))
            text.append(char(pair.toInt(nullptr, 16)));
    }
    qsizetype first = 0;
    qsizetype last = text.size();
    // NUL and every control code count as blank here, so padding decoded from "00" pairs is
    // trimmed with the spaces.
    while (first < last && static_cast<unsigned char>(text.at(first)) <= 32)
        ++first;
    while (last > first && static_cast<unsigned char>(text.at(last - 1)) <= 32)
        --last;
    return QString::fromLatin1(text.mid(first, last - first));
}

QString control_name(const QByteArray &first_block, int file_type)
{
    const bool t1_machine = file_type == FileMazatrolT1;
    if (first_block.startsWith(control_table()[kRowT1].Code_String))
        return t1_machine ? QStringLiteral("T1") : QStringLiteral("T1") + kWrongMachineType;
    const int row = find_control_row(first_block);
    // A block that no row matches is "Unknown" whatever the file type; the wrong-type suffix goes
    // only on matched rows.
    if (row < 0)
        return QStringLiteral("Unknown");
    const QString &name = control_table()[std::size_t(row)].Name;
    return t1_machine ? name + kWrongMachineType : name;
}

} // namespace dnc
