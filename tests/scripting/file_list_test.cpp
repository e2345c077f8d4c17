// The list-file functions over the headless file list (the calling
// machine's read folder with its filter), and the example that sends every
// program of a folder.
#include "script_fixture.h"

namespace dnc::test
{
namespace
{

// Each test starts with programs/ holding a sub folder, O1.nc, O2.nc and notes.txt. Machine 0
// reads from that folder with the .nc filter on.
class ListFiles : public ScriptFixture
{
protected:
    void SetUp() override
    {
        ScriptFixture::SetUp();
        folder = dir.filePath("programs");
        QDir().mkpath(folder + "/sub");
        // The files are created as O2 before O1, which differs from the O1, O2 order the listing
        // is expected to show.
        for (const char *name : {"O2.nc", "O1.nc", "notes.txt"})
            write_file(QStringLiteral("programs/") + name, "(X)\n");
        record().DefaultReadDirectory = folder;
        record().DefaultExtension = QStringLiteral(".nc");
        record().FilterFiles = true;
    }
    // Runs `script` and hands back Global1.
    QString result(const QByteArray &script)
    {
        run(script);
        // Any message shown by the script fails the calling test, even when Global1 matches.
        EXPECT_TRUE(ws.messages().isEmpty()) << ws.messages().join('\n').toStdString();
        return global(1);
    }

    QString folder;
};

TEST_F(ListFiles, StartsInTheReadFolderWithTheExtensionFilter)
{
    // "sub", O1.nc, O2.nc: folders first, then files in name order.
    EXPECT_EQ(result("Global1 = ListFileCount()"), "3");
    EXPECT_EQ(result("FirstListFile() Global1 = FileNameFromList()"), folder + "/O1.nc");
    EXPECT_EQ(result("NextListFile() Global1 = FileNameFromList()"), folder + "/O2.nc");
    EXPECT_EQ(result("Global1 = tostring(IsLastListFile())"), "true");
    // On the last file, NextListFile leaves the selection where it is.
    EXPECT_EQ(result("NextListFile() Global1 = FileNameFromList()"), folder + "/O2.nc");
}

TEST_F(ListFiles, FilterAndFolderChangeWhatIsListed)
{
    // With *.txt the list holds sub and notes.txt (2). With both patterns it holds sub, O1.nc,
    // O2.nc and notes.txt (4).
    EXPECT_EQ(result("ListFileFilter('*.txt') Global1 = ListFileCount()"), "2");
    EXPECT_EQ(result("ListFileFilter('*.nc;*.txt') Global1 = ListFileCount()"), "4");
    EXPECT_EQ(result("Global1 = tostring(SetListFolder('" + folder.toUtf8() + "/sub'))"), "true");
    // A folder that holds only folders, or nothing: no file to select.
    EXPECT_EQ(result("FirstListFile() Global1 = FileNameFromList() .. '|' .. "
                     "tostring(IsLastListFile())"),
              "|true");
    // A failed folder change yields false and an empty list, giving "false0".
    EXPECT_EQ(result("Global1 = tostring(SetListFolder('/no/such/folder')) .. ListFileCount()"),
              "false0");
}

TEST_F(ListFiles, FolderOfFoldersSelectsNothing)
{
    QDir().mkpath(dir.filePath("folders/a"));
    QDir().mkpath(dir.filePath("folders/b"));
    // First a file is selected in programs. After moving to a folder holding only a and b, the
    // name is empty and the count is 2, so the result is just "2".
    EXPECT_EQ(result("FirstListFile() Global1 = FileNameFromList()"), folder + "/O1.nc");
    EXPECT_EQ(result("SetListFolder('" + dir.filePath("folders").toUtf8() +
                     "') FirstListFile() Global1 = FileNameFromList() .. ListFileCount()"),
              "2");
}

TEST_F(ListFiles, SelectionIsWhatGetSelectedFilenameReads)
{
    EXPECT_EQ(result("Global1 = GetSelectedFileCount()"), "0");
    // Index 1 is past the single selected file and reads as empty, hence the trailing "|".
    EXPECT_EQ(result("FirstListFile() Global1 = GetSelectedFileCount() .. GetSelectedFilename(0) "
                     ".. '|' .. GetSelectedFilename(1)"),
              "1" + folder + "/O1.nc|");
}

TEST_F(ListFiles, ListIsSharedByAllMachines)
{
    run("FirstListFile() NextListFile()");
    // Machine 1 reads the selection that machine 0's script moved to O2.nc.
    run("Global1 = FileNameFromList()", 1);
    EXPECT_EQ(global(1, 1), folder + "/O2.nc");
}

TEST_F(ListFiles, ExampleSendsEveryProgramOfTheFolderInNameOrder)
{
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    use_device(0, pty.slave_path());
    // Distinct contents let the received bytes show which file went first.
    write_file("programs/O1.nc", "(ONE)\n");
    write_file("programs/O2.nc", "(TWO)\n");
    const QString script = QStringLiteral(DNC_EXAMPLES_DIR "/send_folder.pcu");
    QString error;
    ASSERT_TRUE(scripting->run_utility_script(machine(), script, &error)) << error.toStdString();
    EXPECT_TRUE(ws.has_note(0, "Sending 2 programs"));
    MachineReader reader(pty.master_fd());
    for (int file = 1; file <= 2; ++file) {
        // Each file waits for XON (character 17) before it is punched.
        ASSERT_TRUE(wait_until([&] { return bool(record().waiting_for_xon_to_punch); }));
        ASSERT_TRUE(pty.send(QByteArray(1, char(17))));
        // "(ONE)\r\n" is 7 bytes, so after file n at least 7·n bytes have arrived. Each file's LF
        // goes out as CR LF.
        ASSERT_TRUE(wait_until([&] { return reader.received_size() >= 7 * file; }));
    }
    EXPECT_EQ(reader.received(), "(ONE)\r\n(TWO)\r\n");
}

} // namespace
} // namespace dnc::test
