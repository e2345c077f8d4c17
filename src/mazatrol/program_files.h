// A machine's Mazatrol program files during a transfer: the send file the
// blocks are read from, the receive file they are written to, and the
// numbered backup of a file about to be overwritten.
//
// Both files are read and written byte for byte; nothing is converted
// except what the file style itself defines (Camware records to frames and
// back).
#pragma once

#include <QByteArray>
#include <QFile>
#include <QIODevice>
#include <QString>
#include <QStringList>

namespace dnc
{

// The next block of a Norvex-style file: the bytes up to and including the
// next EOT, into *block. True only when an EOT ended it; a tail without
// EOT is left in *block but is no block.
bool read_norvex_block(QIODevice &file, QByteArray *block);

// The next block of a Camware-style file (positioned after its header):
// the frame of the next record that gives one, NUL-only and tape-mark
// records passed over; on a "Mazatrol T1" machine (`t1`) with "p08" in
// front, as that machine's blocks travel. False at the end of the file
// (*block empty).
bool read_camware_block(QIODevice &file, bool t1, QByteArray *block);

class MazatrolSendFile
{
public:
    // Opens `path` for reading in the Camware style (past its header) or
    // the Norvex style. False with the system's reason.
    bool open(const QString &path, bool camware, bool t1, QString *error);
    void close();
    bool is_open() const { return file_.isOpen(); }
    // The next block, as read_norvex_block / read_camware_block. False
    // when no file is open.
    bool read_block(QByteArray *block);

private:
    QFile file_;
    bool camware_ = false;
    bool t1_ = false;
};

// The receive file. Every block is on the disk (written and flushed)
// before the control is told it arrived. A file that already holds a
// program is left as it is until the first block arrives, so that a
// receive that brings nothing never destroys a shop's earlier copy.
class MazatrolReceiveFile
{
public:
    // Opens (creates) `path` for a receive. A new or empty file gets the
    // Camware header at once in that style. False with the system's reason.
    bool open(const QString &path, bool camware, QString *error);
    // Appends `bytes` and flushes them to the system. False with the
    // system's reason when no file is open or the write failed.
    bool append(const QByteArray &bytes, QString *error);
    // Closes the file. True when it was open and is empty (it received
    // nothing, not even a header); *error gets a failed final write.
    bool close(QString *error = nullptr);
    bool is_open() const { return file_.isOpen(); }
    QString path() const { return file_.fileName(); }
    // The program already in the file still waits to be replaced.
    bool holds_earlier_program() const { return replace_pending_; }

private:
    QFile file_;
    bool camware_ = false;
    bool replace_pending_ = false;
};

// The name of the next numbered backup of `file_name` (without folder)
// among `names_in_folder`: base (up to the first "."), "-", one more than
// the largest number found between the last "-" and the last "." of the
// names that begin with the base (letter case ignored; no number counts
// as 0), with at least two digits, and the extension (from the last ".").
// PART1.MZT with PART1-01.MZT and PART1-09.MZT there gives PART1-10.MZT.
QString mazatrol_backup_name(const QString &file_name, const QStringList &names_in_folder);

// Copies an existing file `path` into `backup_directory` under its next
// backup name, never overwriting. Nothing to do (true) when the backup
// folder is not set or the file does not exist. *copy gets the copy's
// path; false with the reason when the copy could not be made.
bool mazatrol_backup(const QString &backup_directory, const QString &path, QString *copy,
                     QString *error);

} // namespace dnc
