// A Mazatrol machine in the window: a program file shows as its summary,
// and Receive asks for the file the control's program goes into.
#include "engine/engine.h"
#include "engine/machine.h"
#include "mazatrol/mazatrol_test_data.h"
#include "ui/machine_frame.h"
#include "ui/nc_editor.h"
#include "window_fixture.h"

#include <QFile>
#include <QFileDialog>
#include <QPushButton>
#include <gtest/gtest.h>

namespace dnc::test
{
namespace
{

// A Mazatrol program file shows in the editor as a text summary, and Receive writes the control's
// program into the file picked in the save dialog.
TEST(MazatrolWindow, ShowsTheSummaryAndReceivesIntoTheFileChosen)
{
    // The machine settings give FileType=2, which the checks below expect to make this a Mazatrol
    // machine, so its status reads "Mazatrol-Waiting For Data".
    WindowFixture f({QStringLiteral("Mazak")}, false, {}, QStringLiteral("FileType=2\n"));
    const QList<QByteArray> program = two_block_program();
    const QString path = f.write_file(QStringLiteral("PART1.MZT"), norvex_file(program));
    MainWindow &w = f.open();

    // Only the first three summary lines are checked; the program's blocks are in binary, so the
    // editor shows the summary rather than the raw bytes.
    ASSERT_TRUE(w.load_editor_file(0, path));
    EXPECT_EQ(w.editor(0)->lines().mid(0, 3),
              QStringList({"Norvex file", "---------------", "Control: Unknown"}));

    const QString back = f.folder() + QStringLiteral("/BACK.MZT");
    QString title;
    QStringList filters;
    // The answer must be queued before the click because the dialog opens inside it; any dialog
    // that is not a QFileDialog is left unanswered here.
    answer_next_dialog([&](QWidget *dialog) {
        auto *files = qobject_cast<QFileDialog *>(dialog);
        if (!files)
            return;
        title = files->windowTitle();
        filters = files->nameFilters();
        choose_in_file_dialog(files, back);
    });
    w.frame(0)->button(FrameButton::Receive)->click();
    // The window's save dialog, showing the machine's extension.
    EXPECT_EQ(title, "Save");
    EXPECT_EQ(filters, QStringList({"CNC Files (*.nc *.NC)", "All Files (*)"}));
    ASSERT_TRUE(wait_for([&] { return w.frame(0)->status_text() == "Mazatrol-Waiting For Data"; }))
        << w.frame(0)->status_text().toStdString();
    // The chosen file exists as soon as the machine starts waiting, before any data arrives.
    ASSERT_TRUE(QFile::exists(back));

    const QByteArray block = make_frame(program.first());
    // The block goes out with a "p08" prefix; the reply is expected to be those three characters
    // and the byte 0x04, read within 5000 ms.
    ASSERT_TRUE(f.line(0).send("p08" + block));
    EXPECT_EQ(f.line(0).read_exactly(4, 5000), "p08\x04");
    QFile stored(back);
    ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
    // The stored file holds the framed block exactly, without the prefix.
    EXPECT_EQ(stored.readAll(), block);
}

} // namespace
} // namespace dnc::test
