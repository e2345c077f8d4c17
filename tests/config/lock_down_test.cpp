// The lock-down settings and the allowed-folder rule on real folders with
// real symbolic links: what lies inside, what a link or ".." reaches, and a
// file about to be saved.
#include "config/lock_down.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace dnc
{
namespace
{

TEST(LockDown, SettingsAreOffUnlessSetAndFoldersAreSplitAtSemicolons)
{
    EXPECT_FALSE(load_lock_down_settings(IniFile::from_bytes("[DUREravur]\n"))
                     .allowed_folders.restricted());
    const LockDownSettings s = load_lock_down_settings(IniFile::from_bytes(
        "[dureravur]\nremotetoken= abc \nAllowedFolders= /srv/nc ;; /home/cnc/progs/ ;\n"
        "RemoteBind=127.0.0.1\n"));
    EXPECT_EQ(s.remote_token, "abc");
    EXPECT_EQ(s.remote_bind, "127.0.0.1");
    EXPECT_EQ(s.allowed_folders.folders(), (QStringList{"/srv/nc/", "/home/cnc/progs/"}));
}

TEST(LockDown, OnlyPathsReallyInsideAnAllowedFolderAreAllowed)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString root = dir.path() + '/';
    QDir(root).mkpath("nc/sub");
    QDir(root).mkpath("nc-other");
    QDir(root).mkpath("outside");
    QFile(root + "nc/O1.NC").open(QIODevice::WriteOnly);
    QFile(root + "outside/secret.nc").open(QIODevice::WriteOnly);
    QFile::link(root + "outside", root + "nc/link-out");
    QFile::link(root + "outside/secret.nc", root + "nc/secret-link.nc");
    QFile::link(root + "outside/new.nc", root + "nc/dangling.nc");
    QFile::link(root + "nc/sub", root + "nc/link-in");
    QFile::link(root + "nc", root + "nc-link"); // another name for the allowed folder
    const AllowedFolders allowed({root + "nc", root + "not-made-yet"});

    const struct {
        QString path;
        bool allowed;
    } cases[] = {
        {root + "nc", true},
        {root + "nc/", true},
        {root + "nc/O1.NC", true},
        {root + "nc/sub/new.nc", true},          // about to be saved
        {root + "nc/link-in/new.nc", true},      // a link that stays inside
        {root + "nc-link/O1.NC", true},          // the folder reached through a link
        {root + "nc/./O1.NC", true},
        {root + "nc-other/O1.NC", false},        // a name that merely starts the same
        {root + "outside/secret.nc", false},
        {root + "nc/../outside/secret.nc", false},
        {root + "nc/sub/../../outside/secret.nc", false},
        {root + "nc/missing/../../outside/new.nc", false}, // ".." below what exists
        {root + "nc/link-out/secret.nc", false},
        {root + "nc/link-out/new.nc", false},
        {root + "nc/secret-link.nc", false},
        {root + "nc/dangling.nc", false}, // saving would write through the link
        {"/etc/passwd", false},
        {"relative/O1.NC", false},
        {QString(root + "nc/O1.NC").append(QChar(0)).append("x"), false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(allowed.allows(c.path), c.allowed) << c.path.toStdString();

    EXPECT_TRUE(AllowedFolders().allows("/etc/passwd")) << "no folders: everything allowed";
}

} // namespace
} // namespace dnc
