/*
 * Reads the blocks of a Mazatrol send file and writes received blocks to a receive file, in either
 * the Camware record style or the Norvex EOT style, and also names and makes numbered backups.
 * MazatrolSendFile::open positions the file, and read_block is then called until it returns false.
 * MazatrolReceiveFile goes through open, then one append per block, then close. A file that
 * already held data is emptied only by the first append, and replace_pending_ records that this is
 * still to come.
 */
#include "mazatrol/program_files.h"

#include "mazatrol/mazatrol_blocks.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>

namespace dnc
{

bool read_norvex_block(QIODevice &file, QByteArray *block)
{
    block->clear();
    char c = 0;
    while (file.getChar(&c)) {
        block->append(c);
        // The EOT stays in the block, so each block that is sent ends with it.
        if (c == kMazEot)
            return true;
    }
    return false;
}

bool read_camware_block(QIODevice &file, bool t1, QByteArray *block)
{
    block->clear();
    for (;;) {
        // Records are read in chunks of kCamwareRecordSize. A shorter last chunk is still passed
        // to record_to_frame.
        const QByteArray record = file.read(kCamwareRecordSize);
        if (record.isEmpty())
            return false;
        const QByteArray frame = record_to_frame(record);
        // Records that give no frame are skipped, so the loop ends only at a frame or at the end
        // of the file.
        if (frame.isEmpty())
            continue;
        *block = t1 ? QByteArrayLiteral("p08") + frame : frame;
        return true;
    }
}

// ---------------------------------------------------------------- send file

bool MazatrolSendFile::open(const QString &path, bool camware, bool t1, QString *error)
{
    // Any file still open is closed before file_ takes the new name and settings.
    close();
    camware_ = camware;
    t1_ = t1;
    file_.setFileName(path);
    if (!file_.open(QIODevice::ReadOnly)) {
        if (error)
            *error = file_.errorString();
        return false;
    }
    // The seek past the header is done only when something follows the header. If that seek fails,
    // the error is reported and the file is closed.
    if (camware_ && file_.size() > kCamwareHeaderSize && !file_.seek(kCamwareHeaderSize)) {
        if (error)
            *error = file_.errorString();
        file_.close();
        return false;
    }
    // A Camware file no longer than its header has no records. It is put at its end, so the first
    // read_block returns false at once.
    if (camware_ && file_.size() <= kCamwareHeaderSize)
        file_.seek(file_.size());
    return true;
}

void MazatrolSendFile::close()
{
    if (file_.isOpen())
        file_.close();
}

bool MazatrolSendFile::read_block(QByteArray *block)
{
    if (!file_.isOpen()) {
        block->clear();
        return false;
    }
    return camware_ ? read_camware_block(file_, t1_, block) : read_norvex_block(file_, block);
}

// ---------------------------------------------------------------- receive file

bool MazatrolReceiveFile::open(const QString &path, bool camware, QString *error)
{
    close();
    camware_ = camware;
    file_.setFileName(path);
    // Append does not empty a file that already holds a program: that
    // waits for the first block.
    if (!file_.open(QIODevice::WriteOnly | QIODevice::Append)) {
        if (error)
            *error = file_.errorString();
        return false;
    }
    // A file that already holds data is left untouched here. Only a new or empty file gets the
    // Camware header now, and the first append replaces the existing contents.
    replace_pending_ = file_.size() > 0;
    if (!replace_pending_ && camware_) {
        const QByteArray header = camware_header();
        // The header is flushed at once, so it is on the disk even if no block ever arrives. close
        // then does not report such a file as empty.
        if (file_.write(header) != header.size() || !file_.flush()) {
            if (error)
                *error = file_.errorString();
            file_.close();
            return false;
        }
    }
    return true;
}

bool MazatrolReceiveFile::append(const QByteArray &bytes, QString *error)
{
    if (!file_.isOpen()) {
        if (error)
            *error = QStringLiteral("no receive file is open");
        return false;
    }
    QByteArray out;
    // The first block empties the earlier program. In the Camware style the header is put in front
    // of that block, so both go out in one write.
    if (replace_pending_) {
        if (!file_.resize(0)) {
            if (error)
                *error = file_.errorString();
            return false;
        }
        replace_pending_ = false;
        if (camware_)
            out = camware_header();
    }
    out.append(bytes);
    // A short write or a failed flush is an error, and the block counts as stored only when both
    // succeed.
    if (file_.write(out) != out.size() || !file_.flush()) {
        if (error)
            *error = file_.errorString();
        return false;
    }
    return true;
}

bool MazatrolReceiveFile::close(QString *error)
{
    if (!file_.isOpen())
        return false;
    if (!file_.flush() && error)
        *error = file_.errorString();
    // The size is taken before closing. The result is true only for an open file that stayed
    // empty, which tells the caller that nothing arrived.
    const bool empty = file_.size() == 0;
    file_.close();
    replace_pending_ = false;
    return empty;
}

// ---------------------------------------------------------------- backups

QString mazatrol_backup_name(const QString &file_name, const QStringList &names_in_folder)
{
    // The base ends at the first dot, while the extension starts at the last dot. For PART1.V2.MZT
    // the base is PART1 and the extension is .MZT.
    const qsizetype first_dot = file_name.indexOf(QLatin1Char('.'));
    const QString base = first_dot < 0 ? file_name : file_name.left(first_dot);
    const qsizetype last_dot = file_name.lastIndexOf(QLatin1Char('.'));
    const QString extension = last_dot < 0 ? QString() : file_name.mid(last_dot);
    int largest = 0;
    for (const QString &name : names_in_folder) {
        if (!name.startsWith(base, Qt::CaseInsensitive))
            continue;
        // Names without a dash are skipped. A number that toInt rejects, as in PART1-X.MZT, leaves
        // largest unchanged.
        const qsizetype dash = name.lastIndexOf(QLatin1Char('-'));
        if (dash < 0)
            continue;
        const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
        const QString number = dot > dash ? name.mid(dash + 1, dot - dash - 1) : name.mid(dash + 1);
        bool ok = false;
        const int value = number.toInt(&ok);
        if (ok)
            largest = std::max(largest, value);
    }
    // The number is widened to qlonglong before adding one, then padded with zeros to at least two
    // digits: largest 0 gives -01, 9 gives -10 and 120 gives -121.
    return base + QLatin1Char('-') +
           QStringLiteral("%1").arg(qlonglong(largest) + 1, 2, 10, QLatin1Char('0')) + extension;
}

bool mazatrol_backup(const QString &backup_directory, const QString &path, QString *copy,
                     QString *error)
{
    if (backup_directory.isEmpty() || !QFileInfo(path).isFile())
        return true;
    const QDir folder(backup_directory);
    if (!folder.exists()) {
        if (error)
            *error = QStringLiteral("the backup folder %1 does not exist").arg(backup_directory);
        return false;
    }
    // The folder listing includes hidden files, so their numbers are counted too. QFile::copy does
    // not overwrite an existing target, so a clash fails instead.
    const QString target = folder.filePath(mazatrol_backup_name(
        QFileInfo(path).fileName(), folder.entryList(QDir::Files | QDir::Hidden)));
    // *copy is set before the copy is tried, so on failure it names the backup that was attempted.
    if (copy)
        *copy = target;
    QFile source(path);
    if (!source.copy(target)) {
        if (error)
            *error = source.errorString();
        return false;
    }
    return true;
}

} // namespace dnc
