// File names from request lines, the request check, the not-found reply,
// backup numbering, the saved-files log and program files: pure functions,
// as tables.
#include "engine/auto_save.h"
#include "engine/program_file.h"
#include "engine/recovery_file.h"
#include "engine/requests.h"
#include "engine/saved_files_log.h"
#include "support/full_folder.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace dnc
{
namespace
{

// The machine settings the name rules read, as loaded from DNC.ini.
struct Names {
    // Each default matches the value `apply` writes, so a case that changes one field differs from
    // the plain settings in that field alone.
    QString extension = QStringLiteral(".NC");
    QString read_folder = QStringLiteral("/nc/read/");
    QString save_folder = QStringLiteral("/nc/save/");
    QString end_comment = QStringLiteral(")");
    QString auto_save = QStringLiteral("(A*");
};

// Copies the five name settings onto the record and fixes the get, save, log and reset markers, so
// the request cases below can rely on "(G*", "(S*", "(L*" and "(X*". The list and restart markers
// are left untouched here and are set only where a test needs them.
void apply(const Names &names, MachineSettingsRecord &r)
{
    r.DefaultExtension = names.extension;
    r.DefaultReadDirectory = names.read_folder;
    r.DefaultSaveDirectory = names.save_folder;
    r.EndCommentChar = names.end_comment;
    r.AutoSaveCommand = names.auto_save;
    r.GetCommand = QStringLiteral("(G*");
    r.SaveCommand = QStringLiteral("(S*");
    r.LogCommand = QStringLiteral("(L*");
    r.ResetCommand = QStringLiteral("(X*");
}

// Passed as the file-list folder. The "empty folders fall back to the file list" case shows that a
// request name lands under it once both the read and the save folder are empty.
const QString kFileList = QStringLiteral("/list/");

TEST(RequestNames, FileNameFromARequestLine)
{
    struct Case {
        const char *what;
        Names names;
        RequestKind kind;
        QString line;
        QString marker;
        QString expected;
    };
    // Each variant below starts from these defaults and changes one setting, so a failing case
    // points at that setting.
    const Names plain;
    Names star_ext;
    star_ext.extension = QStringLiteral(".*");
    Names no_folders;
    no_folders.read_folder.clear();
    no_folders.save_folder.clear();
    Names bracket_end;
    bracket_end.end_comment = QStringLiteral("]");
    Names no_end;
    no_end.end_comment.clear();
    // Worked example for the first case: in "(G*O1000)" the text after "(G*" is "O1000)". The end
    // character ")" cuts it to "O1000". It has no extension, so ".NC" is added, and a Get puts it
    // under the read folder, giving "/nc/read/O1000.NC".
    const Case cases[] = {
        {"get: read folder and extension", plain, RequestKind::Get, "(G*O1000)", "(G*",
         "/nc/read/O1000.NC"},
        {"save: save folder", plain, RequestKind::Save, "(S*PART7)", "(S*", "/nc/save/PART7.NC"},
        {"blanks trimmed, text before the marker ignored", plain, RequestKind::Get,
         "N10 (G*  O1000  ) G1", "(G*", "/nc/read/O1000.NC"},
        {"an extension of its own is kept", plain, RequestKind::Get, "(G*O1000.TAP)", "(G*",
         "/nc/read/O1000.TAP"},
        {"a folder with / is used as given", plain, RequestKind::Get, "(G*/progs/O5.NC)", "(G*",
         "/progs/O5.NC"},
        {"a folder with \\ is turned into /", plain, RequestKind::Get, "(G*\\progs\\O5)", "(G*",
         "/progs/O5.NC"},
        {"a drive letter stays as given", plain, RequestKind::Get, "(G*C:/PROGS/O5.NC)", "(G*",
         "C:/PROGS/O5.NC"},
        {"a dotted folder still gets the extension", plain, RequestKind::Get, "(G*/v1.2/O5)", "(G*",
         "/v1.2/O5.NC"},
        {"nothing after the marker gives temp.nc", plain, RequestKind::Save, "(S*)", "(S*",
         "/nc/save/temp.nc"},
        {"an empty line gives temp.nc", plain, RequestKind::Get, "", "(G*", "/nc/read/temp.nc"},
        {"no marker: no name", plain, RequestKind::Get, "(O1000)", "(G*", ""},
        {"an empty marker never matches", plain, RequestKind::Get, "(G*O1000)", "", ""},
        {"\".*\" adds no extension", star_ext, RequestKind::Get, "(G*O1000)", "(G*",
         "/nc/read/O1000"},
        {"empty folders fall back to the file list", no_folders, RequestKind::Get, "(G*O1000)",
         "(G*", "/list/O1000.NC"},
        {"the machine's end-of-comment character cuts the name", bracket_end, RequestKind::Get,
         "(G*O1000] (NOTE)", "(G*", "/nc/read/O1000.NC"},
        {"without one \")\" cuts it", no_end, RequestKind::Get, "(G*O1000) X", "(G*",
         "/nc/read/O1000.NC"},
        {"no end character: the rest of the line", plain, RequestKind::Get, "(G*O1000", "(G*",
         "/nc/read/O1000.NC"},
    };
    // A fresh record per case keeps one case's settings from reaching the next.
    for (const Case &c : cases) {
        MachineSettingsRecord r;
        apply(c.names, r);
        // The marker is passed separately from the kind. The kind picks the folder, read for Get
        // and save for Save, while the marker alone decides whether the line holds a request at
        // all.
        EXPECT_EQ(request_file_name(r, c.kind, c.line, c.marker, kFileList), c.expected) << c.what;
    }
}

// The auto-save marker can be a comment like "(A*" or a program-number prefix such as ":" or "O".
// With a prefix the line must start with it, and the number is padded to four digits (":12" gives
// "0012.NC"), while five digits stay as they are.
TEST(RequestNames, AutoSaveName)
{
    struct Case {
        QString marker;
        QString line;
        bool applies;
        QString expected;
    };
    const Case cases[] = {
        {"(A*", "(A*PART1)", true, "/nc/save/PART1.NC"},
        {"(A*", "O1 (A*PART1)", true, "/nc/save/PART1.NC"},
        {":", ":12 (PART)", true, "/nc/save/0012.NC"},
        {":", ":12345", true, "/nc/save/12345.NC"},
        {":", "N1 :12", false, ""},
        {":", ": (NO NUMBER)", true, ""},
        {"O", "O12(PART)", true, "/nc/save/0012.NC"},
        {"O", "O0099", true, "/nc/save/0099.NC"},
        {"O", "G0 (O12)", false, ""},
        {"(A*", "", true, "/nc/save/temp.nc"},
    };
    // Each case sets only the auto-save marker and keeps the other default names.
    for (const Case &c : cases) {
        Names names;
        names.auto_save = c.marker;
        MachineSettingsRecord r;
        apply(names, r);
        // The failure label joins marker and line, since the same line can pass under one marker
        // and fail under another.
        const std::string what = (c.marker + " " + c.line).toStdString();
        EXPECT_EQ(auto_save_line_applies(r, c.line), c.applies) << what;
        // A name is checked only for lines the marker applies to. ": (NO NUMBER)" applies but
        // yields an empty name.
        if (c.applies) {
            EXPECT_EQ(auto_save_name(r, c.line, kFileList), c.expected) << what;
        }
    }
}

// The loop adds nine filler lines, so one request appended after them is the tenth line and still
// seen, while one more "G1" pushes it to the eleventh and out of reach.
TEST(RequestNames, RequestCheckOverTheFirstTenLines)
{
    struct Case {
        const char *what;
        QStringList lines;
        int code;
        QString filename;
        bool shown;
    };
    QStringList ten_fillers;
    for (int i = 0; i < 9; ++i)
        ten_fillers.append(QStringLiteral("G1 X%1").arg(i));
    // The log request reports RequestGet with the log file under the data folder. Save is the only
    // kind whose name is shown. An auto-save reports no name. A get after an auto-save marker
    // replaces it, but otherwise the first request wins, and on one line get is checked before
    // save.
    const Case cases[] = {
        {"get", {"%", "(G*O1000)", "%"}, RequestGet, "/nc/read/O1000.NC", false},
        {"save shows its name", {"%", "(S*PART7)", "%"}, RequestSave, "/nc/save/PART7.NC", true},
        {"log: the log file keeps its letter case", {"(L*)"}, RequestGet, "/data/log.nc", false},
        {"reset", {"%", "(X*)"}, RequestReset, "", false},
        {"nothing", {"%", "O1000", "G1", "%"}, RequestNone, "", false},
        {"auto-save", {"%", "(A*P1)", "G1", "%"}, RequestAutoSave, "", false},
        {"a get after an auto-save marker wins",
         {"(A*P1)", "(G*O5)"},
         RequestGet,
         "/nc/read/O5.NC",
         false},
        {"the first request wins", {"(X*)", "(G*O5)"}, RequestReset, "", false},
        {"get before save on one line", {"(G*O5) (S*P6)"}, RequestGet, "/nc/read/O5.NC", false},
        {"line 10 is seen", ten_fillers + QStringList{"(G*O10)"}, RequestGet, "/nc/read/O10.NC",
         false},
        {"line 11 is not", ten_fillers + QStringList{"G1", "(G*O11)"}, RequestNone, "", false},
    };
    for (const Case &c : cases) {
        MachineSettingsRecord r;
        apply(Names{}, r);
        // "/data/" is the data folder, which is why the log request resolves to "/data/log.nc".
        const RequestFound found = find_request(c.lines, r, kFileList, "/data/");
        EXPECT_EQ(found.code, c.code) << c.what;
        EXPECT_EQ(found.filename, c.filename) << c.what;
        EXPECT_EQ(found.show_filename, c.shown) << c.what;
    }
}

// `holds_program` is false for empty input and for lines of only "%", blanks or control
// characters. `holds_program_besides_requests` is also false when the only other lines are request
// lines.
TEST(RequestNames, WhatHoldsAProgramAndWhichSaveNamesAFileCanHave)
{
    struct Program {
        QStringList lines;
        bool program;
        bool besides_requests;
    };
    const Program programs[] = {
        {{}, false, false},
        {{""}, false, false},
        {{"%", "", "%"}, false, false},
        {{"  %  ", "\t", QString(QChar(0x7f)) + QChar(0x14)}, false, false},
        {{"%", "(S*PARTB)", "%"}, true, false},
        {{"%", "(X*)", "G1", "%"}, true, true},
        {{"%", "O1", "(G*O1000)"}, true, true},
        {{"%", "(D*O1*)", "%"}, true, false},
        {{"%", "(B*O1000 N350)", "%"}, true, false},
    };
    MachineSettingsRecord r;
    apply(Names{}, r);
    // List and restart markers are set so that "(D*" and "(B*" lines count as requests rather than
    // as program text.
    r.ListCommand = QStringLiteral("(D*");
    r.RestartCommand = QStringLiteral("(B*");
    for (const Program &c : programs) {
        EXPECT_EQ(holds_program(c.lines), c.program) << c.lines.join('|').toStdString();
        EXPECT_EQ(holds_program_besides_requests(c.lines, r), c.besides_requests)
            << c.lines.join('|').toStdString();
    }

    struct Name {
        QString path;
        bool usable;
    };
    // An empty problem string means the name is usable. 252 'L' plus ".NC" is exactly 255 bytes
    // and passes, while 253 makes 256 and fails. Each é is two bytes in UTF-8, so 100 of them plus
    // 56 'L' also reach 256. Wildcards are refused, and so is a 20-folder path that is too long
    // overall.
    const Name names[] = {
        {"/nc/save/PART7.NC", true},
        {"/nc/save/" + QString(252, 'L') + ".NC", true},
        {"/nc/save/" + QString(253, 'L') + ".NC", false},
        {"/nc/" + QString(300, 'D') + "/P.NC", false},
        {"/nc/save/" + QString(100, QChar(0xE9)) + QString(56, 'L'), false}, // 256 bytes
        {"/nc/save/A*.NC", false},
        {"/nc/save/Q?.NC", false},
        // A path longer than the system takes, of names that each fit.
        {"/nc/" + QStringList(20, QString(250, 'D')).join('/') + "/P.NC", false},
    };
    // Only the first 40 characters go into the failure message, since some paths run to thousands.
    for (const Name &c : names)
        EXPECT_EQ(save_name_problem(c.path).isEmpty(), c.usable) << c.path.left(40).toStdString();
}

// The reply is "%", the given program number, the bare file name as a comment, the reason, "M30",
// "%". The flag picks FILE NOT FOUND when true and PATH NOT FOUND when false.
TEST(RequestNames, NotFoundReplyAndRemoteNames)
{
    EXPECT_EQ(not_found_program("O0099", "/nc/read/O1000.NC", true),
              QStringList({"%", "O0099", "(O1000.NC)", "(FILE NOT FOUND)", "M30", "%"}));
    EXPECT_EQ(not_found_program("O0123", "/gone/O5.NC", false),
              QStringList({"%", "O0123", "(O5.NC)", "(PATH NOT FOUND)", "M30", "%"}));

    MachineSettingsRecord r;
    apply(Names{}, r);
    // A bare name gets the save folder and extension. A name with its own folder and extension is
    // kept as given, and with no save folder only the extension is added.
    EXPECT_EQ(complete_remote_file_name("P1", r), "/nc/save/P1.NC");
    EXPECT_EQ(complete_remote_file_name("/x/P1.TAP", r), "/x/P1.TAP");
    r.DefaultSaveDirectory.clear();
    EXPECT_EQ(complete_remote_file_name("P1", r), "P1.NC");
}

// The next copy is one above the largest existing "base-NN.ext", compared without case. The base
// runs to the first dot and the extension from the last: "P.V2.NC" gives base "P" and ".NC", so
// with "P-04.NC" present the result is "P-05.NC". Numbers grow past two digits.
TEST(BackupNames, NextNumberInTheBackupFolder)
{
    struct Case {
        const char *what;
        QString file;
        QStringList existing;
        QString expected;
    };
    const Case cases[] = {
        {"the first copy", "O1000.NC", {}, "O1000-01.NC"},
        {"one above the largest", "O1000.NC", {"O1000-01.NC", "O1000-07.NC"}, "O1000-08.NC"},
        {"letter case ignored", "O1000.NC", {"o1000-03.nc", "O1000-02.Nc"}, "O1000-04.NC"},
        {"other programs and extensions do not count",
         "O1000.NC",
         {"O10000-09.NC", "O1000-05.TAP", "O100-06.NC", "O1000.NC"},
         "O1000-01.NC"},
        {"a number that is not one counts as 0", "O1000.NC", {"O1000-AB.NC"}, "O1000-01.NC"},
        {"past two digits", "O1000.NC", {"O1000-99.NC"}, "O1000-100.NC"},
        {"a name with a dash of its own",
         "PART-A.NC",
         {"PART-A-03.NC", "PART-B-09.NC"},
         "PART-A-04.NC"},
        {"no extension", "PART", {"PART-02"}, "PART-03"},
        {"base to the first dot, extension from the last", "P.V2.NC", {"P-04.NC"}, "P-05.NC"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(backup_file_name(c.file, c.existing), c.expected) << c.what;
}

// The header holds the log marker plus a blank inside a comment, or "()" with no marker. Entries
// sit newest first between the header and the closing "%".
TEST(SavedFilesLog, NewestFirstAndAtMostMaxLogEntries)
{
    const QStringList empty_log = {"%", "(L* )", "(SAVED FILES LOG)", "%"};
    EXPECT_EQ(new_saved_files_log("(L*"), empty_log);
    EXPECT_EQ(new_saved_files_log(""), QStringList({"%", "()", "(SAVED FILES LOG)", "%"}));

    QStringList log;
    // Seven entries with a limit of six: E1, the oldest, is dropped, leaving E7 down to E2.
    for (int i = 1; i <= 7; ++i)
        log = with_saved_files_log_entry(log, QStringLiteral("(E%1)").arg(i), 6, "(L*");
    EXPECT_EQ(log, QStringList({"%", "(L* )", "(SAVED FILES LOG)", "(E7)", "(E6)", "(E5)", "(E4)",
                                "(E3)", "(E2)", "%"}));
    // A smaller MaxLog trims an older, longer log down at the next save.
    EXPECT_EQ(with_saved_files_log_entry(log, "(E8)", 2, "(L*"),
              QStringList({"%", "(L* )", "(SAVED FILES LOG)", "(E8)", "(E7)", "%"}));
    // A limit of zero keeps no entries, only the header.
    EXPECT_EQ(with_saved_files_log_entry(log, "(E8)", 0, "(L*"), empty_log);
    // A log without its header lines is rebuilt with them before the entry is added.
    EXPECT_EQ(with_saved_files_log_entry({"%"}, "(E1)", 6, "(L*"),
              QStringList({"%", "(L* )", "(SAVED FILES LOG)", "(E1)", "%"}));

    const QDateTime when(QDate(2026, 12, 11), QTime(15, 4));
    // The path is upper-cased and followed by the locale's short date and time, then the size with
    // "CHARS", all in one comment.
    EXPECT_EQ(saved_files_log_entry("/nc/save/p7.nc", when, 1234, QLocale::c()),
              QStringLiteral("(/NC/SAVE/P7.NC ") +
                  QLocale::c().toString(when.date(), QLocale::ShortFormat) + " " +
                  QLocale::c().toString(when.time(), QLocale::ShortFormat) + " 1234CHARS)");
}

// `\n`, `\r\n` and a lone `\r` each end a line. Bytes above 0x7f map to the code point of the same
// value, and writing ends every line with `\n`, so such bytes come back unchanged.
TEST(ProgramFiles, EveryByteKept)
{
    struct Case {
        QByteArray bytes;
        QStringList lines;
        QByteArray written;
    };
    const Case cases[] = {
        {"%\nO1\n%\n", {"%", "O1", "%"}, "%\nO1\n%\n"},
        {"%\r\nO1\r\n%", {"%", "O1", "%"}, "%\nO1\n%\n"},
        {"A\rB\n\nC", {"A", "B", "", "C"}, "A\nB\n\nC\n"},
        {"\xB0\xFF\x01\n", {QString(QChar(0xB0)) + QChar(0xFF) + QChar(1)}, "\xB0\xFF\x01\n"},
        {"", {}, ""},
    };
    for (const Case &c : cases) {
        // Bytes are shown in hex in failures, since some cases hold control and high bytes.
        EXPECT_EQ(split_program_text(c.bytes), c.lines) << c.bytes.toHex().constData();
        EXPECT_EQ(join_program_lines(c.lines), c.written) << c.bytes.toHex().constData();
    }

    QTemporaryDir dir;
    const QString path = dir.filePath("p.nc");
    QString error;
    ASSERT_TRUE(write_program_file(path, "%\n\xB0\n", &error)) << error.toStdString();
    QStringList lines;
    // The file was written with a final `\n`, yet reading gives two lines with no empty third one.
    ASSERT_TRUE(read_program_file(path, &lines, &error));
    EXPECT_EQ(lines, QStringList({"%", QString(QChar(0xB0))}));
    // A folder that does not exist makes the write fail and fills the error text.
    EXPECT_FALSE(write_program_file(dir.filePath("missing/p.nc"), "%\n", &error));
    EXPECT_FALSE(error.isEmpty());
}

TEST(ProgramFiles, AFullDiskLeavesTheOldProgramAndTheLogAsTheyWere)
{
    test::FullFolder full;
    // The full-folder setup depends on the system, so the test is skipped rather than failed where
    // it cannot be built.
    if (!full.available())
        GTEST_SKIP() << full.skip_reason().toStdString();
    const QString program = full.path() + "O1.NC";
    const QString log = full.path() + "log.nc";
    QString error;
    ASSERT_TRUE(write_program_file(program, "%\nO1 (GOOD)\n%\n", &error));
    ASSERT_TRUE(
        add_to_saved_files_log(log, "(/NC/O1.NC 1/2/26 3:04 PM 16CHARS)", 6, "(L*", &error));
    // Snapshot of the log bytes before the disk fills, to compare after the failed add. It is
    // empty if the log cannot be opened.
    const QByteArray log_before = [&] {
        QFile file(log);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();
    full.fill();

    error.clear();
    EXPECT_FALSE(write_program_file(program, "%\nO1 (NEW)\n%\n", &error));
    // The error is the system's text for a full device, passed through unchanged.
    EXPECT_EQ(error, "No space left on device");
    error.clear();
    EXPECT_FALSE(
        add_to_saved_files_log(log, "(/NC/O2.NC 1/2/26 3:05 PM 9CHARS)", 6, "(L*", &error));
    EXPECT_EQ(error, "No space left on device");

    // Both files must still hold exactly their bytes from before the failed writes.
    for (const auto &[path, content] :
         {std::pair{program, QByteArray("%\nO1 (GOOD)\n%\n")}, std::pair{log, log_before}}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), content) << path.toStdString();
    }
    // No scratch file is left behind.
    QStringList files = QDir(full.path()).entryList(QDir::Files | QDir::Hidden);
    // `sort()` compares case-sensitively, so ".filler", "O1.NC" and "log.nc" come out in the order
    // the expectation lists.
    files.sort();
    EXPECT_EQ(files, QStringList({".filler", "O1.NC", "log.nc"}));
}

TEST(ProgramFiles, NamesUpToWhatTheFileSystemTakesAreSavedAndKept)
{
    QTemporaryDir dir;
    // 255 bytes: the longest name a file can have. Its scratch file, the
    // recovery file of a program meant for it and the recovery file of a
    // name longer still all fit too.
    const QString longest = QString(252, 'L') + ".NC";
    QString error;
    // A name of the full 255 bytes must save, even though the save goes through a scratch file.
    ASSERT_TRUE(write_program_file(dir.filePath(longest), "%\nO1\n%\n", &error))
        << error.toStdString();
    // Only the program remains afterwards, so the scratch file was removed.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList({longest}));

    const QDateTime when(QDate(2026, 1, 2), QTime(3, 4, 5));
    for (const QString &name : {longest, QString(300, 'M'), QString(200, QChar(0xE9))}) {
        QString path;
        // The names tried are the longest usable one, a 300-character one and 200 é (400 bytes).
        // Each must give a recovery file name that the system accepts.
        ASSERT_TRUE(write_recovery_file(dir.path(), name, "%\n", when, &path, &error))
            << error.toStdString();
        // `encodeName` gives the name in the file system's encoding, the form the 255-byte limit
        // applies to.
        EXPECT_LE(QFile::encodeName(QFileInfo(path).fileName()).size(), 255);
        // The name ends with the given date and time as year, month and day, then hours, minutes
        // and seconds, and the ".nc" extension.
        EXPECT_TRUE(QFileInfo(path).fileName().endsWith("-20260102-030405.nc"));
    }
}

TEST(AutoSave, SaveAndNumberedCopy)
{
    QTemporaryDir dir;
    const QString folder = dir.path() + "/";
    QDir(folder).mkdir("backup");
    // Copies -01 and -07 already exist, so the next backup must be numbered 08.
    QFile(folder + "backup/O1000-01.NC").open(QIODevice::WriteOnly);
    QFile(folder + "backup/O1000-07.NC").open(QIODevice::WriteOnly);

    // A bare name gets the save folder. With no save folder it gets the given folder, and a path
    // with its own folder stays as it is.
    EXPECT_EQ(complete_save_path("P1.NC", "/nc/save/", folder), "/nc/save/P1.NC");
    EXPECT_EQ(complete_save_path("P1.NC", "", folder), folder + "P1.NC");
    EXPECT_EQ(complete_save_path("/x/P1.NC", "/nc/save/", folder), "/x/P1.NC");

    const SaveOutcome saved =
        save_program(folder + "O1000.NC", {"%", "O1000", "%"}, folder + "backup/");
    EXPECT_TRUE(saved.saved);
    // "%\nO1000\n%\n" is 1+1+5+1+1+1 = 10 bytes.
    EXPECT_EQ(saved.size, 10);
    EXPECT_EQ(saved.backup_path, folder + "backup/O1000-08.NC");
    EXPECT_TRUE(saved.backup_problem.isEmpty());
    QFile copy(saved.backup_path);
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll(), QByteArray("%\nO1000\n%\n"));

    // A missing target folder fails the save, names the folder in the problem and creates no file.
    const SaveOutcome no_folder = save_program(folder + "gone/O1.NC", {"%"}, QString());
    EXPECT_FALSE(no_folder.saved);
    EXPECT_TRUE(no_folder.problem.contains(folder + "gone")) << no_folder.problem.toStdString();
    EXPECT_FALSE(QFile::exists(folder + "gone/O1.NC"));

    // A missing backup folder does not stop the save. It only fills `backup_problem`.
    const SaveOutcome no_backup = save_program(folder + "O2.NC", {"%"}, folder + "nobackup/");
    EXPECT_TRUE(no_backup.saved);
    EXPECT_TRUE(QFile::exists(folder + "O2.NC"));
    EXPECT_TRUE(no_backup.backup_problem.contains(folder + "nobackup/"));
}

} // namespace
} // namespace dnc
