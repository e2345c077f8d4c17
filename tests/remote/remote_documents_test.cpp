// The exact texts of the web remote's documents.
#include "remote/remote_documents.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace dnc
{
namespace
{

// Each case pairs a date and time with the exact text remote_file_time must give. Midnight and
// noon are the edge cases: 0:59 reads 12:59AM, 12:05 reads 12:05PM and 13:00 reads 1:00PM.
TEST(RemoteDocuments, FileTimesUseTheTwelveHourDialAndATwoDigitYear)
{
    const struct {
        int year, month, day, hour, minute;
        const char *text;
    } cases[] = {
        {2024, 3, 7, 0, 0, "3/7/24;12:00AM"},  {2024, 3, 7, 0, 59, "3/7/24;12:59AM"},
        {2024, 3, 7, 1, 5, "3/7/24;1:05AM"},   {2024, 12, 31, 11, 30, "12/31/24;11:30AM"},
        {2024, 3, 7, 12, 0, "3/7/24;12:00PM"}, {2024, 3, 7, 12, 5, "3/7/24;12:05PM"},
        {2024, 3, 7, 13, 0, "3/7/24;1:00PM"},  {2024, 3, 7, 23, 59, "3/7/24;11:59PM"},
        {2005, 1, 2, 9, 9, "1/2/05;9:09AM"},   {2009, 10, 11, 12, 30, "10/11/09;12:30PM"},
    };
    for (const auto &c : cases) {
        const QDateTime t(QDate(c.year, c.month, c.day), QTime(c.hour, c.minute));
        EXPECT_EQ(remote_file_time(t), QString::fromUtf8(c.text)) << c.text;
    }
}

// status_document takes the mask, status and current file name from its arguments and the default
// extension from the view. notify_document shows the view's status_text, and busy_reply shows its
// nc_filename.
TEST(RemoteDocuments, KeyValueDocuments)
{
    RemoteMachineView m;
    m.status_text = QStringLiteral("COM3 Ready");
    m.default_extension = QStringLiteral(".nc");
    m.nc_filename = QStringLiteral("/cnc/O1.nc");
    EXPECT_EQ(status_document(m, "*.nc", "Connected", "O1"),
              "[DUREravur]\r\nDefaultExt=.nc\r\nMask=*.nc\r\nMode=0\r\nStatus=Connected\r\n"
              "Version=2\r\nCurrentFilename=O1\r\n");
    EXPECT_EQ(notify_document(m), "[DUREravur]\r\nMode=0\r\nStatus=COM3 Ready");
    EXPECT_EQ(busy_reply(m), "Status: Sending in progress<br>File:/cnc/O1.nc</td>");
    EXPECT_EQ(machine_document({"Mill", "Lathe"}, "Lathe"),
              "MachineCount=2\r\nMachine0=Mill\r\nMachine1=Lathe\r\nCurrentMachine=Lathe\r\n");

    // Mode: auto-serve first, then binary.
    m.file_type = 1;
    // With file_type 1 and auto_serve still off, the mode is 2.
    EXPECT_TRUE(status_document(m, "*", "", "").contains("\r\nMode=2\r\n"));
    m.auto_serve = true;
    // With file_type still 1 and auto_serve now on, the mode reads 1, in the status and in the
    // notify document alike.
    EXPECT_TRUE(status_document(m, "*", "", "").contains("\r\nMode=1\r\n"));
    EXPECT_EQ(notify_document(m), "[DUREravur]\r\nMode=1\r\nStatus=COM3 Ready");
}

TEST(RemoteDocuments, FolderDocumentOfRootsAndOfAFolder)
{
    // A backslash as the path lists the roots it is given, one FolderN line each, with the count
    // last.
    EXPECT_EQ(folder_document("\\", "*", {"/", "/media/usb/"}),
              "Path=\\\r\nFolder0=/\r\nFolder1=/media/usb/\r\nFolderCount=2\r\n");
    // Before any folder was chosen nothing is listed.
    EXPECT_EQ(folder_document("", "*", {"/"}), "Path=\r\nFolderCount=0\r\n");
    EXPECT_EQ(file_document("", "*"), "FileCount=0\r\n");

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(QDir(dir.path()).mkdir("sub.d"));
    ASSERT_TRUE(QDir(dir.path()).mkdir("other"));
    ASSERT_TRUE(QDir(dir.path()).mkdir("Alpha"));
    // The trailing slash makes the expected Path line match the folder exactly as it was passed
    // in.
    const QString folder = dir.path() + '/';
    // A mask with a "." filters files, not folders. Names in order, letter
    // case aside; never "." or "..".
    EXPECT_EQ(folder_document(folder, "*.nc", {}),
              "Path=" + folder +
                  "\r\nFolder0=Alpha\r\nFolder1=other\r\nFolder2=sub.d\r\nFolderCount=3\r\n");
    EXPECT_EQ(folder_document(folder, "*", {}),
              "Path=" + folder +
                  "\r\nFolder0=Alpha\r\nFolder1=other\r\nFolder2=sub.d\r\nFolderCount=3\r\n");
    for (const char *name : {"b.nc", "A.nc", "C.NC"}) {
        QFile file(folder + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    // Splitting on CRLF gives five pieces: three File lines, FileCount, and an empty piece after
    // the final CRLF. The order A.nc, b.nc, C.NC shows the sort ignores letter case.
    const QStringList files = file_document(folder, "*").split("\r\n");
    ASSERT_EQ(files.size(), 5);
    EXPECT_TRUE(files[0].startsWith("File0=A.nc;(0) "));
    EXPECT_TRUE(files[1].startsWith("File1=b.nc;(0) "));
    EXPECT_TRUE(files[2].startsWith("File2=C.NC;(0) "));
    EXPECT_EQ(files[3], "FileCount=3");
    // "s*" has no dot, so it filters the folders, and only sub.d matches.
    EXPECT_EQ(folder_document(folder, "s*", {}),
              "Path=" + folder + "\r\nFolder0=sub.d\r\nFolderCount=1\r\n");
}

TEST(RemoteDocuments, ViewedTextEndsEveryLineWithCrLf)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("mixed.nc");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // Line ends mixed on purpose: LF, CRLF, a bare CR, and no end after M30. Each becomes CRLF,
    // and a CRLF is added after the last line.
    f.write("%\nO1\r\nG0\rM30");
    f.close();
    EXPECT_EQ(view_document(path, "Idle"),
              "Status:Idle<br>\r\n" + path + "\r\n%\r\nO1\r\nG0\r\nM30\r\n");
    // A missing file gives only this bare text, with no status or path.
    EXPECT_EQ(view_document(dir.filePath("none.nc"), "Idle"), "File not found");
}

} // namespace
} // namespace dnc
