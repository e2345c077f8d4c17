/*
 * Hands out an open file one line, or one bounded piece of a long line, at a time, under one mutex
 * so that the reader thread and open or close on another thread share the cursor safely. open
 * resets the buffer, cursor, counters and CR state. next scans buffer_ from start_ for a CR or LF,
 * and calls fill to compact the buffer and append up to kReadSize more bytes when it finds none.
 * consumed_ counts every byte handed out or skipped, for position(). A read error is kept in
 * error_, and next then answers Closed until the next open.
 */
#include "engine/direct_send_file.h"

namespace dnc
{

namespace
{

// Read from the disk in pieces of this size.
constexpr qint64 kReadSize = 65536;

} // namespace

bool DirectSendFile::open(const QString &path, QString *error)
{
    std::lock_guard lock(mutex_);
    // Closing first lets open replace a file that is still open; every cursor field below is reset
    // so the new file starts from byte 0.
    file_.close();
    file_.setFileName(path);
    buffer_.clear();
    start_ = 0;
    consumed_ = 0;
    skip_lf_ = false;
    error_.clear();
    if (!file_.open(QIODevice::ReadOnly)) {
        if (error)
            *error = file_.errorString();
        return false;
    }
    // The size is taken once here; position() is measured against it.
    size_ = file_.size();
    return true;
}

void DirectSendFile::close()
{
    std::lock_guard lock(mutex_);
    file_.close();
    buffer_.clear();
    // squeeze gives back the buffer's capacity, so a closed file holds no memory; error_ and
    // consumed_ keep their last values.
    buffer_.squeeze();
    start_ = 0;
}

bool DirectSendFile::is_open() const
{
    std::lock_guard lock(mutex_);
    return file_.isOpen();
}

QString DirectSendFile::path() const
{
    std::lock_guard lock(mutex_);
    return file_.fileName();
}

QString DirectSendFile::error() const
{
    std::lock_guard lock(mutex_);
    return error_;
}

qint64 DirectSendFile::position() const
{
    std::lock_guard lock(mutex_);
    return consumed_;
}

qint64 DirectSendFile::size() const
{
    std::lock_guard lock(mutex_);
    return size_;
}

// Runs with mutex_ already held by next. Example: with start_ 60000 in a 65536-byte buffer, 5536
// bytes are kept and up to 65536 more are read after them.
bool DirectSendFile::fill()
{
    // Keep the unread rest, then append the next piece of the file.
    buffer_.remove(0, start_);
    start_ = 0;
    const qsizetype kept = buffer_.size();
    buffer_.resize(kept + kReadSize);
    const qint64 n = file_.read(buffer_.data() + kept, kReadSize);
    // Shrinks to what was really read, so a short read or a failed read (n < 0) leaves no stale
    // bytes.
    buffer_.resize(kept + std::max<qint64>(n, 0));
    if (n < 0) {
        error_ = file_.errorString();
        return false;
    }
    // False with error_ empty means the end of the file.
    return n > 0;
}

DirectSendFile::Read DirectSendFile::next(QString *text)
{
    std::lock_guard lock(mutex_);
    if (!file_.isOpen() || !error_.isEmpty())
        return Read::Closed;
    // Where the search for a line end resumes, so that bytes already searched are not searched
    // again after a fill.
    qsizetype scanned = start_;
    for (;;) {
        // A CR that ended the previous line at the buffer's end can only be paired with its LF
        // once at least one more byte is there.
        if (skip_lf_ && start_ < buffer_.size()) {
            skip_lf_ = false;
            if (buffer_.at(start_) == '\n') {
                ++start_;
                ++consumed_;
                scanned = start_;
            }
        }
        const char *data = buffer_.constData();
        qsizetype end = -1;
        for (qsizetype i = scanned; i < buffer_.size(); ++i) {
            if (data[i] == '\n' || data[i] == '\r') {
                end = i;
                break;
            }
        }
        if (end >= 0 && end - start_ <= kLongestPiece) {
            *text = QString::fromLatin1(data + start_, end - start_);
            // The line end is consumed now; an LF right after a CR is swallowed later instead of
            // giving an empty line.
            skip_lf_ = data[end] == '\r';
            consumed_ += end + 1 - start_;
            start_ = end + 1;
            return Read::Line;
        }
        // A piece is handed out when the line end is too far, or when kLongestPiece unread bytes
        // hold no line end. A 100000-byte line gives a 65536-byte Piece, then a 34464-byte Line.
        if (end >= 0 || buffer_.size() - start_ >= kLongestPiece) {
            // A line longer than a piece: hand out a piece of it.
            *text = QString::fromLatin1(data + start_, kLongestPiece);
            consumed_ += kLongestPiece;
            start_ += kLongestPiece;
            return Read::Piece;
        }
        // After fill the unread bytes sit at offset 0, so the search resumes just past them.
        scanned = buffer_.size() - start_;
        if (!fill()) {
            if (!error_.isEmpty())
                return Read::Closed;
            if (skip_lf_ && buffer_.isEmpty())
                skip_lf_ = false;
            // A line end at the very end of the file gives End here, not an empty last line.
            if (start_ >= buffer_.size())
                return Read::End;
            // The last line has no line end.
            *text = QString::fromLatin1(buffer_.constData() + start_, buffer_.size() - start_);
            consumed_ += buffer_.size() - start_;
            start_ = buffer_.size();
            return Read::Line;
        }
        // fill() moved the unread rest to the front of the buffer.
    }
}

} // namespace dnc
