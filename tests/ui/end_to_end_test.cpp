// The window serving a machine end to end: dnc-sim plays a control with
// auto-serve on a pseudo-terminal, asks for a program with a get request
// and receives it; the window shows the notes, the progress and the line
// the send has reached.
#include "dnc-sim/sim_process.h"
#include "engine/machine.h"
#include "ui/machine_frame.h"
#include "ui/machine_list_panel.h"
#include "ui/nc_editor.h"
#include "window_fixture.h"

#include <QDir>
#include <QFile>
#include <QTimer>
#include <gtest/gtest.h>

namespace dnc::test
{
namespace
{

TEST(WindowEndToEnd, ARequestFromTheControlIsAnsweredAndShown)
{
    QTemporaryDir sim_dir;
    const QString got = QDir(sim_dir.path()).filePath("got.nc");
    dncsim::SimProcess sim;
    ASSERT_TRUE(sim.start({"--baud", "115200", "--output", got, "--no-dc4-end", "--idle", "1500",
                           "--timeout", "60", "--sleep", "800", "--send-text",
                           "%\\n(G*O2000)\\n%\\n\\x14", "--sleep", "300", "--dc1"}))
        << sim.errors().toStdString();

    const QString ini = QStringLiteral("[DUREravur]\nMultiServer=1\nCom1=%1\n").arg(sim.device()) +
                        machine_section("Mill 1", 1,
                                        "CommBaudRate=115200\nWaitForSignal=1\nAutoServe=1\n"
                                        "EndChar20=1\nEndSecondPercent=1\nSendChar20=1\n");
    WindowFixture f(ini);
    QByteArray program = "%\nO2000\n";
    for (int i = 1; i <= 300; ++i)
        program += QStringLiteral("N%1 G01 X%2 Y%3\n").arg(i * 5).arg(i).arg(300 - i).toLatin1();
    program += "M30\n%\n";
    f.write_file("O2000.nc", program);
    QString text = f.ini_text();
    text.replace("[Mill 1]\n", "[Mill 1]\nDefaultDir=" + f.folder() + "/\n");
    f.write_file("DNC.ini", text.toUtf8());

    MainWindow &w = f.open();
    QStringList notes;
    // Goes before `notes` does: the notes of the window's close (the line
    // lost when the control ends) find no list that is gone.
    QObject listening;
    QObject::connect(&w.workspace(), &WindowWorkspace::note_shown, &listening,
                     [&](int machine, const QString &note) {
                         if (machine == 0)
                             notes << note;
                     });
    // What the operator sees while it runs.
    int highest_marked = 0;
    int most_lines = 0;
    bool progress_seen = false;
    bool file_name_seen = false;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        highest_marked = std::max(highest_marked, w.editor(0)->marked_line());
        most_lines = std::max(most_lines, w.editor(0)->line_count());
        progress_seen = progress_seen ||
                        (w.list_panel()->progress_visible(0) && w.list_panel()->progress(0) > 0);
        file_name_seen = file_name_seen || (w.frame(0)->file_name_shown() == "O2000.nc" &&
                                            w.list_panel()->info(0) == "O2000.nc");
    });
    watch.start(5);

    // After the send the machine waits for its control's next request.
    ASSERT_TRUE(wait_for(
        [&] {
            const qsizetype finished = notes.indexOf("Finished Sending");
            return finished >= 0 &&
                   notes.indexOf("Waiting for Server Command", finished) > finished;
        },
        30000))
        << notes.join(" | ").toStdString();
    watch.stop();
    EXPECT_LT(notes.indexOf("Waiting For Remote Start"), notes.indexOf("Sending Data"));
    EXPECT_TRUE(progress_seen);
    EXPECT_GT(highest_marked, 50);
    EXPECT_TRUE(file_name_seen);
    EXPECT_EQ(most_lines, 304);

    ASSERT_TRUE(sim.wait_finished(20000));
    EXPECT_EQ(sim.value("end"), "idle");
    QFile received(got);
    ASSERT_TRUE(received.open(QIODevice::ReadOnly));
    const QByteArray bytes = received.readAll();
    EXPECT_TRUE(bytes.contains("N1500 G01 X300 Y0\r\n")) << bytes.right(80).toStdString();
    EXPECT_EQ(bytes.count('\n'), 304);
}

} // namespace
} // namespace dnc::test
