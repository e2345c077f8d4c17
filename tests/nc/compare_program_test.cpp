#include "nc/compare_program.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace dnc
{
namespace
{

class CompareProgram : public ::testing::Test
{
protected:
    // An executable named `name` in the test's PATH folder.
    QString install(const QString &name)
    {
        // A script holding only a shebang line, made readable, writable and executable by its
        // owner; lookup needs it to be executable.
        const QString path = bin.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\n");
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    }
    QStringList path() const { return {bin.path()}; }

    QTemporaryDir bin;
};

// Each install is of a name earlier in the order than the ones already present, so every new one
// must win. A configured name is trimmed, and a full path is taken as it stands. looked_for lists
// the names tried up to the one found.
TEST_F(CompareProgram, TheConfiguredOneFirstThenMeldKdiff3Kompare)
{
    const QString kompare = install("kompare");
    EXPECT_EQ(find_compare_program(QString(), path()).program, kompare);
    const QString kdiff3 = install("kdiff3");
    EXPECT_EQ(find_compare_program(QString(), path()).program, kdiff3);
    const QString meld = install("meld");
    EXPECT_EQ(find_compare_program(QString(), path()).program, meld);
    const QString own = install("ncdiff");
    EXPECT_EQ(find_compare_program(" ncdiff ", path()).program, own);
    EXPECT_EQ(find_compare_program(own, path()).program, own);
    // A configured program that is not there: the usual ones still serve.
    const CompareProgramLookup fallback = find_compare_program("nosuchdiff", path());
    EXPECT_EQ(fallback.program, meld);
    EXPECT_EQ(fallback.looked_for, (QStringList{"nosuchdiff", "meld"}));
    // A file that cannot be run is no program.
    QFile::setPermissions(meld, QFile::ReadOwner | QFile::WriteOwner);
    EXPECT_EQ(find_compare_program(QString(), path()).program, kdiff3);
}

TEST_F(CompareProgram, NothingFoundNamesWhatWasLookedFor)
{
    // With nothing installed, looked_for names the configured program and then all three usual
    // ones, in search order.
    const CompareProgramLookup none = find_compare_program("ncdiff", path());
    EXPECT_TRUE(none.program.isEmpty());
    EXPECT_EQ(none.looked_for, (QStringList{"ncdiff", "meld", "kdiff3", "kompare"}));
    EXPECT_EQ(compare_program_missing_title(), "Compare program not found");
    EXPECT_EQ(compare_program_missing_text(none.looked_for),
              "Need to install one of ncdiff, meld, kdiff3, kompare, or name a compare program "
              "with CompareProgram= in the [DUREravur] section of DNC.ini");
}

} // namespace
} // namespace dnc
