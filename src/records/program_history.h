// Program history in git (ProgramHistory=git): the folder a machine saves
// into is a git repository (made when there is none), and every program a
// machine saves is committed at once, with the machine as its author, so
// that every version of a program that came back from a control can be
// looked at and compared with `git log` or in the window.
//
// The server commits only the file it saved, on top of the branch the
// repository is on: what the operator changed, staged or committed with git
// in the same repository stays as it is, and a commit the operator makes at
// the same moment is not lost (the commit is tried again on the new tip).
// A repository on a network share works too: the share's owner may differ
// from the server's user, and file modes are left alone.
//
// Threads: any; every call opens the repository for itself.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <mutex>
#include <vector>

namespace dnc
{

struct ProgramVersion {
    QString commit; // the full commit id
    QString author;
    QString message;
    QDateTime when;
};

// One file a commit changed, for the dashboard's last changes.
struct ProgramChange {
    QString file; // full path
    ProgramVersion version;
};

class ProgramHistory
{
public:
    ProgramHistory();
    ~ProgramHistory();
    ProgramHistory(const ProgramHistory &) = delete;
    ProgramHistory &operator=(const ProgramHistory &) = delete;

    // Keeps the file at `path` as it is on disk now in the repository that
    // holds it (a new one in its folder when none does), for a commit made
    // later: the content's id, or empty with the reason.
    QString keep_content(const QString &path, QString *error);

    // Commits the file at `path` on the current branch of its repository
    // (made as for keep_content()), by `author`: with `content` (from
    // keep_content()) as it was then, without as it is on disk now. The
    // commit's id, or empty with the reason. A file already committed as it
    // is gives the commit that holds it.
    QString commit_file(const QString &path, const QString &author, const QString &message,
                        QString *error, const QString &content = {});

    // The commit that last changed the file at `path` as the branch has it,
    // with "+" after it when the file on disk differs from that (changes not
    // committed). Empty when the file is in no repository's history.
    QString commit_of(const QString &path, QString *error);

    // The commits that changed `path`, newest first (at most `limit`).
    std::vector<ProgramVersion> versions(const QString &path, int limit, QString *error);
    // The file at `path` as `commit` has it. False with the reason.
    bool content(const QString &path, const QString &commit, QByteArray *content, QString *error);

    // The files the last commits changed in the repositories that hold
    // `folders` (and every repository this object committed to), newest
    // first, at most `limit`.
    std::vector<ProgramChange> last_changes(const QStringList &folders, int limit);

private:
    mutable std::mutex mutex_;
    QStringList repositories_; // working folders committed to
};

} // namespace dnc
