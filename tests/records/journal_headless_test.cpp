// The transfer journal of the real headless server: the test plays the
// controls on pseudo-terminals and the web remote's client over HTTP, and
// reads journal.db the way an auditor would. Every row must say what went
// over the line (bytes, lines, the SHA-256 of those very bytes), how the
// transfer ended and who started it.
#include "record_server.h"
#include "records/journal.h"
#include "support/full_folder.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>
#include <csignal>
#include <gtest/gtest.h>
#include <httplib.h>

#include <functional>

namespace dnc::test
{
namespace
{

using JournalServer = RecordServer;

TEST_F(JournalServer, EveryRequestOfTheControlIsOnRecordWithItsResult)
{
    start(data_dir.path() + "/");
    // request frames the text as a program between two "%" lines and ends it with DC4, the way the
    // control asks the server for something.
    const auto request = [&](const QByteArray &text) { mill.send("%\n" + text + "\n%\n\x14"); };
    // answered counts the lines already shown before it asks, so each wait looks for one more than
    // there were; a plain wait would be met at once by an earlier request's line.
    const auto answered = [&](const QByteArray &text) {
        const int armed = count("Mill: Waiting For Remote Start");
        const int waiting = count("Mill: Waiting for Server Command");
        request(text);
        EXPECT_TRUE(wait_for("Mill: Waiting For Remote Start", armed + 1)) << output();
        // DC1 is the control's start signal; the server holds the answer back until it comes.
        mill.send("\x11");
        const QByteArray got = answer(mill);
        // Waiting until the server is back to waiting keeps the next request from reaching it in
        // the middle of this transfer.
        EXPECT_TRUE(wait_for("Mill: Waiting for Server Command", waiting + 1)) << output();
        return got;
    };
    // saved asks for a save, sends the program only once the server waits to receive, then waits
    // for one more line starting with note: "File Saved" or the start of a "File Not Saved"
    // reason.
    const auto saved = [&](const QByteArray &text, const QByteArray &file_program,
                           const QByteArray &note) {
        const int notes = count_starting(note);
        const int waiting = count("Mill: Waiting to Receive File");
        request(text);
        EXPECT_TRUE(wait_for("Mill: Waiting to Receive File", waiting + 1)) << output();
        mill.send(file_program + "\x14");
        EXPECT_TRUE(wait_for_starting(note, notes + 1)) << output();
    };
    // The answer is the fixture's program with the DC4 that ends it.
    const QByteArray got = answered("(G*O1000)");
    EXPECT_EQ(got, program + "\x14");
    // NOPE is on no disk; its reply is kept to compare with what the row says went over the line.
    const QByteArray not_found = answered("(G*NOPE)");
    const QByteArray p2 = "%\nO2\nG1\n%\n";
    saved("(S*P2)", p2, "Mill: File Saved");
    const QByteArray log = answered("(L*)");
    // p3 names its own file in its first line, so it goes unasked; its save is the second "File
    // Saved" line.
    const QByteArray p3 = "%\n(A*P3)\nG1 X3.\n%\n";
    mill.send(p3 + "\x14");
    ASSERT_TRUE(wait_for_starting("Mill: File Saved", 2)) << output();
    // A save over the server's own DNC.ini is refused; the reason the row gives is checked at
    // r[5].
    saved("(S*" + data.toUtf8() + "DNC.ini)", p2,
          "Mill: File Not Saved: " + data.toUtf8() + "DNC.ini is");
    // The folder nowhere does not exist, so the save fails.
    saved("(S*" + programs.toUtf8() + "nowhere/P4)", p2,
          "Mill: File Not Saved: " + programs.toUtf8() + "nowhere");
    // A get whose answer the control calls off before its start signal.
    const int armed = count("Mill: Waiting For Remote Start");
    // The get is armed but never started: (X*) calls it off before any DC1, so that row records no
    // bytes.
    request("(G*O1000)");
    ASSERT_TRUE(wait_for("Mill: Waiting For Remote Start", armed + 1)) << output();
    request("(X*)");

    // The size check stops the test before any r[i] is read if fewer than eight rows came back.
    const std::vector<TransferRecord> r = rows(8);
    ASSERT_EQ(r.size(), 8u) << output();
    // Every failure below then shows the whole journal, not only the row that was wrong.
    SCOPED_TRACE(describe(r));
    expect_row(r[0], "get", programs + "O1000.NC", "done", got, control_origin, "Mill: get");
    // The row keeps the full path the server looked for, .NC added, though no file was there.
    expect_row(r[1], "get", programs + "NOPE.NC", "not found", not_found, control_origin,
               "Mill: missing file");
    // A save counts what came from the control for it: the program, DC4
    // included; a program that names its own file counts whole.
    expect_row(r[2], "save", programs + "P2.NC", "done", p2 + "\x14", control_origin, "Mill: save");
    expect_row(r[3], "log", data + "log.nc", "done", log, control_origin, "Mill: log");
    expect_row(r[4], "save", programs + "P3.NC", "done", p3 + "\x14", control_origin,
               "Mill: auto-save");
    expect_row(r[5], "save", data + "DNC.ini", "refused: one of the server's own files",
               p2 + "\x14", control_origin, "Mill: refused save");
    // The failed save's detail holds a system error text, so only its kind, result and file are
    // checked exactly and the detail just for the folder name.
    EXPECT_EQ(r[6].kind, TransferKind::Save);
    EXPECT_EQ(r[6].result, TransferResult::SaveFailed);
    EXPECT_EQ(r[6].file, programs + "nowhere/P4.NC");
    EXPECT_TRUE(r[6].detail.contains("nowhere")) << r[6].detail.toStdString();
    // Empty bytes: a get called off before its start signal sent nothing.
    expect_row(r[7], "get", programs + "O1000.NC", "cancelled by the control", {}, control_origin,
               "Mill: called off");
    // The file on disk is p2 without the DC4, while row 2 counted the DC4 as well.
    QFile saved_p2(programs + "P2.NC");
    ASSERT_TRUE(saved_p2.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved_p2.readAll(), p2);

    // The server's own file: the control gets the not-found reply, the
    // record says it was refused and why.
    const QByteArray own = answered("(G*" + data.toUtf8() + "DNC.ini)");
    EXPECT_FALSE(own.contains("DUREravur")) << own.toStdString();
    // The refused get is the ninth row.
    const std::vector<TransferRecord> all = rows(9);
    ASSERT_EQ(all.size(), 9u) << output();
    expect_row(all[8], "get", data + "DNC.ini", "refused: one of the server's own files", own,
               control_origin, "Mill: get of DNC.ini");

    // A program list, and a tape of every program that matches a pattern.
    const QByteArray list = answered("(D*O*)");
    EXPECT_TRUE(list.contains("O1000")) << list.toStdString();
    // O1001 is written only now, so the pattern O100? matches O1000 and O1001 and the tape carries
    // both.
    write_file(programs + "O1001.NC", "%\nO1001\nG1 X1.\n%\n");
    const QByteArray tape = answered("(G*O100?)");
    EXPECT_TRUE(tape.contains("O1001")) << tape.toStdString();
    const std::vector<TransferRecord> more = rows(11);
    ASSERT_EQ(more.size(), 11u) << output();
    expect_row(more[9], "list", programs + "O*.NC", "done", list, control_origin, "Mill: list");
    // The result text gives the count and each file's full path, joined by ", ".
    const std::string two = "done: 2 files: " + programs.toStdString() + "O1000.NC, " +
                            programs.toStdString() + "O1001.NC";
    expect_row(more[10], "get", programs + "O100?.NC", two.c_str(), tape, control_origin,
               "Mill: tape of two");
}

TEST_F(JournalServer, ALostLineIsOnRecordWithTheLineItReached)
{
    // lines starts at 2 for "%" and "O1000"; each N word carries the line number it stands on, and
    // the last 2 count "M30" and "%". Example: one loop pass gives 5 lines: %, O1000, N2, M30, %.
    QByteArray big = "%\nO1000\n";
    int lines = 2;
    while (big.size() < 200000) {
        big += "N" + QByteArray::number(lines) + " G01 X12.345 Y67.890 F500.\n";
        ++lines;
    }
    big += "M30\n%\n";
    lines += 2;
    write_file(programs + "O1000.NC", big);
    start(data_dir.path() + "/");
    mill.send("%\n(G*O1000)\n%\n\x14");
    ASSERT_TRUE(wait_for("Mill: Waiting For Remote Start")) << output();
    mill.send("\x11");
    // The control takes part of the program, then its cable is pulled.
    ASSERT_GE(mill.read_exactly(20000, kTimeoutMs).size(), 20000);
    mill.close_master();

    const std::vector<TransferRecord> r = rows(1);
    ASSERT_EQ(r.size(), 1u) << output();
    EXPECT_EQ(r[0].kind, TransferKind::Get);
    EXPECT_EQ(r[0].result, TransferResult::LineLost) << transfer_result_text(r[0]).toStdString();
    // "at line N of M" splits into five words: words[2] is the line reached, words[4] the
    // program's length in lines.
    const QStringList words = r[0].detail.split(' ');
    ASSERT_EQ(words.size(), 5) << r[0].detail.toStdString(); // "at line N of M"
    EXPECT_EQ(words[4].toInt(), lines);
    // The line reached lies strictly inside the program, since the cut came in the middle.
    EXPECT_GT(words[2].toInt(), 1);
    EXPECT_LT(words[2].toInt(), lines);
    // The row counts at least what the test read and less than the whole program.
    EXPECT_GE(r[0].bytes, 20000);
    EXPECT_LT(r[0].bytes, big.size());
}

TEST_F(JournalServer, WhatTheWebRemoteStartsOrStopsNamesItsClient)
{
    QByteArray big = "%\nO2000\n";
    while (big.size() < 100000)
        big += "G01 X12.345 Y67.890 F500.\n";
    big += "M30\n%\n";
    write_file(programs + "O2000.NC", big);
    // The length argument is needed: the literal starts with a zero byte and holds DC4 and DC1
    // bytes, which a binary send passes on as data.
    write_file(programs + "PART.BIN", QByteArray("\x00\x01\xff\x14\x11 binary", 13));
    start(data_dir.path() + "/");
    // Each row the web client starts must carry this origin, with the client's address.
    const TransferOrigin phone_origin{TransferOrigin::WebRemote, "127.0.0.1"};
    httplib::Client phone("127.0.0.1", port);

    // The send is started over HTTP, but its bytes are read from the lathe's pseudo-terminal.
    ASSERT_TRUE(phone.Get("/?command=send&machine=Lathe&filename=O1000"));
    const QByteArray sent = answer(lathe);
    EXPECT_EQ(sent, program + "\x14");
    ASSERT_TRUE(wait_for("Lathe: Finished Sending")) << output();

    ASSERT_TRUE(phone.Get("/?command=receive&machine=Lathe&filename=R1"));
    ASSERT_TRUE(wait_for("Lathe: Waiting For Data")) << output();
    const QByteArray received = "%\nO7\nG0 X0\nM30\n%\n";
    // The lathe ends its data with DC4, and row 1 counts that DC4 too.
    lathe.send(received + "\x14");
    ASSERT_TRUE(wait_for("Lathe: File Saved")) << output();

    // A long send that the phone stops.
    ASSERT_TRUE(phone.Get("/?command=send&machine=Lathe&filename=O2000"));
    // 4000 bytes read shows the long send had begun before the reset stops it.
    ASSERT_GE(lathe.read_exactly(4000, kTimeoutMs).size(), 4000);
    ASSERT_TRUE(phone.Get("/?command=reset&machine=Lathe"));

    ASSERT_TRUE(phone.Get("/?command=send&machine=Punch&filename=PART.BIN"));
    // All 13 bytes are read so their SHA-256 can be set against the row's; a binary row counts no
    // lines.
    const QByteArray binary = punch.read_exactly(13, kTimeoutMs);
    ASSERT_TRUE(wait_for("Punch: Binary-Finished Sending 13 Bytes")) << output();

    const std::vector<TransferRecord> r = rows(4);
    ASSERT_EQ(r.size(), 4u) << output();
    expect_row(r[0], "send", programs + "O1000.NC", "done", sent, phone_origin, "Lathe: send");
    expect_row(r[1], "receive", programs + "R1.NC", "done", received + "\x14", phone_origin,
               "Lathe: receive");
    EXPECT_EQ(r[2].kind, TransferKind::Send);
    EXPECT_EQ(transfer_result_text(r[2]), "cancelled by web remote 127.0.0.1");
    EXPECT_GE(r[2].bytes, 4000);
    EXPECT_LT(r[2].bytes, big.size());
    EXPECT_EQ(r[3].kind, TransferKind::Binary);
    EXPECT_EQ(r[3].file, programs + "PART.BIN");
    EXPECT_EQ(r[3].bytes, 13);
    EXPECT_EQ(r[3].lines, 0);
    EXPECT_EQ(r[3].sha256, sha256(binary));
    EXPECT_EQ(r[3].origin.client, "127.0.0.1");
}

TEST_F(JournalServer, TheWebRemoteReadsTheJournalUnderItsToken)
{
    // The second argument adds the RemoteToken setting, so every journal request below needs that
    // token.
    start(data_dir.path() + "/", "RemoteToken=secret\n");
    mill.send("%\n(G*O1000)\n%\n\x14");
    ASSERT_TRUE(wait_for("Mill: Waiting For Remote Start")) << output();
    mill.send("\x11");
    const QByteArray got = answer(mill);
    // The get must be on record before it is asked for over HTTP.
    ASSERT_EQ(rows(1).size(), 1u);

    httplib::Client phone("127.0.0.1", port);
    // Without the token both the JSON and the CSV forms answer 403.
    EXPECT_EQ(phone.Get("/api/journal")->status, 403);
    EXPECT_EQ(phone.Get("/api/journal.csv")->status, 403);
    const httplib::Headers token{{"Authorization", "Bearer secret"}};

    // The machine filter "mill" finds the row of "Mill", so its letter case does not matter.
    const auto json = phone.Get("/api/journal?machine=mill&kind=get", token);
    ASSERT_EQ(json->status, 200);
    const QJsonObject answer_json =
        QJsonDocument::fromJson(QByteArray::fromStdString(json->body)).object();
    const QJsonArray found = answer_json["rows"].toArray();
    ASSERT_EQ(found.size(), 1) << json->body;
    EXPECT_EQ(found[0]["file"].toString(), programs + "O1000.NC");
    EXPECT_EQ(found[0]["sha256"].toString(), sha256(got));
    // A get the control asked for itself has the origin "request".
    EXPECT_EQ(found[0]["origin"].toString(), "request");
    // more is false: no further page is left to fetch.
    EXPECT_FALSE(answer_json["more"].toBool());
    EXPECT_EQ(QJsonDocument::fromJson(
                  QByteArray::fromStdString(phone.Get("/api/journal?kind=save", token)->body))
                  .object()["rows"]
                  .toArray()
                  .size(),
              0);
    // A since that is no time gives 400; rfind at 0 checks that the body starts with "since must
    // be".
    const auto refused = phone.Get("/api/journal?since=soon", token);
    EXPECT_EQ(refused->status, 400);
    EXPECT_EQ(refused->body.rfind("since must be", 0), 0u) << refused->body;

    // The CSV takes the token from the query string instead of a header.
    const auto csv = phone.Get("/api/journal.csv?token=secret");
    ASSERT_EQ(csv->status, 200);
    EXPECT_EQ(csv->get_header_value("Content-Type"), "text/csv; charset=utf-8");
    // Splitting on CRLF gives the header line, the one row and the empty piece after the last
    // CRLF.
    const QStringList lines = QString::fromStdString(csv->body).split("\r\n");
    ASSERT_EQ(lines.size(), 3) << csv->body;
    EXPECT_TRUE(lines[1].contains(",Mill,get," + programs + "O1000.NC,")) << csv->body;

    // /api/journal/last answers with the rows of each machine under its name.
    const auto last = phone.Get("/api/journal/last", token);
    ASSERT_EQ(last->status, 200);
    const QJsonArray mill_rows = QJsonDocument::fromJson(QByteArray::fromStdString(last->body))
                                     .object()["machines"]
                                     .toObject()["Mill"]
                                     .toArray();
    ASSERT_EQ(mill_rows.size(), 1) << last->body;
    EXPECT_EQ(mill_rows[0]["resultText"].toString(), "done");
}

TEST_F(JournalServer, AJournalOnAFullDiskStopsNoTransfer)
{
    test::FullFolder disk;
    if (!disk.available())
        GTEST_SKIP() << disk.skip_reason().toStdString();
    // The server starts before the disk is filled, so it opens its journal normally and only its
    // later writes fail.
    start(disk.path());
    disk.fill();
    int waiting = count("Mill: Waiting for Server Command");
    for (int i = 0; i < 2; ++i) {
        mill.send("%\n(G*O1000)\n%\n\x14");
        // i + 1 counts this test's own armed gets; each one must still be answered in full.
        ASSERT_TRUE(wait_for("Mill: Waiting For Remote Start", i + 1)) << output();
        mill.send("\x11");
        EXPECT_EQ(answer(mill), program + "\x14");
        ASSERT_TRUE(wait_for("Mill: Waiting for Server Command", ++waiting)) << output();
    }
    // The problem goes to the server's error output, not to the machine's lines.
    ASSERT_TRUE(wait_for_error("Journal cannot be written: " + disk.path().toUtf8() + "journal.db"))
        << output();

    // With room again, the third get's row is written along with the two held ones: rows(3) finds
    // three.
    disk.make_room();
    mill.send("%\n(G*O1000)\n%\n\x14");
    ASSERT_TRUE(wait_for("Mill: Waiting For Remote Start", 3)) << output();
    mill.send("\x11");
    EXPECT_EQ(answer(mill), program + "\x14");
    ASSERT_TRUE(wait_for("Journal written again: " + disk.path().toUtf8() + "journal.db"))
        << output();
    // Two failed writes, yet the problem is said only once.
    EXPECT_EQ(server.errors().count("Journal cannot be written"), 1) << output();
    EXPECT_EQ(rows(3).size(), 3u);
}

} // namespace
} // namespace dnc::test
