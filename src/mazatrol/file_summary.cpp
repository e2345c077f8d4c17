/*
 * Builds a text summary of a Mazatrol program file by feeding it block by block to
 * summarise_block, which keeps its place in a Reading. Camware records are first made into frames
 * by record_to_frame, so both styles put the four code characters at positions 1 to 4. The first
 * block names the control and fixes the table row that reads every later program header.
 */
#include "mazatrol/file_summary.h"

#include "mazatrol/control_table.h"
#include "mazatrol/mazatrol_blocks.h"

namespace dnc
{

namespace
{

const QString kCrLf = QStringLiteral("\r\n");
const QString kDashes = QStringLiteral("---------------");

// Carried from block to block: the count of blocks seen, the first block's row and the kind of the
// latest "1100" header.
struct Reading {
    int file_type = 0;
    int block_number = 0;
    int row = -1;
    QString kind; // "(M)" or "(E)" of the last program header
};

// Appends what one block adds to the summary; false when the summary ends
// here.
bool summarise_block(const QByteArray &block, Reading &reading, MazatrolFileInfo &info)
{
    ++reading.block_number;
    const QByteArray code = block.mid(1, 4);
    // Block 2 is tested before anything else. When it is the control's parameter block, the file
    // holds parameters, not programs, and the summary ends.
    if (reading.block_number == 2 && reading.row >= 0) {
        const QByteArray &param_code = control_table()[std::size_t(reading.row)].param_code;
        if (!param_code.isEmpty() && code == param_code) {
            info.summary += kCrLf + QStringLiteral("Parameters");
            return false;
        }
    }
    if (reading.block_number == 1) {
        info.summary +=
            kDashes + kCrLf + QStringLiteral("Control: ") + control_name(block, reading.file_type);
        reading.row = find_control_row(block);
        info.control_row = reading.row;
        info.first_block_read = true;
        // An M2 file's header fields sit in its first block, so they are read there and the
        // summary ends with an empty description.
        if (reading.row == kRowM2) {
            info.summary += kCrLf + kDashes + kCrLf + QStringLiteral("Work No: ") +
                            work_number(block, reading.row) + kCrLf + QStringLiteral("Blocks: ") +
                            block_count(block, reading.row) + kCrLf +
                            QStringLiteral("Description: ");
            return false;
        }
        // An unknown control stops after the Control line: there is no row to read headers with.
        return reading.row >= 0;
    }

    bool header = false;
    if (code == "1100") {
        header = true;
        reading.kind = block.mid(5, 2) == "02" ? QStringLiteral("(E)") : QStringLiteral("(M)");
    } else if (code == "1120" && reading.row == kRowMRO) {
        header = true;
    }
    if (header) {
        info.summary += kCrLf + kDashes + kCrLf + QStringLiteral("Work No: ") +
                        work_number(block, reading.row) + QLatin1Char(' ') + reading.kind + kCrLf +
                        QStringLiteral("Blocks: ") + block_count(block, reading.row) + kCrLf +
                        QStringLiteral("Description: ") + program_description(block, reading.row);
    }
    return true;
}

} // namespace

MazatrolFileInfo summarise_mazatrol_file(QIODevice &file, bool camware, int file_type)
{
    MazatrolFileInfo info;
    Reading reading;
    reading.file_type = file_type;

    if (camware) {
        const QByteArray header = file.read(kCamwareHeaderSize);
        if (header.isEmpty())
            return info;
        if (!looks_like_camware(header)) {
            info.summary = QStringLiteral("Not a Camware file");
            return info;
        }
        info.summary = QStringLiteral("Camware File") + kCrLf;
        for (;;) {
            const QByteArray record = file.read(kCamwareRecordSize);
            // A NUL or tape-mark record gives an empty frame. It still counts as a block but adds
            // nothing.
            if (record.isEmpty() || !summarise_block(record_to_frame(record), reading, info))
                break;
        }
        info.ok = true;
        return info;
    }

    const QByteArray start = file.read(4);
    if (start.isEmpty())
        return info;
    if (!looks_like_norvex(start)) {
        info.summary = QStringLiteral("Not a Norvex file");
        return info;
    }
    info.summary = QStringLiteral("Norvex file") + kCrLf;
    if (start.startsWith(kMazStx))
        info.status = QStringLiteral("Norvex file");
    // The steps start again at the first byte.
    QByteArray block = start + file.read(kNorvexBlockSize - start.size());
    while (!block.isEmpty() && summarise_block(block, reading, info))
        block = file.read(kNorvexBlockSize);
    // ok means the style was recognised, even when the summary stopped early.
    info.ok = true;
    return info;
}

} // namespace dnc
