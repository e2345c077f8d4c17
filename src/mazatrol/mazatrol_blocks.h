// Mazatrol blocks as they travel and as the two file styles keep them.
//
// A block frame on the line: STX, the data characters (128 in a normal
// block), ETX, two checksum characters, EOT. The checksum is the sum of the
// data characters' codes modulo 256, as two upper-case hexadecimal digits.
//
// Norvex-style files keep the frames exactly as they travel, one after
// another ("p08" in front of each on a "Mazatrol T1" machine). Camware-style
// files keep a 378-byte header (250 NUL, "TAPE_MARK", 119 NUL) and then
// 128-byte records: the data characters of each block, and a tape-mark
// record ("TAPE_MARK" and 119 NUL) after every record that begins "32000"
// or "12000".
//
// Every text here is bytes: one byte per character, its code unchanged.
#pragma once

#include <QByteArray>

namespace dnc
{

inline constexpr char kMazNul = 0x00;
inline constexpr char kMazStx = 0x02;
inline constexpr char kMazEtx = 0x03;
inline constexpr char kMazEot = 0x04;

// A Camware record and the Camware file header.
inline constexpr qsizetype kCamwareRecordSize = 128;
inline constexpr qsizetype kCamwareHeaderSize = 378;
// A normal Norvex-style block on a "Mazatrol" machine: STX, 128 data
// characters, ETX, two checksum characters, EOT.
inline constexpr qsizetype kNorvexBlockSize = 133;

// "TAPE_MARK".
QByteArray tape_mark();
// "TAPE_MARK" and 119 NUL bytes: 128 bytes.
QByteArray tape_mark_record();
// 250 NUL bytes, "TAPE_MARK", 119 NUL bytes: 378 bytes.
QByteArray camware_header();

// The two upper-case hexadecimal digits of the sum of the codes of `data`
// modulo 256.
QByteArray block_checksum(const QByteArray &data);

// STX, `data`, ETX, the checksum of `data`, EOT.
QByteArray make_frame(const QByteArray &data);

// The frame of a Camware record: every NUL removed, then the first
// "TAPE_MARK"; empty when nothing is left (a NUL or tape-mark record, which
// a send passes over).
QByteArray record_to_frame(const QByteArray &record);

// What a received block adds to a Camware-style file: the data characters
// between its STX and its ETX (at most 128; a block that is no frame gives
// the 128 characters after its first one), and a tape-mark record after
// them when they begin "32000" or "12000".
QByteArray frame_to_record(const QByteArray &block);

// The style of a file by its first bytes. Camware: "TAPE_MARK" anywhere in
// the first 378 bytes. Norvex: the first byte is STX, or the first byte is
// "p" and the fourth is STX ("p08" STX on a "Mazatrol T1" machine).
bool looks_like_camware(const QByteArray &first_bytes);
bool looks_like_norvex(const QByteArray &first_bytes);

} // namespace dnc
