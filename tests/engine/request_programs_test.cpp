// Wildcard names, the files they match, programs joined as one tape and the
// answer to a get request with several names: as tables, over a small
// folder of programs.
#include "engine/auto_save.h"
#include "engine/program_file.h"
#include "engine/request_programs.h"
#include "engine/requests.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace dnc
{
namespace
{

// One opening and one closing "%" wrap the tape, and the "%" lines inside each program are
// dropped. Blank lines next to them stay. A not-found part (flag false) is copied as it is, even
// when it comes first or last.
TEST(RequestPrograms, OneTapeKeepsOnlyTheOuterPercentLines)
{
    const QStringList a{"%", "O1", "G1 X1.", "M30", "%"};
    const QStringList b{"%", "O2", "M30", "%"};
    const QStringList c{"", "%", "O3", "M30", "%", ""};
    const QStringList bare{"O4", "M30"};
    const QStringList missing{"(O5.NC)", "(FILE NOT FOUND)"};
    struct Case {
        const char *what;
        QList<TapePart> parts;
        QStringList tape;
    };
    const Case cases[] = {
        {"one program as it is", {{a}}, a},
        {"two", {{a}, {b}}, {"%", "O1", "G1 X1.", "M30", "O2", "M30", "%"}},
        {"blank lines around the percent lines stay",
         {{a}, {c}, {b}},
         {"%", "O1", "G1 X1.", "M30", "", "O3", "M30", "", "O2", "M30", "%"}},
        {"a program without percent lines",
         {{a}, {bare}, {b}},
         {"%", "O1", "G1 X1.", "M30", "O4", "M30", "O2", "M30", "%"}},
        {"a missing file among programs",
         {{a}, {missing, false}, {b}},
         {"%", "O1", "G1 X1.", "M30", "(O5.NC)", "(FILE NOT FOUND)", "O2", "M30", "%"}},
        {"a missing file first",
         {{missing, false}, {b}},
         {"%", "(O5.NC)", "(FILE NOT FOUND)", "O2", "M30", "%"}},
        {"a missing file last",
         {{a}, {missing, false}},
         {"%", "O1", "G1 X1.", "M30", "(O5.NC)", "(FILE NOT FOUND)", "%"}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(one_tape(c.parts), c.tape) << c.what;
}

// Parentheses inside a name become square brackets, so the reply comment is not closed early:
// "A(1).NC" gives "(A[1].NC)".
TEST(RequestPrograms, ReplyCommentsKeepTheirBrackets)
{
    EXPECT_EQ(reply_comment("O1000.NC"), "(O1000.NC)");
    EXPECT_EQ(reply_comment("A(1).NC"), "(A[1].NC)");
    EXPECT_EQ(not_found_program("O0099", "/nc/B(2).NC", true),
              QStringList({"%", "O0099", "(B[2].NC)", "(FILE NOT FOUND)", "M30", "%"}));
}

// Get requests in the first ten lines are collected in line order. A save, log or compare request
// seen first gives Kind::Other, as does no request. A list request gives its trimmed text in
// `as_given` and a search pattern built from it.
TEST(RequestPrograms, WhatARequestAsksFor)
{
    MachineSettingsRecord r;
    r.GetCommand = "(G*";
    r.SaveCommand = "(S*";
    r.LogCommand = "(L*";
    r.ResetCommand = "(X*";
    r.ListCommand = "(D*";
    r.CompareCommand = "(C*";
    r.EndCommentChar = ")";
    r.DefaultExtension = ".NC";
    r.DefaultReadDirectory = "/nc/";
    using Kind = ServedRequest::Kind;
    struct Case {
        const char *what;
        QStringList lines;
        Kind kind;
        // The defaults let cases without files, text or pattern leave those fields out.
        QStringList files = {};
        QString as_given = {};
        QString pattern = {};
    };
    const Case cases[] = {
        {"one", {"%", "(G*O1)", "%"}, Kind::Get, {"/nc/O1.NC"}},
        {"in line order",
         {"%", "(G*O2)", "(G*O10*)", "(G*SUB/O1)", "%"},
         Kind::Get,
         {"/nc/O2.NC", "/nc/O10*.NC", "SUB/O1.NC"}},
        {"a save request comes first", {"(S*P1)", "(G*O1)"}, Kind::Other},
        {"a log request comes first", {"(L*)", "(G*O1)"}, Kind::Other},
        {"a compare request comes first", {"(C*O1)", "(G*O1)"}, Kind::Other},
        {"a get request before a save marker",
         {"(G*O1)", "(S*P1)", "(G*O2)"},
         Kind::Get,
         {"/nc/O1.NC", "/nc/O2.NC"}},
        {"only the first ten lines",
         {"(G*O1)", "", "", "", "", "", "", "", "", "(G*O10)", "(G*O11)"},
         Kind::Get,
         {"/nc/O1.NC", "/nc/O10.NC"}},
        {"no request", {"%", "O1", "%"}, Kind::Other},
        {"every program", {"%", "(D*)", "%"}, Kind::List, {}, "", "/nc/*.NC"},
        {"a pattern", {"%", "(D* O10* )", "%"}, Kind::List, {}, "O10*", "/nc/O10*.NC"},
        {"a folder", {"(D*/srv/nc/)"}, Kind::List, {}, "/srv/nc/", "/srv/nc/*.NC"},
        {"a list before a get", {"(D*O1*)", "(G*O1)"}, Kind::List, {}, "O1*", "/nc/O1*.NC"},
        {"a get before a list", {"(G*O1)", "(D*O1*)"}, Kind::Get, {"/nc/O1.NC"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // "/list/" is the file-list folder, the same one passed to `find_request` below.
        const ServedRequest request = served_request(c.lines, r, "/list/");
        EXPECT_EQ(request.kind, c.kind);
        EXPECT_EQ(request.files, c.files);
        EXPECT_EQ(request.as_given, c.as_given);
        EXPECT_EQ(request.pattern, c.pattern);
        // The request check sees the same request.
        const RequestFound found = find_request(c.lines, r, "/list/", "/data/");
        // For both get and list requests, the request check reports RequestGet.
        if (c.kind != Kind::Other) {
            EXPECT_EQ(found.code, RequestGet);
        }
    }
}

// A read folder with programs in it and in sub-folders.
class ProgramFolder : public ::testing::Test
{
protected:
    // Eight files are written, some in sub-folders and one lower-case. Each body is "%", "O" with
    // four characters taken from the name, "M30", "%". For "O1002.NC", `right(7)` is "1002.NC" and
    // `left(4)` is "1002".
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        for (const char *name : {"O1002.NC", "o1001.nc", "O1000.NC", "O2000.NC", "NOTES.TXT",
                                 "B/O1003.NC", "A/O1004.NC", "A/DEEP/O1005.NC"})
            write(name, QByteArray("%\nO") + QByteArray(name).right(7).left(4) + "\nM30\n%\n");
        record_.DefaultExtension = ".NC";
        // The program number used in every reply that is not a found program.
        record_.LogProgNumber = "O0099";
        record_.RequestMaxFiles = 50;
    }
    // The sub-folders are created before the file is opened, since opening does not create them.
    void write(const QString &name, const QByteArray &bytes)
    {
        QDir(folder()).mkpath(QFileInfo(folder() + name).path());
        QFile file(folder() + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    // Ends with "/" so names can be appended directly.
    QString folder() const { return dir_.path() + "/"; }
    // The matched files, below the folder.
    QStringList matched(const QString &pattern, bool subfolders, const SendCheck &check = {})
    {
        QStringList names;
        // The folder prefix is cut off so expectations read as names below the folder.
        for (const QString &path : matching_files(folder() + pattern, subfolders, check).files)
            names.append(path.mid(folder().size()));
        return names;
    }

    QTemporaryDir dir_;
    MachineSettingsRecord record_;
};

TEST_F(ProgramFolder, MatchesInNameOrderNearestFirst)
{
    // Names are ordered without case, so "o1001.nc" falls between O1000 and O1002.
    EXPECT_EQ(matched("O10*.NC", false), QStringList({"O1000.NC", "o1001.nc", "O1002.NC"}));
    // With sub-folders, the folder's own files come first, then "A" before "B", then the deeper
    // "A/DEEP".
    EXPECT_EQ(matched("O10*.NC", true),
              QStringList({"O1000.NC", "o1001.nc", "O1002.NC", "A/O1004.NC", "B/O1003.NC",
                           "A/DEEP/O1005.NC"}));
    EXPECT_EQ(matched("*.TXT", true), QStringList({"NOTES.TXT"}));
    EXPECT_EQ(matched("X*", true), QStringList());
    // Files the check refuses are left out of the matches.
    EXPECT_EQ(matched("O10*.NC", true,
                      [](const QString &path) {
                          return path.contains("/A/") ? SendRefusal::OutsideAllowedFolders
                                                      : SendRefusal::None;
                      }),
              QStringList({"O1000.NC", "o1001.nc", "O1002.NC", "B/O1003.NC"}));
    // A missing folder is reported through `folder_exists`, not just as an empty list.
    EXPECT_FALSE(matching_files(folder() + "none/O*.NC", false, {}).folder_exists);
}

// One plain name, or a pattern with a single match, fills `single_file` and leaves `program`
// empty, even when the file is missing. Several matches or several names give one joined tape, and
// no match gives the not-found reply for the pattern.
TEST_F(ProgramFolder, AnswersAGetRequest)
{
    struct Case {
        const char *what;
        QStringList requested;
        int max_files;
        QString single;
        QStringList program;
    };
    const QString f = folder();
    // "O100[01].NC" is reported not found, so brackets are not read as a character class. "O1001*"
    // matches "o1001.nc" because "*" also covers the extension. In the "too many" case "O*.NC"
    // matches the four top-level .NC files, above the limit of 3.
    const Case cases[] = {
        {"a plain name", {f + "O1000.NC"}, 50, f + "O1000.NC", {}},
        {"a plain name that is missing", {f + "O9.NC"}, 50, f + "O9.NC", {}},
        {"one match", {f + "O2*.NC"}, 50, f + "O2000.NC", {}},
        {"several",
         {f + "O100?.NC"},
         50,
         {},
         {"%", "O1000", "M30", "O1001", "M30", "O1002", "M30", "%"}},
        {"none",
         {f + "O3*.NC"},
         50,
         {},
         {"%", "O0099", "(O3*.NC)", "(FILE NOT FOUND)", "M30", "%"}},
        {"too many",
         {f + "O*.NC"},
         3,
         {},
         {"%", "O0099", "(O*.NC)", "(4 FILES MATCH)", "M30", "%"}},
        {"no such folder",
         {f + "X/O*.NC"},
         50,
         {},
         {"%", "O0099", "(O*.NC)", "(PATH NOT FOUND)", "M30", "%"}},
        {"two names, one missing",
         {f + "O2000.NC", f + "O9.NC", f + "O1000.NC"},
         50,
         {},
         {"%", "O2000", "M30", "(O9.NC)", "(FILE NOT FOUND)", "O1000", "M30", "%"}},
        {"a name and a pattern",
         {f + "O2000.NC", f + "O100[01].NC", f + "O1001*"},
         50,
         {},
         {"%", "O2000", "M30", "(O100[01].NC)", "(FILE NOT FOUND)", "O1001", "M30", "%"}},
        {"every name missing",
         {f + "O8.NC", f + "O9*.NC"},
         50,
         {},
         {"%", "O0099", "(O8.NC)", "(FILE NOT FOUND)", "(O9*.NC)", "(FILE NOT FOUND)", "M30", "%"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The fixture record is reused, so each case sets its own limit.
        record_.RequestMaxFiles = c.max_files;
        const GetAnswer answer = answer_get_request(c.requested, record_, {});
        EXPECT_EQ(answer.single_file, c.single);
        EXPECT_EQ(answer.program, c.program);
    }
}

TEST_F(ProgramFolder, ListsTheMatchingFilesWithTheirSizes)
{
    const QString f = folder();
    // Sizes are counted from "%\nO1000\nM30\n%\n": 1+1+5+1+3+1+1+1 = 14 bytes.
    record_.RequestSubfolders = true;
    // "%\nO1000\nM30\n%\n": 14 bytes each.
    EXPECT_EQ(list_program("O100*", f + "O100*.NC", record_, {}),
              QStringList({"%", "O0099", "(LIST O100*)", "(O1000.NC 14)", "(o1001.nc 14)",
                           "(O1002.NC 14)", "(A/O1004.NC 14)", "(B/O1003.NC 14)",
                           "(A/DEEP/O1005.NC 14)", "M30", "%"}));
    // No match still gives the list header, with no entries.
    EXPECT_EQ(list_program("Q*", f + "Q*.NC", record_, {}),
              QStringList({"%", "O0099", "(LIST Q*)", "M30", "%"}));
    EXPECT_EQ(list_program("X/", f + "X/*.NC", record_, {}),
              QStringList({"%", "O0099", "(LIST X/)", "(PATH NOT FOUND)", "M30", "%"}));
    // Past the most a list names, the rest are counted.
    for (int i = 0; i < kListLines + 3; ++i)
        write(QStringLiteral("L%1.NC").arg(i, 3, 10, QLatin1Char('0')), "%\n");
    // The three header lines are followed by entries L000 onward. Index 2 + kListLines holding
    // L199 means the list stops there, and the three files past it are counted in one "(AND 3
    // MORE)" line.
    const QStringList list = list_program("L*", f + "L*.NC", record_, {});
    // Header 3, entries kListLines, then the count line, "M30" and "%".
    ASSERT_EQ(list.size(), 3 + kListLines + 3);
    EXPECT_EQ(list.at(3), "(L000.NC 2)");
    EXPECT_EQ(list.at(2 + kListLines), "(L199.NC 2)");
    EXPECT_EQ(list.at(3 + kListLines), "(AND 3 MORE)");
}

TEST_F(ProgramFolder, ARefusedFileIsMissing)
{
    // O2000 lies outside the allowed folders, O1000 is one of the server's
    // own files.
    const QString f = folder();
    // A file outside the allowed folders is answered with PATH NOT FOUND and a server file with
    // FILE NOT FOUND. Each reason is noted, and neither counts as sent.
    const SendCheck check = [](const QString &path) {
        return path.endsWith("O2000.NC")   ? SendRefusal::OutsideAllowedFolders
               : path.endsWith("O1000.NC") ? SendRefusal::ServerFile
                                           : SendRefusal::None;
    };
    // "O?00*.NC" matches O1000, o1001, O1002 and O2000, and the two refused ones drop out
    // silently.
    const GetAnswer answer =
        answer_get_request({f + "O1002.NC", f + "O2000.NC", f + "O1000.NC"}, record_, check);
    EXPECT_EQ(answer.program, QStringList({"%", "O1002", "M30", "(O2000.NC)", "(PATH NOT FOUND)",
                                           "(O1000.NC)", "(FILE NOT FOUND)", "%"}));
    EXPECT_EQ(answer.files_sent, QStringList({f + "O1002.NC"}));
    EXPECT_EQ(answer.notes,
              QStringList({"Not in the allowed folders: " + f + "O2000.NC",
                           "File Not Sent: " + f + "O1000.NC is one of the server's own files"}));
    // A pattern leaves them out.
    EXPECT_EQ(answer_get_request({f + "O?00*.NC"}, record_, check).program,
              QStringList({"%", "O1001", "M30", "O1002", "M30", "%"}));
}

// Links are followed. SETTINGS.NC points at DNC.ini, so it counts as a server file. Anything below
// KEPT lies in the recovered folder, even when that file does not exist. SAME.NC points at a
// program and does not count. In the data folder, "dnc.ini", its ".lock" and "log.nc" count, while
// another program there does not.
TEST_F(ProgramFolder, TheServersOwnFilesAmongManyAreFoundThroughTheirLinks)
{
    // The data folder with DNC.ini and a recovered program; links to them
    // among the programs of the read folder.
    QTemporaryDir data;
    ASSERT_TRUE(QDir(data.path()).mkpath("recovered"));
    QFile ini(data.path() + "/DNC.ini");
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.close();
    ASSERT_TRUE(QFile::link(data.path() + "/DNC.ini", folder() + "SETTINGS.NC"));
    ASSERT_TRUE(QFile::link(data.path() + "/recovered", folder() + "KEPT"));
    ASSERT_TRUE(QFile::link(folder() + "O1000.NC", folder() + "SAME.NC"));
    const ServerFiles files{data.path(), {}};
    struct Case {
        QString path;
        bool own;
    };
    const Case cases[] = {
        {folder() + "O1000.NC", false},   {folder() + "SETTINGS.NC", true},
        {folder() + "o1001.nc", false},   {folder() + "SAME.NC", false},
        {folder() + "O9999.NC", false},   {folder() + "KEPT/P1.nc", true},
        {data.path() + "/dnc.ini", true}, {data.path() + "/DNC.ini.lock", true},
        {data.path() + "/log.nc", true},  {data.path() + "/O1.NC", false},
    };
    // One check after the other in one folder takes the folder's listing.
    ServerFileCheck many(files);
    for (const Case &c : cases) {
        EXPECT_EQ(is_server_file(c.path, files), c.own) << c.path.toStdString();
        EXPECT_EQ(many(c.path), c.own) << c.path.toStdString();
    }
}

} // namespace
} // namespace dnc
