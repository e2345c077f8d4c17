// The Mazatrol control models and how their program headers are read: the
// 15-row control table, the lookup of a block's model by the four code
// characters at positions 1 to 4, and the hexadecimal fields of a header
// block (work number, block count) and its description.
//
// Positions inside a block count from 0 at its first character (normally
// the STX). A field that does not lie wholly within the block reads as "0".
#pragma once

#include <QByteArray>
#include <QString>
#include <array>

namespace dnc
{

struct CONTROL_record {
    QString Name;           // the model name shown
    QByteArray Code_String; // positions 1 to 4 of a program file's first block
    QByteArray param_code;  // positions 1 to 4 of a parameter block (empty: none)
    int desc_pos = 0;       // where the description starts (0: not shown)
    int desc_length = 0;    // how far it reaches
    int wkno_pos = 0;       // work number: position and number of hex digits
    int wkno_length = 0;
    int num_blocks_pos = 0; // four hex digits: the program's number of blocks
    int dir_wkno_offset = 0;
    int control_type = 0;
};

inline constexpr int kControlRows = 15;
// Rows the code refers to by number.
inline constexpr int kRowM2 = 3;
inline constexpr int kRowTFU = 6;
inline constexpr int kRowMRO = 12;
inline constexpr int kRowT1 = 13;

// The table, in row order.
const std::array<CONTROL_record, kControlRows> &control_table();

// The first row whose Code_String equals positions 1 to 4 of `block`; -1
// when none does. Rows 8, 9, 11 and 14 share "0000" with row 2 ("M1U") and
// are never found.
int find_control_row(const QByteArray &block);

// The value of the `length` hexadecimal digits at `pos` of `block`, in
// decimal; "0" unless they are all upper-case hex digits within the block.
// Rows 0, 1, 4, 5, 6 and 7 read the digits as they stand; every other row
// (and -1) exchanges the two halves of a four-digit field first.
QString hex_field_value(const QByteArray &block, int pos, int length, int row);

// Work number and block count of a program header block, read with `row`.
QString work_number(const QByteArray &block, int row);
QString block_count(const QByteArray &block, int row);

// The description of a program header block read with `row`: empty for a
// row with desc_pos 0; "TFU" takes the number of characters given by the
// hex length at positions 27 and 28 from position 29 as they are (empty
// when the length is not hexadecimal); every other row decodes the
// hex-digit pairs from desc_pos up to desc_pos + desc_length, passing over
// pairs that are not hex, and trims characters of code 32 and below.
QString program_description(const QByteArray &block, int row);

// The model named in a file's first block for a machine of `file_type`:
// "T1" for a block starting "p08" STX ("T1. Wrong Machine Type" unless the
// machine is "Mazatrol T1"); otherwise the row's name (with ". Wrong
// Machine Type" on a "Mazatrol T1" machine), or "Unknown".
QString control_name(const QByteArray &first_block, int file_type);

} // namespace dnc
