// The program file of a direct send ("Send Text"), read line by line while
// it is sent, so that a program far larger than an editor should hold goes
// out with memory that does not grow with the file.
//
// Lines end with CR LF, LF or CR, as in every program file; a line end at
// the end of the file does not start another line. A line longer than
// kLongestPiece characters comes out in pieces, the last of which carries
// the line's end, so even a file without any line end is read in bounded
// memory. Bytes are characters (Latin-1), as everywhere on the line.
//
// Threads: opened and closed on the UI thread, read by the machine's send
// worker; a close while the worker reads is safe (the next read says
// Closed).
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <mutex>

namespace dnc
{

class DirectSendFile
{
public:
    static constexpr qsizetype kLongestPiece = 65536;

    enum class Read {
        Line,   // a whole line, or the last piece of a long one
        Piece,  // part of a long line; more of it follows
        End,    // the file has no more lines
        Closed, // the file was closed (a Stop), or reading failed
    };

    DirectSendFile() = default;
    DirectSendFile(const DirectSendFile &) = delete;
    DirectSendFile &operator=(const DirectSendFile &) = delete;

    // Opens `path` for reading from its start, closing a file still open.
    // False with the system's reason in *error.
    bool open(const QString &path, QString *error);
    void close();
    bool is_open() const;
    QString path() const;

    // The next line (without its line end) or piece of a line.
    Read next(QString *text);
    // The reason a read failed (empty after a plain close).
    QString error() const;

    // How far reading has come, and the file's size, in bytes.
    qint64 position() const;
    qint64 size() const;

private:
    // Refills the buffer; false at the end of the file or on an error.
    bool fill();

    mutable std::mutex mutex_;
    QFile file_;
    QString error_;
    QByteArray buffer_;
    qsizetype start_ = 0; // first unread byte of buffer_
    qint64 consumed_ = 0; // bytes of the file handed out or skipped
    qint64 size_ = 0;
    bool skip_lf_ = false; // a CR ended the last line: an LF right after it belongs to it
};

} // namespace dnc
