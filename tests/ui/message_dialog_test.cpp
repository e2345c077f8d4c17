// show_message: every kind with its buttons, answers and picture, and the
// remote-app rule.
#include "engine/engine.h"
#include "ui/machine_frame.h"
#include "ui/message_dialog.h"
#include "window_fixture.h"

#include <QLabel>
#include <QPushButton>
#include <gtest/gtest.h>

namespace dnc::test
{
namespace
{

// The visible buttons, left to right.
QStringList buttons_of(QWidget *dialog)
{
    // Reads the three buttons by object name in a fixed left-to-right order, so the list keeps
    // that order; a missing or hidden button is left out, not counted as empty.
    QStringList texts;
    for (const char *name : {"leftButton", "middleButton", "rightButton"}) {
        auto *b = dialog->findChild<QPushButton *>(QLatin1String(name));
        if (b && !b->isHidden())
            texts << b->text();
    }
    return texts;
}

// Each case opens a real dialog, presses one button by its text and checks the answer, the visible
// buttons, the fixed caption and that the picture label holds a pixmap.
TEST(ShowMessage, EveryKindOffersItsButtonsAndGivesTheirAnswers)
{
    struct Case {
        int kind;
        QStringList buttons;
        QString press;
        int answer;
    };
    // Kind 17 is not one of the named kinds, and the last case expects it to act like MessageOk:
    // one OK button answering AnswerOk.
    const Case cases[] = {
        {MessageOk, {"OK"}, "OK", AnswerOk},
        {MessageYesNo, {"Yes", "No"}, "Yes", AnswerYes},
        {MessageYesNo, {"Yes", "No"}, "No", AnswerNo},
        {MessageYesNoCancel, {"Yes", "No", "Cancel"}, "Yes", AnswerYes},
        {MessageYesNoCancel, {"Yes", "No", "Cancel"}, "No", AnswerNo},
        {MessageYesNoCancel, {"Yes", "No", "Cancel"}, "Cancel", AnswerCancel},
        {MessageYesCancel, {"Yes", "Cancel"}, "Yes", AnswerYes},
        {MessageYesCancel, {"Yes", "Cancel"}, "Cancel", AnswerCancel},
        {MessageOkCancel, {"OK", "Cancel"}, "OK", AnswerOk},
        {MessageOkCancel, {"OK", "Cancel"}, "Cancel", AnswerCancel},
        {MessageAlwaysDialog, {"OK"}, "OK", AnswerOk},
        {17, {"OK"}, "OK", AnswerOk},
    };
    for (const Case &c : cases) {
        QStringList shown;
        QString caption;
        bool picture = false;
        // Everything is recorded before the click, because pressing a button ends the dialog.
        answer_next_dialog([&](QWidget *dialog) {
            shown = buttons_of(dialog);
            caption = dialog->windowTitle();
            auto *label = dialog->findChild<QLabel *>(QStringLiteral("picture"));
            picture = label && !label->pixmap().isNull();
            for (QPushButton *b : dialog->findChildren<QPushButton *>()) {
                if (!b->isHidden() && b->text() == c.press)
                    b->click();
            }
        });
        // With a null parent the dialog has no owner window, so the test needs no fixture.
        const int answer = MessageDialog::ask(nullptr, "Title", "Body", c.kind);
        EXPECT_EQ(answer, c.answer) << c.kind << " " << c.press.toStdString();
        EXPECT_EQ(shown, c.buttons) << c.kind;
        EXPECT_EQ(caption, "Norvex Server");
        EXPECT_TRUE(picture);
    }
}

TEST(ShowMessage, ClosingTheDialogOtherwiseAnswersCancel)
{
    // Closing the window without pressing a button answers AnswerCancel, even for Yes/No, which
    // shows no Cancel button.
    answer_next_dialog([](QWidget *dialog) { dialog->close(); });
    EXPECT_EQ(MessageDialog::ask(nullptr, "Title", "Body", MessageYesNo), AnswerCancel);
}

TEST(ShowMessage, LongPathsMayWrapAndBackslashesGetASpaceBefore)
{
    // Each backslash gets a space before it, so "C:\NC\O1.nc" becomes "C: \NC \O1.nc" and the
    // label can break there. Each slash is followed by a zero-width space (U+200B), which allows a
    // break but shows nothing.
    EXPECT_EQ(MessageDialog::body_text("C:\\NC\\O1.nc"), "C: \\NC \\O1.nc");
    EXPECT_EQ(MessageDialog::body_text("/nc/O1.nc"),
              QString("/") + QChar(0x200b) + "nc/" + QChar(0x200b) + "O1.nc");
}

// With the remote-app option, show_message opens no dialog: it returns AnswerNone and puts the
// text, with a trailing space, on the selected machine's frame (index 1 here). MessageAlwaysDialog
// still shows a dialog, so OK is pressed for it.
TEST(ShowMessage, WithTheRemoteAppOptionMessagesBecomeNotesExceptKindFive)
{
    WindowFixture f({"Mill 1", "Lathe 2"}, true);
    MainWindow &w = f.open();
    w.select_machine_by_index(1);
    w.engine()->set_use_remote_app(true);
    EXPECT_EQ(w.show_message("No File Selected", QString(), MessageYesNoCancel), AnswerNone);
    EXPECT_EQ(w.frame(1)->status_text(), "No File Selected ");

    press_in_next_dialog(QStringLiteral("OK"));
    EXPECT_EQ(
        w.show_message("Must Turn Off Auto Serve to Load File", QString(), MessageAlwaysDialog),
        AnswerOk);
}

} // namespace
} // namespace dnc::test
