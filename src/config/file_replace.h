// Replacing a file's whole content so that it holds either its old content
// or the complete new one at every moment, whatever happens meanwhile: a
// full disk, a write error, a power cut. The new content goes into a
// scratch file in the same folder; every write and the flush to the disk
// (fsync) are checked; only a complete scratch file is renamed over the
// file, and the folder is flushed so that the rename survives a power cut.
// A failed replacement removes its scratch file and leaves the file as it
// was.
//
// A symbolic link stays a link: the file it points to is replaced. A file
// that keeps its content (a read-only file in a writable folder) and a name
// that is not a regular file (a folder, a FIFO, a device) are refused.
//
// Threads: any; callers serialise writers of the same file themselves.
#pragma once

#include <QByteArray>
#include <QString>
#include <functional>

namespace dnc
{

// The file a path names for writing: the target of a symbolic link (so the
// link stays a link), else the path itself, absolute.
QString file_to_replace(const QString &path);

// Replaces the content of `path` with `data` (creating the file when it is
// missing). The scratch file is `scratch_name` in the same folder (a name
// left over from an interrupted write is removed first), or, when
// `scratch_name` is empty, a new hidden name that no other file has. False
// with the system's reason in *reason ("No space left on device",
// "Permission denied", ...).
bool replace_file(const QString &path, const QByteArray &data, QString *reason,
                  const QString &scratch_name = {});

// The same with the content of the file `source`, copied piece by piece
// (a file of any size takes little memory).
bool replace_file_from(const QString &path, const QString &source, QString *reason);

// The same with a content that `write` writes into the scratch file's
// descriptor; false (with errno set) when a write failed.
bool replace_file_with(const QString &path, const std::function<bool(int fd)> &write,
                       QString *reason, const QString &scratch_name = {});

} // namespace dnc
