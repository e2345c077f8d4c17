#include "config/file_replace.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dnc
{

namespace
{

// The longest file name (in bytes) of Linux file systems, and what a
// scratch name adds to the name it is made of ("." in front, "." and eight
// hex digits behind).
constexpr qsizetype kLongestName = 255;
constexpr qsizetype kScratchMarks = 10;
// A file copied into another goes in pieces of this size.
constexpr qsizetype kCopyPiece = 1024 * 1024;

QString system_reason(int error_number)
{
    return QString::fromLocal8Bit(std::strerror(error_number));
}

// Writes every byte, going on after a write that took only part of them.
// False with errno set when a write fails (ENOSPC on a full disk).
bool write_all(int fd, const QByteArray &data)
{
    const char *p = data.constData();
    qsizetype left = data.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, p, size_t(left));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += written;
        left -= written;
    }
    return true;
}

} // namespace

QString file_to_replace(const QString &path)
{
    const QFileInfo info(path);
    if (info.isSymLink()) {
        const QString canonical = info.canonicalFilePath();
        if (!canonical.isEmpty())
            return canonical;
    }
    return info.absoluteFilePath();
}

bool replace_file(const QString &path, const QByteArray &data, QString *reason,
                  const QString &scratch_name)
{
    return replace_file_with(
        path, [&data](int fd) { return write_all(fd, data); }, reason, scratch_name);
}

bool replace_file_from(const QString &path, const QString &source, QString *reason)
{
    const int in = ::open(QFile::encodeName(source).constData(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        if (reason)
            *reason = QStringLiteral("%1: %2").arg(source, system_reason(errno));
        return false;
    }
    // Piece by piece: a program of any size takes no more memory than one.
    const auto copy = [in](int fd) {
        QByteArray piece(kCopyPiece, Qt::Uninitialized);
        for (;;) {
            const ssize_t got = ::read(in, piece.data(), size_t(piece.size()));
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                return false;
            if (got == 0)
                return true;
            if (!write_all(fd, QByteArray::fromRawData(piece.constData(), got)))
                return false;
        }
    };
    const bool replaced = replace_file_with(path, copy, reason);
    ::close(in);
    return replaced;
}

bool replace_file_with(const QString &path, const std::function<bool(int fd)> &write,
                       QString *reason, const QString &scratch_name)
{
    const QString target = file_to_replace(path);
    const QString folder = QFileInfo(target).absolutePath();
    const QByteArray target_bytes = QFile::encodeName(target);
    auto fail = [&](const QString &why) {
        if (reason)
            *reason = why;
        return false;
    };

    struct stat old_state {
    };
    const bool had_file = ::stat(target_bytes.constData(), &old_state) == 0;
    if (had_file && !S_ISREG(old_state.st_mode))
        return fail(QStringLiteral("not a regular file"));
    // A file the operator made read-only stays as it is, although the
    // folder would allow replacing it.
    if (had_file && ::access(target_bytes.constData(), W_OK) != 0)
        return fail(system_reason(errno));

    QByteArray scratch;
    int fd = -1;
    if (!scratch_name.isEmpty()) {
        scratch = QFile::encodeName(folder + QLatin1Char('/') + scratch_name);
        ::unlink(scratch.constData()); // left over from an interrupted write
        fd = ::open(scratch.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    } else {
        // A hidden name of its own, so that no other file (a program named
        // "O1.NC.tmp") is ever removed or overwritten. A long name is cut so
        // that the scratch name fits wherever the name itself does.
        QString name = QFileInfo(target).fileName();
        while (!name.isEmpty() && QFile::encodeName(name).size() > kLongestName - kScratchMarks)
            name.chop(1);
        const QString base = folder + QStringLiteral("/.") + name;
        for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
            scratch = QFile::encodeName(
                base + QStringLiteral(".%1").arg(QRandomGenerator::global()->generate(), 8, 16,
                                                 QLatin1Char('0')));
            fd = ::open(scratch.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd < 0 && errno != EEXIST)
                break;
        }
    }
    if (fd < 0)
        return fail(system_reason(errno));
    auto fail_with_scratch = [&](int error_number) {
        if (fd >= 0)
            ::close(fd);
        ::unlink(scratch.constData());
        return fail(system_reason(error_number));
    };

    if (!write(fd))
        return fail_with_scratch(errno);
    if (had_file)
        ::fchmod(fd, old_state.st_mode & 07777);
    if (::fsync(fd) != 0)
        return fail_with_scratch(errno);
    const int closed = ::close(fd);
    fd = -1;
    if (closed != 0)
        return fail_with_scratch(errno);
    if (::rename(scratch.constData(), target_bytes.constData()) != 0)
        return fail_with_scratch(errno);
    const int folder_fd =
        ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder_fd >= 0) {
        ::fsync(folder_fd);
        ::close(folder_fd);
    }
    return true;
}

} // namespace dnc
