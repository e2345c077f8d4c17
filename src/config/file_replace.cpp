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
        // "O1.NC.tmp") is ever removed or overwritten.
        const QString base = folder + QStringLiteral("/.") + QFileInfo(target).fileName();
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

    if (!write_all(fd, data))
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
