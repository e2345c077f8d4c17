// The window's commands for whole files: the frame's "Print" and the file
// browser's "Print File" through the "Print Columns" dialog, File > "Check
// File" with its verdict and "Run Compare", and the File menu's text and
// binary transfers.
#include "engine/engine.h"
#include "engine/machine.h"
#include "engine/receiving.h"
#include "support/pdf_text.h"
#include "ui/file_browser.h"
#include "ui/machine_frame.h"
#include "ui/nc_editor.h"
#include "ui/print/print_columns_dialog.h"
#include "ui/status_pictures.h"
#include "window_fixture.h"

#include <QAction>
#include <QDialog>
#include <QFileSystemModel>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTreeView>
#include <gtest/gtest.h>

namespace dnc::test
{
namespace
{

class FileCommands : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (QStandardPaths::findExecutable(QStringLiteral("pdftotext")).isEmpty())
            GTEST_SKIP() << "pdftotext (poppler-utils) is not installed";
    }
};

TEST_F(FileCommands, PrintAndPrintFileGoThroughThePrintColumnsDialog)
{
    WindowFixture f({QStringLiteral("Mill")}, false);
    MainWindow &w = f.open();
    auto *dialog = w.findChild<PrintColumnsDialog *>();
    ASSERT_TRUE(dialog);
    QString pdf;
    dialog->set_printer_chooser([&](QPrinter &printer) {
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(pdf);
        return true;
    });
    // The operator picks the columns and prints.
    const auto print_with_columns = [](const QString &columns) {
        answer_next_dialog([columns](QWidget *shown) {
            for (QRadioButton *choice : shown->findChildren<QRadioButton *>()) {
                if (choice->text() == columns)
                    choice->setChecked(true);
            }
            shown->findChild<QPushButton *>(QStringLiteral("printButton"))->click();
        });
    };
    auto *print = w.frame(0)->findChild<QPushButton *>(QStringLiteral("printButton"));
    ASSERT_TRUE(print && print->isEnabled());

    // The frame's "Print": the editor's program under the frame's file name.
    const QString program =
        f.write_file(QStringLiteral("O4711.nc"), "%\nO4711\n(PN 77-A)\nG0\n%\n");
    ASSERT_TRUE(w.load_editor_file(0, program));
    pdf = f.folder() + QStringLiteral("/editor.pdf");
    print_with_columns(QStringLiteral("2"));
    print->click();
    ASSERT_TRUE(wait_for([&] { return QFileInfo::exists(pdf); }));
    QStringList pages = pdf_text_pages(pdf);
    ASSERT_EQ(pages.size(), 1);
    EXPECT_TRUE(pages[0].contains(QRegularExpression(QStringLiteral("File:O4711.nc\\s+Page 1"))))
        << pages[0].toStdString();
    EXPECT_TRUE(pages[0].contains(QStringLiteral("77-A")));

    // The file browser's "Print File": the selected file under its full path.
    ASSERT_TRUE(select_in_file_list(w, program));
    pdf = f.folder() + QStringLiteral("/file.pdf");
    print_with_columns(QStringLiteral("3"));
    w.file_browser()->print_file_button()->click();
    ASSERT_TRUE(wait_for([&] { return QFileInfo::exists(pdf); }));
    pages = pdf_text_pages(pdf);
    ASSERT_EQ(pages.size(), 1);
    EXPECT_TRUE(pages[0].contains(QRegularExpression(
        QStringLiteral("File:%1\\s+Page 1 .* Chars=23").arg(QRegularExpression::escape(program)))))
        << pages[0].toStdString();

    // The last choice is remembered for the next start.
    ASSERT_TRUE(f.close());
    EXPECT_TRUE(f.ini_text().contains(QStringLiteral("PrintColumns=3")));
}

TEST_F(FileCommands, CheckFileVerdictsAndRunCompare)
{
    // A compare program of our own that writes down what it was given.
    QTemporaryDir bin;
    const QString seen_args = bin.filePath(QStringLiteral("args"));
    const QString compare = bin.filePath(QStringLiteral("ncdiff"));
    {
        QFile script(compare);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\nprintf '%s\\n%s\\n' \"$1\" \"$2\" > " + seen_args.toUtf8() +
                     ".part && mv " + seen_args.toUtf8() + ".part " + seen_args.toUtf8() + "\n");
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    WindowFixture f({QStringLiteral("Mill")}, false,
                    QStringLiteral("CompareProgram=%1\n").arg(compare));
    MainWindow &w = f.open();
    QAction *check = w.action(QStringLiteral("actionCheckFile"));
    ASSERT_TRUE(check->isEnabled());
    const QString file = f.write_file(QStringLiteral("O1.nc"), "O1\r\nG01 X1.\r\n");

    SeenMessage seen;
    read_next_message(&seen);
    check->trigger();
    EXPECT_EQ(seen.title, "No File Selected");

    ASSERT_TRUE(select_in_file_list(w, file));
    w.editor(0)->set_lines({QStringLiteral("O1"), QStringLiteral("G01 X1.")});
    seen = {};
    read_next_message(&seen);
    check->trigger();
    EXPECT_EQ(seen.title, "Files Are Same");

    // Different: the note, the verdict, and "Run Compare" starts the program
    // with the file and a copy of the editor's program, in the file's own
    // line ends.
    w.editor(0)->set_lines({QStringLiteral("O1"), QStringLiteral("G01 X2.")});
    press_in_next_dialog(QStringLiteral("Run Compare"));
    check->trigger();
    EXPECT_EQ(w.frame(0)->status_text(), "Files are different");
    ASSERT_TRUE(wait_for([&] { return QFileInfo::exists(seen_args); }, 10000));
    QFile args(seen_args);
    ASSERT_TRUE(args.open(QIODevice::ReadOnly));
    const QList<QByteArray> given = args.readAll().split('\n');
    ASSERT_GE(given.size(), 2);
    EXPECT_EQ(QString::fromUtf8(given[0]), file);
    QFile copy(QString::fromUtf8(given[1]));
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly)) << given[1].toStdString();
    EXPECT_EQ(copy.readAll(), "O1\r\nG01 X2.\r\n");
    EXPECT_TRUE(QFileInfo(copy).fileName().endsWith(QStringLiteral("O1.nc")));
}

// Line ends are no difference: a program saved on this computer (LF), one
// from an old control (CR LF) or a mix is the same program as the editor's.
// The answer's picture and the machine's status line follow the verdict,
// also after an earlier "different".
TEST(CheckFile, LineEndsAreNoDifferenceAndThePictureAndStatusFollowTheVerdict)
{
    WindowFixture f({QStringLiteral("Mill")}, false);
    MainWindow &w = f.open();
    QAction *check = w.action(QStringLiteral("actionCheckFile"));
    const QStringList program{"%", "O1", "G01 X1.", "M30", "%"};
    w.editor(0)->set_lines(program);
    const QString saved = f.folder() + QStringLiteral("/saved.nc");
    ASSERT_TRUE(w.receiving()->save_editor_as(*w.machine(0), saved));
    const QString different = f.write_file(QStringLiteral("other.nc"), "%\nO1\nG01 X2.\nM30\n%\n");
    const QImage information = message_pixmap(MessagePicture::Information, 60).toImage();

    struct Case {
        const char *what;
        QString file;
    };
    const Case cases[] = {
        {"LF", f.write_file(QStringLiteral("lf.nc"), "%\nO1\nG01 X1.\nM30\n%\n")},
        {"CR LF", f.write_file(QStringLiteral("crlf.nc"), "%\r\nO1\r\nG01 X1.\r\nM30\r\n%\r\n")},
        {"mixed", f.write_file(QStringLiteral("mixed.nc"), "%\r\nO1\nG01 X1.\rM30\n%")},
        {"just saved from the editor", saved},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // First a different file, so the status line has something to undo.
        ASSERT_TRUE(select_in_file_list(w, different));
        press_in_next_dialog(QStringLiteral("Cancel"));
        check->trigger();
        ASSERT_EQ(w.frame(0)->status_text(), "Files are different");

        ASSERT_TRUE(select_in_file_list(w, c.file));
        QString title;
        QImage picture;
        answer_next_dialog([&](QWidget *dialog) {
            // The verdict dialog of "different" has neither: the title stays empty.
            if (const auto *line = dialog->findChild<QLabel *>(QStringLiteral("titleLine")))
                title = line->text();
            if (const auto *shown = dialog->findChild<QLabel *>(QStringLiteral("picture")))
                picture = shown->pixmap().toImage();
            static_cast<QDialog *>(dialog)->reject();
        });
        check->trigger();
        EXPECT_EQ(title, "Files Are Same");
        EXPECT_TRUE(picture == information);
        EXPECT_EQ(w.frame(0)->status_text(), "Files are same");
    }
}

TEST_F(FileCommands, RunCompareWithoutACompareProgramSaysWhatWasLookedFor)
{
    QTemporaryDir empty_path;
    const QByteArray old_path = qgetenv("PATH");
    qputenv("PATH", empty_path.path().toUtf8());
    WindowFixture f({QStringLiteral("Mill")}, false);
    MainWindow &w = f.open();
    const QString file = f.write_file(QStringLiteral("O1.nc"), "O1\n");
    ASSERT_TRUE(select_in_file_list(w, file));
    w.editor(0)->set_lines({QStringLiteral("O2")});
    SeenMessage seen;
    answer_next_dialog([&](QWidget *verdict) {
        read_next_message(&seen);
        verdict->findChild<QPushButton *>(QStringLiteral("runCompareButton"))->click();
    });
    w.action(QStringLiteral("actionCheckFile"))->trigger();
    wait_for([&] { return !seen.title.isEmpty(); });
    qputenv("PATH", old_path);
    EXPECT_EQ(seen.title, "Compare program not found");
    EXPECT_TRUE(seen.body.contains(QStringLiteral("meld, kdiff3, kompare")))
        << seen.body.toStdString();
}

TEST_F(FileCommands, TheFileMenusTransfersFollowTheMachinesFileType)
{
    WindowFixture f({QStringLiteral("Mill"), QStringLiteral("Binary")}, true, QString(), QString());
    // The second machine is a Binary one.
    {
        QString ini = f.ini_text();
        ini.replace(QStringLiteral("[Binary]\n"), QStringLiteral("[Binary]\nFileType=1\n"));
        f.write_file(QStringLiteral("DNC.ini"), ini.toUtf8());
    }
    MainWindow &w = f.open();
    QStringList texts;
    for (QAction *item : w.menu(QStringLiteral("menuFile"))->actions())
        texts << item->text();
    const qsizetype save_as = texts.indexOf(w.action(QStringLiteral("actionSaveAs"))->text());
    ASSERT_GE(save_as, 0);
    EXPECT_EQ(texts.mid(save_as + 1, 5), (QStringList{QString(), "Send Text", "Receive Text",
                                                      "Send Binary", "Receive Binary"}));
    auto *send_text = w.findChild<QAction *>(QStringLiteral("actionSendText"));
    auto *send_binary = w.findChild<QAction *>(QStringLiteral("actionSendBinary"));
    ASSERT_TRUE(send_text && send_binary);
    EXPECT_TRUE(send_text->isEnabled());
    w.select_machine_by_index(1);
    EXPECT_FALSE(send_text->isEnabled());
    EXPECT_TRUE(send_binary->isEnabled());

    // "Send Binary" sends the selected file byte for byte.
    QByteArray bytes(600, Qt::Uninitialized);
    for (int i = 0; i < bytes.size(); ++i)
        bytes[i] = char(255 - i % 256);
    const QString file = f.write_file(QStringLiteral("part.bin"), bytes);
    ASSERT_TRUE(select_in_file_list(w, file));
    send_binary->trigger();
    EXPECT_TRUE(f.line(1).read_exactly(bytes.size(), 5000) == bytes);
    EXPECT_TRUE(wait_for([&] {
        return w.frame(1)->status_text() == "Binary-Finished Sending 600 Bytes";
    })) << w.frame(1)->status_text().toStdString();
}

} // namespace
} // namespace dnc::test
