/*
 * Checks the version helpers and how choose_user_data_folder picks the user data folder. Each case
 * fills UserDataSources around fixed working, program and data folders. A set of paths stands in
 * for the filesystem's existence check, and the chosen folder is compared with the expected one.
 */
#include "app/install_paths.h"

#include <QSet>
#include <gtest/gtest.h>

namespace dnc
{
namespace
{

TEST(InstallPaths, ShortVersionIsTheFirstThreeCharacters)
{
    EXPECT_FALSE(version_string().isEmpty());
    EXPECT_EQ(short_version(), version_string().left(3));
}

TEST(InstallPaths, UserDataFolderChoice)
{
    struct Case {
        const char *what;
        QString data_dir;
        QString documents;
        QSet<QString> existing;
        QString expected;
        // Defaults to writable, so only the last two cases model an installed program whose own
        // folder cannot hold data.
        bool program_folder_writable = true;
    };
    // Ends in a separator, as every expected result does, so existence lookups must match this
    // exact spelling.
    const QString norvex = QStringLiteral("/home/op/Documents/Norvex/NorvexServer/");
    // In the relative case, "shop/../data" against the working folder /work/cwd collapses to
    // /work/cwd/data/.
    const Case cases[] = {
        {"--data-dir wins over an existing documents folder",
         "/srv/dnc",
         "/home/op/Documents",
         {norvex},
         "/srv/dnc/"},
        {"--data-dir keeps one trailing separator",
         "/srv/dnc//",
         "/home/op/Documents",
         {},
         "/srv/dnc/"},
        {"relative --data-dir is taken from the working folder",
         "shop/../data",
         "/home/op/Documents",
         {},
         "/work/cwd/data/"},
        {"documents/Norvex/NorvexServer when it exists",
         "",
         "/home/op/Documents",
         {norvex},
         norvex},
        {"documents folder exists but not Norvex/NorvexServer: program folder",
         "",
         "/home/op/Documents",
         {"/home/op/Documents/", "/home/op/Documents/Norvex/"},
         "/opt/norvex/bin/"},
        {"no documents folder at all: program folder", "", "", {norvex}, "/opt/norvex/bin/"},
        {"documents folder with a trailing separator", "", "/home/op/Documents/", {norvex}, norvex},
        {"installed program (folder not writable), no Norvex folder: the XDG data folder",
         "",
         "/home/op/Documents",
         {},
         "/home/op/.local/share/NorvexServer/",
         false},
        {"installed program, Norvex folder in the documents: that folder",
         "",
         "/home/op/Documents",
         {norvex},
         norvex,
         false},
    };
    for (const Case &c : cases) {
        UserDataSources sources;
        sources.data_dir_option = c.data_dir;
        sources.working_folder = QStringLiteral("/work/cwd");
        sources.documents_folder = c.documents;
        sources.program_folder = QStringLiteral("/opt/norvex/bin");
        sources.program_folder_writable = c.program_folder_writable;
        sources.data_folder = QStringLiteral("/home/op/.local/share");
        // The lambda answers true only for paths listed in c.existing, so no real folder is
        // touched.
        const QString chosen = choose_user_data_folder(
            sources, [&](const QString &folder) { return c.existing.contains(folder); });
        // Streaming c.what names the failing case, since the loop alone would not.
        EXPECT_EQ(chosen, c.expected) << c.what;
    }
}

} // namespace
} // namespace dnc
