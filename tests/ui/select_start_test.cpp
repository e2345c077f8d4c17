// Select Start from a line in the middle of a program: the operator sees the
// restart header before the send starts, and the header goes out before
// the chosen line.
#include "engine/machine.h"
#include "ui/dialogs/restart_header_dialog.h"
#include "ui/machine_frame.h"
#include "ui/nc_editor.h"
#include "window_fixture.h"

#include <QAction>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

namespace dnc::test
{
namespace
{

const QStringList kProgram{"%",
                           "O1000 (BRACKET)",
                           "N10 G54 G17 G21 G90 G94",
                           "N20 T1 M6",
                           "N30 G0 X0 Y0 S1500 M3",
                           "N40 G43 H1 Z5. M8",
                           "N50 G1 Z-1. F100.",
                           "N60 X10.",
                           "N70 X20.",
                           "N80 M30",
                           "%"};

// What the control read, line ends made "\n".
QString received_text(const MachineReader &reader)
{
    QByteArray bytes = reader.received();
    bytes.replace("\r", "");
    return QString::fromLatin1(bytes);
}

TEST(SelectStart, TheRestartHeaderIsShownAndGoesOutBeforeTheChosenLine)
{
    WindowFixture f({QStringLiteral("Mill 1")}, false, {}, QStringLiteral("WaitForSignal=0"));
    MainWindow &w = f.open();
    MachineReader reader(f.line(0).master_fd());
    w.action(QStringLiteral("actionSelectStart"))->trigger();
    ASSERT_TRUE(w.machine(0)->record().SelectStart);
    w.workspace().set_editor_text(0, kProgram);
    w.editor(0)->setCursorPosition(8, 0); // line 9: "N70 X20."

    // Cancel first: nothing goes out.
    QString title;
    answer_next_dialog([&](QWidget *dialog) {
        title = dialog->windowTitle();
        dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Cancel)->click();
    });
    w.frame(0)->button(FrameButton::Send)->click();
    EXPECT_EQ(title, "Restart at Line 9");
    EXPECT_FALSE(w.machine(0)->record().punching);

    QStringList shown;
    answer_next_dialog([&](QWidget *dialog) {
        auto *restart = qobject_cast<RestartHeaderDialog *>(dialog);
        ASSERT_TRUE(restart);
        shown = restart->shown_lines();
        const QString shot = qEnvironmentVariable("DNC_SCREENSHOT_DIR");
        if (!shot.isEmpty())
            restart->grab().save(shot + QStringLiteral("/restart_header_dialog.png"));
        for (QPushButton *button : restart->findChildren<QPushButton *>()) {
            if (button->text() == QStringLiteral("Send"))
                button->click();
        }
    });
    w.frame(0)->button(FrameButton::Send)->click();
    const QStringList header{"G54 G17 G21 G90 G94", "T1 M6", "S1500 M3", "M8", "G43 H1"};
    EXPECT_EQ(shown, header + QStringList{"N70 G1 X20."});

    const QString expected =
        (header + QStringList{"N70 G1 X20.", "N80 M30", "%"}).join('\n') + '\n';
    EXPECT_TRUE(wait_for([&] { return received_text(reader).contains("N80 M30\n%\n"); }))
        << received_text(reader).toStdString();
    // The tape's end code (DC4) may follow the last line or still be on its way.
    QString text = received_text(reader);
    while (!text.isEmpty() && text.back() != QLatin1Char('\n') && text.back() < QChar(0x20))
        text.chop(1);
    EXPECT_TRUE(text.endsWith(expected)) << text.toStdString();
    EXPECT_FALSE(text.contains("N60"));
    // The editor keeps the program as it was.
    EXPECT_EQ(w.editor(0)->lines(), kProgram);
}

TEST(SelectStart, NoHeaderNoQuestion)
{
    // From the first block, or without Select Start, the send starts
    // without a dialog and sends what the editor holds from there.
    WindowFixture f({QStringLiteral("Mill 1")}, false, {}, QStringLiteral("WaitForSignal=0"));
    MainWindow &w = f.open();
    MachineReader reader(f.line(0).master_fd());
    w.action(QStringLiteral("actionSelectStart"))->trigger();
    w.workspace().set_editor_text(0, kProgram);
    w.editor(0)->setCursorPosition(2, 0); // line 3: the first block
    w.frame(0)->button(FrameButton::Send)->click();
    EXPECT_TRUE(wait_for([&] { return received_text(reader).contains("N80 M30\n%\n"); }))
        << received_text(reader).toStdString();
    EXPECT_TRUE(received_text(reader).startsWith("N10 G54"));
}

} // namespace
} // namespace dnc::test
