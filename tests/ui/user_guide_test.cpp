// Help > Index: where the user guide is found for an installed program, a
// program run from its build folder, and a shop's own help file.
#include "ui/user_guide.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace dnc
{
namespace
{

TEST(UserGuide, FoundWhereTheProgramIsInstalledOrBuilt)
{
    struct Case {
        const char *what;
        QStringList files;    // made under the temporary root
        QString program;      // the program's folder, under the root
        QString data;         // the user-data folder, under the root
        QString expected;     // the file opened, under the root; empty: none
    };
    const Case cases[] = {
        {"installed under /opt", {"opt/dnc/share/doc/dncserver/guide.md"}, "opt/dnc/bin", "data",
         "opt/dnc/share/doc/dncserver/guide.md"},
        {"installed by the package", {"usr/share/doc/dncserver/guide.md"}, "usr/bin", "data",
         "usr/share/doc/dncserver/guide.md"},
        {"run from the build folder in the source tree", {"src/docs/guide.md"},
         "src/build/src/app", "data", "src/docs/guide.md"},
        {"the shop's own help file comes first",
         {"data/NorvexServer.chm", "usr/share/doc/dncserver/guide.md"}, "usr/bin", "data",
         "data/NorvexServer.chm"},
        {"nowhere", {}, "elsewhere/bin", "data", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir root;
        for (const QString &file : c.files) {
            const QString path = root.filePath(file);
            ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
            QFile made(path);
            ASSERT_TRUE(made.open(QIODevice::WriteOnly));
        }
        ASSERT_TRUE(QDir().mkpath(root.filePath(c.program)));
        const QString system_docs = root.filePath("usr/share/doc/dncserver");
        const UserGuideLookup found =
            find_user_guide(root.filePath(c.program), root.filePath(c.data), system_docs);
        EXPECT_EQ(found.found, c.expected.isEmpty() ? QString() : root.filePath(c.expected));
        if (c.expected.isEmpty()) {
            // The message names every place that was tried.
            EXPECT_TRUE(found.looked_in.contains(root.filePath("usr/share/doc/dncserver/guide.md")));
            EXPECT_TRUE(found.looked_in.contains(root.filePath("elsewhere/bin/docs/guide.md")));
        }
    }
}

} // namespace
} // namespace dnc
