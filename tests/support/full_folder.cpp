/*
 * Mounts a 256 KiB tmpfs over a temporary folder, but only when running as root; otherwise it
 * keeps the reason it could not. fill() then fills that file system through one filler file, and
 * make_room() deletes that file again.
 */
#include "support/full_folder.h"

#include <QFile>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

namespace dnc::test
{

FullFolder::FullFolder()
{
    if (::geteuid() != 0) {
        skip_reason_ = QStringLiteral("a full disk is a small tmpfs, and mounting one needs root");
        return;
    }
    const QByteArray where = QFile::encodeName(dir_.path());
    // MS_NOSUID and MS_NODEV keep the test's tmpfs from honouring set-uid bits or device files,
    // and mode 0777 lets a server running as another user write into it.
    if (::mount("tmpfs", where.constData(), "tmpfs", MS_NOSUID | MS_NODEV, "size=256k,mode=0777") !=
        0) {
        skip_reason_ = QStringLiteral("cannot mount a tmpfs here: %1")
                           .arg(QString::fromLocal8Bit(std::strerror(errno)));
        return;
    }
    mounted_ = true;
}

FullFolder::~FullFolder()
{
    // MNT_DETACH unmounts even while a file on it is still open. This runs in the body, before
    // dir_ is destroyed, so the temporary folder is removed only once the tmpfs is off it.
    if (mounted_)
        ::umount2(QFile::encodeName(dir_.path()).constData(), MNT_DETACH);
}

void FullFolder::fill()
{
    // Without the tmpfs the folder sits on the real disk, which this must not fill.
    if (!mounted_)
        return;
    const QByteArray filler = QFile::encodeName(path() + QStringLiteral(".filler"));
    const int fd = ::open(filler.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    const QByteArray block(4096, 'x');
    // Writes 4096-byte blocks until write returns 0 or fails, which on the full tmpfs is ENOSPC.
    while (::write(fd, block.constData(), size_t(block.size())) > 0) {
    }
    // What is left of the last block.
    while (::write(fd, "x", 1) > 0) {
    }
    ::close(fd);
}

void FullFolder::make_room()
{
    ::unlink(QFile::encodeName(path() + QStringLiteral(".filler")).constData());
}

} // namespace dnc::test
