// Mazatrol program files: frames and Camware records, the control table,
// the file summaries, reading blocks from a send file, writing the receive
// file, and backup numbering.
#include "config/machine_settings_record.h"
#include "mazatrol/control_table.h"
#include "mazatrol/file_summary.h"
#include "mazatrol/mazatrol_blocks.h"
#include "mazatrol/mazatrol_test_data.h"
#include "mazatrol/program_files.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace dnc
{
namespace
{

using test::block_data;
using test::hex_text;

// A single STX byte, put in front of block data wherever a test needs a block as it begins in a
// file or a frame, as the control-table lookups and the style checks do.
const QByteArray kStx(1, kMazStx);

// A file that cannot be opened, one that does not exist included, reads as empty, so an
// expectation of "" holds for a missing file as well as an empty one.
QByteArray read_all(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A failing ASSERT_TRUE in this void helper ends only the helper; the calling test carries on with
// whatever the file then holds.
void write_all(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

TEST(MazatrolBlocks, FramesAndRecords)
{
    // The checksum is two upper-case hex digits of the byte sum: nothing sums to 0, and "A" is
    // 0x41.
    EXPECT_EQ(block_checksum(""), "00");
    EXPECT_EQ(block_checksum("A"), "41");
    // 0x41 * 7 = 0x1C7: the last two digits.
    EXPECT_EQ(block_checksum("AAAAAAA"), "C7");
    // 0xFF + 0xFF = 0x1FE, of which only FE is kept.
    EXPECT_EQ(block_checksum(QByteArray(2, char(0xFF))), "FE");
    // A frame is STX, the data, ETX, the checksum of the data alone, and EOT: "1" + "2" is 0x31 +
    // 0x32 = 0x63.
    EXPECT_EQ(make_frame("12"), QByteArray("\x02"
                                           "12\x03"
                                           "63\x04"));

    // One record_to_frame case: a record as read from a Camware-style file, and the frame expected
    // for it, which is empty when the record yields no block.
    struct Case {
        const char *what;
        QByteArray record;
        QByteArray frame;
    };
    const QByteArray data = block_data({{1, "3121"}});
    // NUL bytes anywhere are dropped before framing, so "A\0B" plus 125 NULs (128 bytes) frames as
    // "AB". A record of nothing but NULs, or a whole tape-mark record, gives no frame. Only the
    // first TAPE_MARK in a record is taken out.
    const Case cases[] = {
        {"a full record", data, make_frame(data)},
        {"a short record", "ABC", make_frame("ABC")},
        {"NUL bytes are removed", QByteArray("A\0B", 3) + QByteArray(125, '\0'), make_frame("AB")},
        {"only NUL bytes: no frame", QByteArray(128, '\0'), {}},
        {"a tape-mark record: no frame", tape_mark_record(), {}},
        {"only the first tape mark goes", "TAPE_MARKxTAPE_MARK", make_frame("xTAPE_MARK")},
    };
    for (const Case &c : cases)
        EXPECT_EQ(record_to_frame(c.record), c.frame) << c.what;
}

TEST(MazatrolBlocks, FrameToRecordAddsTapeMarksAfterProgramEnds)
{
    // A block whose code is 1100 ends no program, so its record is the data alone with no tape
    // mark after it.
    const QByteArray plain = block_data({{1, "1100"}});
    EXPECT_EQ(frame_to_record(make_frame(plain)), plain);
    // Blocks beginning "32000" or "12000" end a program, and each is followed by a tape-mark
    // record.
    for (const QByteArray &start : {QByteArray("32000"), QByteArray("12000")}) {
        const QByteArray data = block_data({{1, start}});
        const QByteArray record = frame_to_record(make_frame(data));
        // 256 bytes: the record and a tape-mark record.
        EXPECT_EQ(record, data + tape_mark_record()) << start.constData();
        EXPECT_EQ(record.size(), 256);
    }
    // A short block gives a short record: its data characters only.
    EXPECT_EQ(frame_to_record(make_frame("32")), "32");
    // These bytes are not a full frame: the leading byte goes and, with no ETX to stop at,
    // everything after it is kept.
    EXPECT_EQ(frame_to_record("xABC"), "ABC");
    EXPECT_EQ(camware_header().size(), kCamwareHeaderSize);
    // The header holds TAPE_MARK at offset 250 and 369 NUL bytes.
    EXPECT_EQ(camware_header().indexOf("TAPE_MARK"), 250);
    EXPECT_EQ(camware_header().count('\0'), 378 - 9);
}

TEST(MazatrolBlocks, FileStyles)
{
    // A Norvex-style file begins with STX, or with "p08" and STX. "p08" or "p" alone is too short
    // to tell, and a text program starting with "%" is not one.
    EXPECT_TRUE(looks_like_norvex(kStx + "3121"));
    EXPECT_TRUE(looks_like_norvex("p08" + kStx));
    EXPECT_FALSE(looks_like_norvex("p08"));
    EXPECT_FALSE(looks_like_norvex("p"));
    EXPECT_FALSE(looks_like_norvex("%\nO1"));
    EXPECT_TRUE(looks_like_camware(camware_header()));
    // A TAPE_MARK ending at byte 378 marks a Camware-style file, but one ending a byte later does
    // not, so the mark has to lie within the first 378 bytes.
    EXPECT_TRUE(looks_like_camware(QByteArray(369, 'x') + "TAPE_MARK"));
    EXPECT_FALSE(looks_like_camware(QByteArray(370, 'x') + "TAPE_MARK"));
}

TEST(MazatrolControlTable, LookupAndFields)
{
    // The table has 15 rows, so a found row is 0 to 14 and -1 means none, the range the fuzz test
    // checks. Row 13 holds "p08" and STX as its code string, the start of a T1 block.
    ASSERT_EQ(control_table().size(), 15u);
    EXPECT_EQ(control_table()[13].Code_String, "p08" + kStx);
    // The code is the four characters after STX. "9999" and "31ZZ" match no row.
    struct Case {
        QByteArray code;
        int row;
    };
    // "0000" is always M1U (row 2): rows 8, 9, 11 and 14 share its code.
    for (const Case &c : {Case{"3121", 0}, Case{"3122", 1}, Case{"0000", 2}, Case{"1100", 3},
                          Case{"3117", 6}, Case{"3180", 12}, Case{"9999", -1}, Case{"31ZZ", -1}})
        EXPECT_EQ(find_control_row(kStx + c.code + "00"), c.row) << c.code.constData();

    // The work number and block count as the given row reads them, both as decimal text.
    struct Field {
        const char *what;
        QByteArray block;
        int row;
        QString work_number;
        QString blocks;
    };
    // M32 (row 0) reads its fields as they stand: 04D2 is 1234 and 0028 is 40. M2 (row 3)
    // exchanges the two byte halves first, so D204 becomes 04D2. Lower-case hex, or a field beyond
    // the block or cut by its end, reads "0". TFU (row 6) reads seven digits from 16, where
    // 00004D2 is 1234.
    const Field fields[] = {
        {"M32 reads 04D2 as it stands", kStx + block_data({{15, "04D2"}, {7, "0028"}}), 0, "1234",
         "40"},
        {"M2 exchanges the halves of D204", kStx + block_data({{15, "D204"}, {7, "2800"}}), 3,
         "1234", "40"},
        {"no row matched: halves exchanged too", kStx + block_data({{15, "D204"}}), -1, "0", "0"},
        {"lower-case hex is no number", kStx + block_data({{15, "04d2"}}), 0, "0", "0"},
        {"TFU: seven digits", kStx + block_data({{16, "00004D2"}}), 6, "1234", "0"},
        {"a field beyond a short block reads 0", kStx + "3121001", 0, "0", "0"},
        {"a field cut by the block's end reads 0", kStx + block_data({}).left(16), 0, "0", "0"},
    };
    for (const Field &f : fields) {
        EXPECT_EQ(work_number(f.block, f.row), f.work_number) << f.what;
        EXPECT_EQ(block_count(f.block, f.row), f.blocks) << f.what;
    }
}

TEST(MazatrolControlTable, Descriptions)
{
    struct Case {
        const char *what;
        QByteArray block;
        int row;
        QString description;
    };
    // hex_text gives each character as a hex pair, the form in which descriptions sit in a block.
    const QByteArray name = hex_text("  FLANGE 12");
    // M32 takes twelve pairs from 23, passes over pairs that are not hex ("41ZZ42" gives "AB") and
    // trims blanks, so of fourteen letters only twelve show; a short block gives the pairs it has.
    // M2 shows none. TFU reads a hex length at 27 and that many characters from 29 untouched, so
    // "05" gives " PART" with its leading blank. A bad length gives "", and one beyond the block
    // gives what remains, here "XY".
    const Case cases[] = {
        {"M32: twelve pairs from 23, blanks trimmed", kStx + block_data({{23, name + "2020"}}), 0,
         "FLANGE 12"},
        {"pairs that are not hex are passed over", kStx + block_data({{23, "41ZZ42"}}), 0, "AB"},
        {"only the pairs up to desc_pos + desc_length count",
         kStx + block_data({{23, hex_text("ABCDEFGHIJKLMN")}}), 0, "ABCDEFGHIJKL"},
        {"M2 shows no description", kStx + block_data({{23, name}}), 3, ""},
        {"TFU: the length at 27, the text from 29 as it is", kStx + block_data({{27, "05 PART"}}),
         6, " PART"},
        {"TFU: a length that is not hex gives nothing", kStx + block_data({{27, "G5 PART"}}), 6,
         ""},
        {"TFU: a length beyond the block takes what there is",
         kStx + block_data({{27, "10"}}).left(28) + "XY", 6, "XY"},
        {"a short block: the pairs that are there", kStx + block_data({}).left(22) + "4142", 0,
         "AB"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(program_description(c.block, c.row), c.description) << c.what;
}

TEST(MazatrolControlTable, ControlNames)
{
    // A T1 block starts with "p08" and STX. With the wrong machine type the name gains ". Wrong
    // Machine Type", and a code in no row reads "Unknown".
    const QByteArray t1_block = "p08" + kStx + block_data({});
    EXPECT_EQ(control_name(t1_block, FileMazatrolT1), "T1");
    EXPECT_EQ(control_name(t1_block, FileMazatrol), "T1. Wrong Machine Type");
    EXPECT_EQ(control_name(kStx + "3121", FileMazatrol), "M32");
    EXPECT_EQ(control_name(kStx + "3121", FileMazatrolT1), "M32. Wrong Machine Type");
    EXPECT_EQ(control_name(kStx + "0000", FileMazatrol), "M1U");
    EXPECT_EQ(control_name(kStx + "4444", FileMazatrol), "Unknown");
}

// ---------------------------------------------------------------- summaries

MazatrolFileInfo summary_of(const QByteArray &bytes, bool camware = false,
                            int file_type = FileMazatrol)
{
    // QBuffer points at a non-const QByteArray, so the const argument is copied. The buffer is
    // opened ReadOnly before the summary reads it.
    QByteArray copy = bytes;
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    return summarise_mazatrol_file(buffer, camware, file_type);
}

QByteArray header_block(const QByteArray &work_number, const QByteArray &kind,
                        const QByteArray &blocks, const QByteArray &name)
{
    // A program header as these cases lay it out: code 1100 at 1, the kind at 5 (01 shows as M, 02
    // as E), the block count at 7, the work number at 15 and the hex name at 23.
    return block_data(
        {{1, "1100"}, {5, kind}, {7, blocks}, {15, work_number}, {23, hex_text(name)}});
}

TEST(MazatrolSummary, Examples)
{
    struct Case {
        const char *what;
        QByteArray file;
        bool camware;
        int file_type;
        bool ok;
        QString summary;
        QString status;
        int row;
    };
    // The first block names the control, where 3121 is M32. Program entries come from the header
    // blocks; the 2222 block and the empty block add none.
    const QByteArray m32_first = block_data({{1, "3121"}});
    const QByteArray m32_two_programs = test::norvex_file(
        {m32_first, block_data({{1, "2222"}}), header_block("04D2", "01", "0028", "FLANGE"),
         block_data({}), header_block("04D3", "02", "0005", "SHAFT")});
    // The first header has 04D2 = 1234 and 0028 = 40, the second 04D3 = 1235 and 0005 = 5. Lines
    // are joined by CRLF, and the last has none.
    const QString m32_summary = "Norvex file\r\n"
                                "---------------\r\n"
                                "Control: M32\r\n"
                                "---------------\r\n"
                                "Work No: 1234 (M)\r\n"
                                "Blocks: 40\r\n"
                                "Description: FLANGE\r\n"
                                "---------------\r\n"
                                "Work No: 1235 (E)\r\n"
                                "Blocks: 5\r\n"
                                "Description: SHAFT";
    // Only Norvex-style files on a Mazatrol machine get "Norvex file" as their status; Camware and
    // T1 files leave it empty. A 3003 second block ends the summary at "Parameters", and no row
    // ends it at the control. A last block cut short still counts, and the fields it lacks read 0.
    // A file of the wrong style fails with "Not a ... file", and an empty file fails with no
    // summary.
    const Case cases[] = {
        {"M32, two programs", m32_two_programs, false, FileMazatrol, true, m32_summary,
         "Norvex file", 0},
        {"the same in the Camware style",
         test::camware_file({m32_first, block_data({{1, "2222"}}),
                             header_block("04D2", "01", "0028", "FLANGE"), block_data({}),
                             header_block("04D3", "02", "0005", "SHAFT")}),
         true, FileMazatrol, true, QString(m32_summary).replace("Norvex file", "Camware File"), "",
         0},
        {"M32 with parameters on its second block",
         test::norvex_file(
             {m32_first, block_data({{1, "3003"}}), header_block("04D2", "01", "0028", "FLANGE")}),
         false, FileMazatrol, true, "Norvex file\r\n---------------\r\nControl: M32\r\nParameters",
         "Norvex file", 0},
        {"code 0000 is M1U", test::norvex_file({block_data({{1, "0000"}})}), false, FileMazatrol,
         true, "Norvex file\r\n---------------\r\nControl: M1U", "Norvex file", 2},
        {"M2: the first block is the program",
         test::norvex_file({header_block("D204", "01", "2800", "NAME")}), false, FileMazatrol, true,
         "Norvex file\r\n---------------\r\nControl: M2\r\n---------------\r\n"
         "Work No: 1234\r\nBlocks: 40\r\nDescription: ",
         "Norvex file", 3},
        {"no row: the summary ends at the control",
         test::norvex_file({block_data({{1, "4444"}}), header_block("04D2", "01", "0028", "X")}),
         false, FileMazatrol, true, "Norvex file\r\n---------------\r\nControl: Unknown",
         "Norvex file", -1},
        {"T1 file on a T1 machine: no status", test::norvex_t1_file({m32_first}), false,
         FileMazatrolT1, true, "Norvex file\r\n---------------\r\nControl: T1", "", -1},
        {"T1 file on a Mazatrol machine", test::norvex_t1_file({m32_first}), false, FileMazatrol,
         true, "Norvex file\r\n---------------\r\nControl: T1. Wrong Machine Type", "", -1},
        {"a short last step is a short block",
         test::norvex_file({m32_first}) + kStx + "11000100280000" + "04D2", false, FileMazatrol,
         true,
         "Norvex file\r\n---------------\r\nControl: M32\r\n---------------\r\n"
         "Work No: 1234 (M)\r\nBlocks: 40\r\nDescription: ",
         "Norvex file", 0},
        {"a header too short for its fields", test::norvex_file({m32_first}) + kStx + "1100", false,
         FileMazatrol, true,
         "Norvex file\r\n---------------\r\nControl: M32\r\n---------------\r\n"
         "Work No: 0 (M)\r\nBlocks: 0\r\nDescription: ",
         "Norvex file", 0},
        {"not a Norvex file", "%\nO1000\n", false, FileMazatrol, false, "Not a Norvex file", "",
         -1},
        {"a p file shorter than four bytes", "p08", false, FileMazatrolT1, false,
         "Not a Norvex file", "", -1},
        {"not a Camware file", m32_two_programs, true, FileMazatrol, false, "Not a Camware file",
         "", -1},
        {"a Camware header alone", camware_header().left(300), true, FileMazatrol, true,
         "Camware File\r\n", "", -1},
        {"an empty file", "", false, FileMazatrol, false, "", "", -1},
        {"an empty file, Camware", "", true, FileMazatrol, false, "", "", -1},
    };
    for (const Case &c : cases) {
        const MazatrolFileInfo info = summary_of(c.file, c.camware, c.file_type);
        EXPECT_EQ(info.ok, c.ok) << c.what;
        EXPECT_EQ(info.summary.toStdString(), c.summary.toStdString()) << c.what;
        EXPECT_EQ(info.status, c.status) << c.what;
        // The row is compared only when the summary read a first block; for the other files it is
        // not checked.
        if (info.first_block_read) {
            EXPECT_EQ(info.control_row, c.row) << c.what;
        }
    }
}

// ---------------------------------------------------------------- send file

TEST(MazatrolSendFile, ReadsBlocksByStyle)
{
    QTemporaryDir dir;
    const QByteArray a = block_data({{1, "100"}}, '1');
    const QByteArray b = block_data({{1, "200"}}, '2');
    struct Case {
        const char *what;
        QByteArray file;
        bool camware;
        bool t1;
        QList<QByteArray> blocks;
        QByteArray tail; // what the last, failed read leaves
    };
    // Norvex-style blocks come out as the stored frames. A tail with no EOT is no block, but the
    // last, failed read leaves it in `block`. On T1 the blocks and the program-end record come as
    // stored. Camware records become frames: NUL and tape-mark records are passed over, and a
    // short last record is framed as it is. A T1 machine gets "p08" before each frame.
    const Case cases[] = {
        {"Norvex: frames as stored",
         test::norvex_file({a, b}),
         false,
         false,
         {make_frame(a), make_frame(b)},
         {}},
        {"Norvex: a tail without EOT is no block",
         test::norvex_file({a}) + kStx + "12",
         false,
         false,
         {make_frame(a)},
         kStx + "12"},
        {"Norvex T1: blocks and the program-end record as stored",
         test::norvex_t1_file({a}),
         false,
         true,
         {"p08" + make_frame(a), "p8A10" + kStx + QByteArray(1, '\0') + make_frame(a).mid(2)},
         {}},
        {"Camware: NUL and tape-mark records passed over",
         camware_header() + a + QByteArray(128, '\0') + tape_mark_record() + b,
         true,
         false,
         {make_frame(a), make_frame(b)},
         {}},
        {"Camware: a short last record",
         camware_header() + a + "XYZ",
         true,
         false,
         {make_frame(a), make_frame("XYZ")},
         {}},
        {"Camware on a T1 machine: p08 in front",
         test::camware_file({a, b}),
         true,
         true,
         {"p08" + make_frame(a), "p08" + make_frame(b)},
         {}},
        {"Camware: a file of its header alone", camware_header(), true, false, {}, {}},
    };
    // Every case writes over the same path, so nothing of the previous case remains.
    for (const Case &c : cases) {
        const QString path = dir.filePath("send.mzt");
        write_all(path, c.file);
        MazatrolSendFile file;
        QString error;
        ASSERT_TRUE(file.open(path, c.camware, c.t1, &error)) << c.what;
        QList<QByteArray> blocks;
        QByteArray block;
        // Reading stops at the first false, and `block` then holds the tail checked below.
        while (file.read_block(&block))
            blocks.append(block);
        EXPECT_EQ(blocks, c.blocks) << c.what;
        EXPECT_EQ(block, c.tail) << c.what;
        // Once the file is closed, no further block can be read.
        file.close();
        EXPECT_FALSE(file.read_block(&block)) << c.what;
    }
    // A file that does not exist fails to open and leaves a non-empty error.
    MazatrolSendFile missing;
    QString error;
    EXPECT_FALSE(missing.open(dir.filePath("none.mzt"), false, false, &error));
    EXPECT_FALSE(error.isEmpty());
}

// ---------------------------------------------------------------- receive file

TEST(MazatrolReceiveFile, NewFilesAndEarlierPrograms)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("PART1.MZT");
    const QByteArray block = make_frame(block_data({{1, "100"}}));
    QString error;

    struct Case {
        const char *what;
        bool camware;
        QByteArray before; // empty: no file
        QList<QByteArray> appended;
        QByteArray after_open;
        QByteArray after_close;
        bool empty;
    };
    const QByteArray earlier = "an earlier program";
    // Opening leaves an earlier program in place, and the first append replaces it: a Norvex-style
    // file with the blocks alone, a Camware-style one with its header and then the records. A new
    // Camware-style file gets its header as soon as it opens. close() is true here only for the
    // new Norvex-style file that received nothing.
    const Case cases[] = {
        {"Norvex, new file, nothing received: empty", false, {}, {}, "", "", true},
        {"Camware, new file: the header at once",
         true,
         {},
         {},
         camware_header(),
         camware_header(),
         false},
        {"Norvex, an earlier program stays until a block comes",
         false,
         earlier,
         {},
         earlier,
         earlier,
         false},
        {"Camware, an earlier program stays too", true, earlier, {}, earlier, earlier, false},
        {"Norvex, the first block replaces it",
         false,
         earlier,
         {block, block},
         earlier,
         block + block,
         false},
        {"Camware, the header comes back before the first record",
         true,
         earlier,
         {"RECORD"},
         earlier,
         camware_header() + "RECORD",
         false},
    };
    for (const Case &c : cases) {
        // Each case starts with no file, or with `before` when that is set.
        QFile::remove(path);
        if (!c.before.isEmpty())
            write_all(path, c.before);
        MazatrolReceiveFile file;
        ASSERT_TRUE(file.open(path, c.camware, &error)) << c.what;
        EXPECT_EQ(read_all(path), c.after_open) << c.what;
        for (const QByteArray &bytes : c.appended)
            ASSERT_TRUE(file.append(bytes, &error)) << c.what;
        EXPECT_EQ(file.close(), c.empty) << c.what;
        EXPECT_EQ(read_all(path), c.after_close) << c.what;
    }

    // An object that was never opened refuses append, and its close reports no empty file.
    MazatrolReceiveFile closed;
    EXPECT_FALSE(closed.append(block, &error));
    EXPECT_FALSE(closed.close());
    MazatrolReceiveFile nowhere;
    // A folder that does not exist makes open fail with an error.
    EXPECT_FALSE(nowhere.open(dir.filePath("missing/PART1.MZT"), false, &error));
    EXPECT_FALSE(error.isEmpty());
}

// ---------------------------------------------------------------- backups

TEST(MazatrolBackup, Numbering)
{
    struct Case {
        const char *what;
        QString file;
        QStringList there;
        QString backup;
    };
    // The backup name is the base, a dash and one more than the largest number already used for
    // that base, at least two digits long: none counts as 0, so the first is 01, and 99 is
    // followed by 100. Names are compared without regard to letter case, and the result keeps the
    // case of the given name. The base runs to the first dot and the extension from the last, so
    // "P.A.MZT" goes with "P-03.MZT".
    const Case cases[] = {
        {"the first backup", "PART1.MZT", {}, "PART1-01.MZT"},
        {"one above the largest", "PART1.MZT", {"PART1-01.MZT", "PART1-09.MZT"}, "PART1-10.MZT"},
        {"the second backup", "PART1.MZT", {"PART1-01.MZT"}, "PART1-02.MZT"},
        {"names without a number count as 0",
         "PART1.MZT",
         {"PART1.MZT", "PART1-X.MZT"},
         "PART1-01.MZT"},
        {"letter case is ignored", "part1.mzt", {"PART1-04.MZT"}, "part1-05.mzt"},
        {"other names do not count", "PART1.MZT", {"PART2-07.MZT"}, "PART1-01.MZT"},
        {"base to the first dot, extension from the last", "P.A.MZT", {"P-03.MZT"}, "P-04.MZT"},
        {"no extension", "PART1", {"PART1-02"}, "PART1-03"},
        {"three digits when needed", "PART1.MZT", {"PART1-99.MZT"}, "PART1-100.MZT"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(mazatrol_backup_name(c.file, c.there), c.backup) << c.what;
}

TEST(MazatrolBackup, CopiesWithoutOverwriting)
{
    QTemporaryDir dir;
    const QString backups = dir.filePath("backups");
    ASSERT_TRUE(QDir().mkpath(backups));
    const QString path = dir.filePath("PART1.MZT");
    QString copy;
    QString error;
    // Nothing to back up: no folder set, or no file yet.
    EXPECT_TRUE(mazatrol_backup(QString(), path, &copy, &error));
    EXPECT_TRUE(mazatrol_backup(backups, path, &copy, &error));
    // The folder stays empty: neither call made a copy.
    EXPECT_TRUE(QDir(backups).isEmpty());

    write_all(path, "first");
    // `copy` receives the full path of the backup that was made.
    ASSERT_TRUE(mazatrol_backup(backups, path, &copy, &error)) << error.toStdString();
    EXPECT_EQ(copy, backups + "/PART1-01.MZT");
    write_all(path, "second");
    // The second backup takes 02, and 01 keeps the earlier contents instead of being overwritten.
    ASSERT_TRUE(mazatrol_backup(backups, path, &copy, &error));
    EXPECT_EQ(read_all(backups + "/PART1-01.MZT"), "first");
    EXPECT_EQ(read_all(backups + "/PART1-02.MZT"), "second");

    // A backup folder that does not exist makes the call fail, and the error names that folder.
    EXPECT_FALSE(mazatrol_backup(dir.filePath("no-such-folder"), path, &copy, &error));
    EXPECT_TRUE(error.contains("no-such-folder"));
}

} // namespace
} // namespace dnc
