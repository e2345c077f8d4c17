/*
 * Keeps versions of saved program files in git through libgit2. Every call resolves the file's
 * real path, opens the repository that holds it, and works with its path relative to the working
 * folder. keep_content and commit_file also create a repository in the file's folder when none
 * holds it. commit_file builds a tree from the branch tip with only this file's blob replaced and
 * points HEAD at the new commit; it tries again when HEAD moved meanwhile. keep_content stores the
 * blob first, so that a later commit can use the content as it was. walk_changes feeds commit_of
 * and versions by comparing each commit's blob of the file with its first parent's. Folders
 * committed to are remembered under mutex_, so that last_changes scans them too.
 */
#include "records/program_history.h"

#include <QDir>
#include <QFileInfo>
#include <QSysInfo>
#include <git2.h>

#include <algorithm>
#include <map>
#include <memory>

namespace dnc
{

namespace
{

// A commit that another writer (the operator's git) beat is tried again
// this often on the new tip.
constexpr int kCommitTries = 5;
// How far back a file's history is looked for.
constexpr int kMaxWalk = 20000;

// Each raw libgit2 object is wrapped right after the call that made it succeeds, so every early
// return frees it.
template <typename T, void (*Free)(T *)> struct Deleter {
    void operator()(T *p) const { Free(p); }
};
template <typename T, void (*Free)(T *)> using Git = std::unique_ptr<T, Deleter<T, Free>>;
using Repository = Git<git_repository, git_repository_free>;
using Commit = Git<git_commit, git_commit_free>;
using Tree = Git<git_tree, git_tree_free>;
using TreeEntry = Git<git_tree_entry, git_tree_entry_free>;
using Index = Git<git_index, git_index_free>;
using Reference = Git<git_reference, git_reference_free>;
using Signature = Git<git_signature, git_signature_free>;
using Revwalk = Git<git_revwalk, git_revwalk_free>;
using Blob = Git<git_blob, git_blob_free>;
using Diff = Git<git_diff, git_diff_free>;

// Reads the message of the latest failing libgit2 call in this thread, with a fixed text when
// there is none.
QString git_error_text()
{
    const git_error *e = git_error_last();
    return e && e->message ? QString::fromUtf8(e->message) : QStringLiteral("unknown git error");
}

QString oid_text(const git_oid &oid)
{
    // Room for the full hex id and its terminating zero.
    char text[GIT_OID_HEXSZ + 1] = {};
    git_oid_tostr(text, sizeof text, &oid);
    return QString::fromLatin1(text);
}

// With the slash, a startsWith test matches whole folder names only: "/data/prog/" does not match
// "/data/programs/x".
QString with_slash(QString path)
{
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    return path;
}

// The file's folder and name with every link resolved (the folder must
// exist; the file need not).
QString real_path(const QString &path)
{
    const QFileInfo info(path);
    // canonicalFilePath is empty for a folder that does not exist, which makes the result empty.
    const QString folder = QFileInfo(info.absolutePath()).canonicalFilePath();
    if (folder.isEmpty())
        return {};
    return with_slash(folder) + info.fileName();
}

// The repository that holds `folder` (looking upwards), or null.
Repository open_repository(const QString &folder)
{
    git_repository *repo = nullptr;
    const QByteArray name = QFile::encodeName(folder);
    // With flags 0, libgit2 searches the folder and then its parents for a repository.
    if (git_repository_open_ext(&repo, name.constData(), 0, nullptr) != 0)
        return {};
    return Repository(repo);
}

// The path of `real` inside the repository's working folder ("/" between
// parts), or empty when it lies outside.
QString relative_path(git_repository *repo, const QString &real)
{
    const char *workdir = git_repository_workdir(repo);
    if (!workdir)
        return {};
    // The working folder is made canonical like `real`, so links on either side do not spoil the
    // prefix test; with_slash puts back the trailing slash that canonicalFilePath drops.
    const QString root = with_slash(QFileInfo(QFile::decodeName(workdir)).canonicalFilePath());
    if (!real.startsWith(root))
        return {};
    return real.mid(root.size());
}

Commit head_commit(git_repository *repo)
{
    git_object *object = nullptr;
    // Fails in a repository without commits; callers then treat the file as having no parent
    // version.
    if (git_revparse_single(&object, repo, "HEAD^{commit}") != 0)
        return {};
    return Commit(reinterpret_cast<git_commit *>(object));
}

// The blob of `relative` in `commit`, or a zero id when it has none.
git_oid blob_in(git_commit *commit, const QString &relative)
{
    git_oid none{};
    if (!commit)
        return none;
    git_tree *raw_tree = nullptr;
    if (git_commit_tree(&raw_tree, commit) != 0)
        return none;
    const Tree tree(raw_tree);
    git_tree_entry *raw_entry = nullptr;
    if (git_tree_entry_bypath(&raw_entry, tree.get(), relative.toUtf8().constData()) != 0)
        return none;
    const TreeEntry entry(raw_entry);
    // A folder or any other non-blob entry at that path counts as no file.
    if (git_tree_entry_type(entry.get()) != GIT_OBJECT_BLOB)
        return none;
    return *git_tree_entry_id(entry.get());
}

bool is_zero(const git_oid &oid)
{
    return git_oid_is_zero(&oid) != 0;
}

ProgramVersion version_of(git_commit *commit)
{
    ProgramVersion v;
    v.commit = oid_text(*git_commit_id(commit));
    const git_signature *author = git_commit_author(commit);
    v.author = QString::fromUtf8(author->name);
    v.message = QString::fromUtf8(git_commit_message(commit)).trimmed();
    v.when = QDateTime::fromSecsSinceEpoch(author->when.time);
    return v;
}

// A machine name as a git author: git refuses "<" and ">" there.
QString author_name(QString name)
{
    name.replace(QLatin1Char('<'), QLatin1Char('(')).replace(QLatin1Char('>'), QLatin1Char(')'));
    name = name.trimmed();
    return name.isEmpty() ? QStringLiteral("DNC server") : name;
}

// git asks for an e-mail address with the author: the server's, by its
// host name.
QByteArray author_email()
{
    QString host = QSysInfo::machineHostName();
    host.remove(QLatin1Char('<')).remove(QLatin1Char('>'));
    return (QStringLiteral("dncserver@") + (host.isEmpty() ? QStringLiteral("localhost") : host))
        .toUtf8();
}

// Walks the branch from its tip and calls `found` for each commit that
// changed `relative`, until it returns false.
template <typename Found>
void walk_changes(git_repository *repo, const QString &relative, Found found)
{
    git_revwalk *raw_walk = nullptr;
    if (git_revwalk_new(&raw_walk, repo) != 0)
        return;
    const Revwalk walk(raw_walk);
    // Newest first, with children always before their parents.
    git_revwalk_sorting(walk.get(), GIT_SORT_TOPOLOGICAL | GIT_SORT_TIME);
    if (git_revwalk_push_head(walk.get()) != 0)
        return;
    git_oid id;
    int walked = 0;
    // kMaxWalk counts every commit visited, including those skipped.
    while (walked++ < kMaxWalk && git_revwalk_next(&id, walk.get()) == 0) {
        git_commit *raw = nullptr;
        if (git_commit_lookup(&raw, repo, &id) != 0)
            continue;
        const Commit commit(raw);
        const git_oid mine = blob_in(commit.get(), relative);
        if (is_zero(mine))
            continue;
        git_oid parents_blob{};
        // A root commit has no parent, so a file it holds counts as changed there.
        if (git_commit_parentcount(commit.get()) > 0) {
            git_commit *raw_parent = nullptr;
            if (git_commit_parent(&raw_parent, commit.get(), 0) == 0) {
                const Commit parent(raw_parent);
                parents_blob = blob_in(parent.get(), relative);
            }
        }
        // Only the first parent is compared, so a merge that took the file from its first parent
        // is skipped.
        if (git_oid_equal(&mine, &parents_blob))
            continue;
        // The callback returns false to stop the walk.
        if (!found(commit.get()))
            return;
    }
}

} // namespace

ProgramHistory::ProgramHistory()
{
    // libgit2 counts init calls; each object's destructor gives its own back with
    // git_libgit2_shutdown.
    git_libgit2_init();
    // The save folder may be a share mounted with another owner; the server
    // only ever opens the folders it was set up to save into.
    git_libgit2_opts(GIT_OPT_SET_OWNER_VALIDATION, 0);
}

ProgramHistory::~ProgramHistory()
{
    git_libgit2_shutdown();
}

namespace
{

// The repository that holds the file at `real` (looking upwards from its
// folder), made in its folder when there is none.
Repository repository_for(const QString &real, QString *error)
{
    // The search starts in the file's folder; flag 0 makes the new repository one with a working
    // folder.
    const QString folder = QFileInfo(real).path();
    Repository repo = open_repository(folder);
    if (repo)
        return repo;
    git_repository *made = nullptr;
    if (git_repository_init(&made, QFile::encodeName(folder).constData(), 0) != 0) {
        *error = QStringLiteral("cannot make a repository in %1: %2").arg(folder, git_error_text());
        return {};
    }
    return Repository(made);
}

} // namespace

// Writes the file's current bytes into the object database without committing; the returned hex id
// is what commit_file takes as `content`.
QString ProgramHistory::keep_content(const QString &path, QString *error)
{
    const QString real = real_path(path);
    if (real.isEmpty() || !QFileInfo(real).isFile()) {
        *error = QStringLiteral("%1 is not there").arg(path);
        return {};
    }
    const Repository repo = repository_for(real, error);
    if (!repo)
        return {};
    git_oid blob;
    if (git_blob_create_from_disk(&blob, repo.get(), QFile::encodeName(real).constData()) != 0) {
        *error = git_error_text();
        return {};
    }
    return oid_text(blob);
}

QString ProgramHistory::commit_file(const QString &path, const QString &author,
                                    const QString &message, QString *error, const QString &content)
{
    const QString real = real_path(path);
    // With `content`, the file need not exist on disk any more, since its bytes are already
    // stored.
    if (real.isEmpty() || (content.isEmpty() && !QFileInfo(real).isFile())) {
        *error = QStringLiteral("%1 is not there").arg(path);
        return {};
    }
    const QString folder = QFileInfo(real).path();
    const Repository repo = repository_for(real, error);
    if (!repo)
        return {};
    // Empty when the file lies outside the working folder or the repository has none.
    const QString relative = relative_path(repo.get(), real);
    if (relative.isEmpty()) {
        *error = QStringLiteral("%1 lies outside the repository's folder").arg(real);
        return {};
    }
    const QByteArray relative_utf8 = relative.toUtf8();

    git_oid blob;
    if (!content.isEmpty()) {
        // The content as it was saved, kept then.
        git_blob *kept = nullptr;
        // The id must parse and name a blob already stored; the looked-up blob is only checked and
        // then freed.
        if (git_oid_fromstr(&blob, content.toLatin1().constData()) != 0 ||
            git_blob_lookup(&kept, repo.get(), &blob) != 0) {
            *error = QStringLiteral("the saved content %1 is not in the repository").arg(content);
            return {};
        }
        git_blob_free(kept);
    } else if (git_blob_create_from_disk(&blob, repo.get(), QFile::encodeName(real).constData()) !=
               0) {
        *error = git_error_text();
        return {};
    }
    git_signature *raw_signature = nullptr;
    if (git_signature_now(&raw_signature, author_name(author).toUtf8().constData(),
                          author_email().constData()) != 0) {
        *error = git_error_text();
        return {};
    }
    const Signature signature(raw_signature);

    // Each attempt starts from the tip as it is now, so a commit made by someone else between
    // attempts becomes the parent.
    for (int attempt = 0; attempt < kCommitTries; ++attempt) {
        // The tree of the branch's tip with this one file replaced: nothing
        // the operator staged or left changed in the working folder goes in.
        const Commit parent = head_commit(repo.get());
        const git_oid committed = blob_in(parent.get(), relative);
        // When the tip already holds these exact bytes, no empty commit is made; the tip's id is
        // returned and the folder recorded.
        if (parent && git_oid_equal(&committed, &blob)) {
            std::lock_guard lock(mutex_);
            if (!repositories_.contains(folder))
                repositories_.append(folder);
            return oid_text(*git_commit_id(parent.get()));
        }
        // An index in memory only, apart from the repository's index file; loaded with the tip's
        // tree, it leaves out anything staged in the working folder. Without a parent it starts
        // empty, so the first commit holds only this file.
        git_index *raw_index = nullptr;
        if (git_index_new(&raw_index) != 0) {
            *error = git_error_text();
            return {};
        }
        const Index tree_index(raw_index);
        if (parent) {
            git_tree *raw_tree = nullptr;
            if (git_commit_tree(&raw_tree, parent.get()) != 0) {
                *error = git_error_text();
                return {};
            }
            const Tree parent_tree(raw_tree);
            if (git_index_read_tree(tree_index.get(), parent_tree.get()) != 0) {
                *error = git_error_text();
                return {};
            }
        }
        git_index_entry entry{};
        // A plain, non-executable file; entry.path points into relative_utf8, which lives until
        // the end of the call.
        entry.mode = GIT_FILEMODE_BLOB;
        entry.id = blob;
        entry.path = relative_utf8.constData();
        git_oid tree_id;
        git_tree *raw_tree = nullptr;
        // The add replaces any entry already at that path, and the tree is written into the
        // repository's object database.
        if (git_index_add(tree_index.get(), &entry) != 0 ||
            git_index_write_tree_to(&tree_id, tree_index.get(), repo.get()) != 0 ||
            git_tree_lookup(&raw_tree, repo.get(), &tree_id) != 0) {
            *error = git_error_text();
            return {};
        }
        const Tree tree(raw_tree);
        const git_commit *parents[] = {parent.get()};
        git_oid commit_id;
        // Moves HEAD to the new commit only when HEAD still points at `parent`; a root commit has
        // no parents.
        const int made = git_commit_create(&commit_id, repo.get(), "HEAD", signature.get(),
                                           signature.get(), "UTF-8", message.toUtf8().constData(),
                                           tree.get(), parent ? 1 : 0, parent ? parents : nullptr);
        if (made == GIT_EMODIFIED)
            continue; // the branch moved meanwhile: again on its new tip
        if (made != 0) {
            *error = git_error_text();
            return {};
        }
        // The repository's own index learns the file as committed, so that
        // `git status` does not show it as changed; the operator's other
        // staged changes stay. An index that is busy is left alone.
        git_index *raw_repo_index = nullptr;
        // Any failure here is ignored: the commit already exists, and its id is still returned.
        if (git_repository_index(&raw_repo_index, repo.get()) == 0) {
            const Index repo_index(raw_repo_index);
            if (git_index_read(repo_index.get(), 0) == 0 &&
                git_index_add(repo_index.get(), &entry) == 0)
                git_index_write(repo_index.get());
        }
        {
            // The file's folder is recorded, not the repository root; last_changes opens it
            // upwards and merges folders of one repository.
            std::lock_guard lock(mutex_);
            if (!repositories_.contains(folder))
                repositories_.append(folder);
        }
        return oid_text(commit_id);
    }
    *error = QStringLiteral("the branch kept moving while committing");
    return {};
}

// A path in no repository gives empty without setting `error`.
QString ProgramHistory::commit_of(const QString &path, QString *error)
{
    const QString real = real_path(path);
    if (real.isEmpty())
        return {};
    const Repository repo = open_repository(QFileInfo(real).path());
    if (!repo)
        return {};
    const QString relative = relative_path(repo.get(), real);
    if (relative.isEmpty())
        return {};
    QString found;
    // The first commit the walk reports is the newest change, so it stops there.
    walk_changes(repo.get(), relative, [&found](git_commit *commit) {
        found = oid_text(*git_commit_id(commit));
        return false;
    });
    if (found.isEmpty())
        return {};
    const Commit head = head_commit(repo.get());
    const git_oid committed = blob_in(head.get(), relative);
    git_oid on_disk;
    // Hashes the file as git would, without storing it. When the file cannot be read, the id comes
    // back without "+" and with the reason.
    if (git_odb_hashfile(&on_disk, QFile::encodeName(real).constData(), GIT_OBJECT_BLOB) != 0) {
        *error = git_error_text();
        return found;
    }
    // A file that the tip does not hold but that is on disk also gets "+".
    return git_oid_equal(&committed, &on_disk) ? found : found + QLatin1Char('+');
}

std::vector<ProgramVersion> ProgramHistory::versions(const QString &path, int limit, QString *error)
{
    std::vector<ProgramVersion> versions;
    const QString real = real_path(path);
    const Repository repo = real.isEmpty() ? Repository() : open_repository(QFileInfo(real).path());
    if (!repo) {
        *error = QStringLiteral("%1 is in no repository").arg(path);
        return versions;
    }
    const QString relative = relative_path(repo.get(), real);
    // Collecting stops once `limit` versions have been gathered.
    walk_changes(repo.get(), relative, [&](git_commit *commit) {
        versions.push_back(version_of(commit));
        return int(versions.size()) < limit;
    });
    return versions;
}

bool ProgramHistory::content(const QString &path, const QString &commit, QByteArray *content,
                             QString *error)
{
    const QString real = real_path(path);
    const Repository repo = real.isEmpty() ? Repository() : open_repository(QFileInfo(real).path());
    if (!repo) {
        *error = QStringLiteral("%1 is in no repository").arg(path);
        return false;
    }
    const QString relative = relative_path(repo.get(), real);
    git_oid id;
    git_commit *raw = nullptr;
    // The text id is parsed first, then looked up as a commit; either failure gives the same
    // reason.
    if (git_oid_fromstrp(&id, commit.toLatin1().constData()) != 0 ||
        git_commit_lookup(&raw, repo.get(), &id) != 0) {
        *error = QStringLiteral("no commit %1").arg(commit);
        return false;
    }
    const Commit found(raw);
    const git_oid blob_id = blob_in(found.get(), relative);
    git_blob *raw_blob = nullptr;
    // The file's bytes are copied out whole, so `content` outlives the blob.
    if (is_zero(blob_id) || git_blob_lookup(&raw_blob, repo.get(), &blob_id) != 0) {
        *error = QStringLiteral("%1 is not in commit %2").arg(relative, commit);
        return false;
    }
    const Blob blob(raw_blob);
    *content = QByteArray(static_cast<const char *>(git_blob_rawcontent(blob.get())),
                          qsizetype(git_blob_rawsize(blob.get())));
    return true;
}

std::vector<ProgramChange> ProgramHistory::last_changes(const QStringList &folders, int limit)
{
    // The recorded folders are copied while the lock is held, so that no git work runs under it.
    QStringList wanted = folders;
    {
        std::lock_guard lock(mutex_);
        wanted += repositories_;
    }
    // Each repository once, by its working folder.
    std::map<QString, Repository> repos;
    for (const QString &folder : wanted) {
        const QString real = QFileInfo(folder).canonicalFilePath();
        if (real.isEmpty())
            continue;
        Repository repo = open_repository(real);
        if (!repo || !git_repository_workdir(repo.get()))
            continue;
        const QString root =
            QFileInfo(QFile::decodeName(git_repository_workdir(repo.get()))).canonicalFilePath();
        if (!repos.count(root))
            repos.emplace(root, std::move(repo));
    }
    std::vector<ProgramChange> changes;
    for (auto &[root, repo] : repos) {
        git_revwalk *raw_walk = nullptr;
        if (git_revwalk_new(&raw_walk, repo.get()) != 0)
            continue;
        const Revwalk walk(raw_walk);
        // Time order only: the newest commits of this repository come first.
        git_revwalk_sorting(walk.get(), GIT_SORT_TIME);
        if (git_revwalk_push_head(walk.get()) != 0)
            continue;
        git_oid id;
        int taken = 0;
        // taken counts files, not commits, and is checked per commit, so the last commit adds all
        // its files: with limit 5 and a commit of 8 files, all 8 are added.
        while (taken < limit && git_revwalk_next(&id, walk.get()) == 0) {
            git_commit *raw = nullptr;
            if (git_commit_lookup(&raw, repo.get(), &id) != 0)
                continue;
            const Commit commit(raw);
            git_tree *raw_tree = nullptr;
            git_tree *raw_parent_tree = nullptr;
            if (git_commit_tree(&raw_tree, commit.get()) != 0)
                continue;
            const Tree tree(raw_tree);
            // Stays null for a root commit; diffing against no tree lists every file of it as
            // added.
            Tree parent_tree;
            if (git_commit_parentcount(commit.get()) > 0) {
                git_commit *raw_parent = nullptr;
                if (git_commit_parent(&raw_parent, commit.get(), 0) == 0) {
                    const Commit parent(raw_parent);
                    if (git_commit_tree(&raw_parent_tree, parent.get()) == 0)
                        parent_tree.reset(raw_parent_tree);
                }
            }
            git_diff *raw_diff = nullptr;
            if (git_diff_tree_to_tree(&raw_diff, repo.get(), parent_tree.get(), tree.get(),
                                      nullptr) != 0)
                continue;
            const Diff diff(raw_diff);
            const ProgramVersion version = version_of(commit.get());
            for (size_t i = 0; i < git_diff_num_deltas(diff.get()); ++i) {
                const git_diff_delta *delta = git_diff_get_delta(diff.get(), i);
                // Deleted files are left out, since there is no file left to show.
                if (delta->status == GIT_DELTA_DELETED)
                    continue;
                changes.push_back(
                    {with_slash(root) + QString::fromUtf8(delta->new_file.path), version});
                ++taken;
            }
        }
    }
    // Merges all repositories newest first by author time; stable_sort keeps each walk's order for
    // equal times.
    std::stable_sort(changes.begin(), changes.end(),
                     [](const auto &a, const auto &b) { return a.version.when > b.version.when; });
    // Cuts the merged list to `limit` in total.
    if (int(changes.size()) > limit)
        changes.resize(std::size_t(limit));
    return changes;
}

} // namespace dnc
