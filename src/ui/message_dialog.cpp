/*
 * Builds a modal message box with a bold title line, a wrapped body line, a picture and up to
 * three buttons chosen by the message kind, and records which answer button was pressed. The
 * constructor hides all three buttons, then shows only those that add_button labels and wires.
 * set_body reuses body_text so later text wraps the same way. ask() is the one-call path: it
 * builds the dialog, runs it and returns the answer.
 */
#include "ui/message_dialog.h"

#include "engine/workspace.h"
#include "ui/status_pictures.h"
#include "ui_message_dialog.h"

namespace dnc
{

namespace
{

constexpr int kPictureSize = 60;
// A break opportunity that is not drawn.
constexpr QChar kZeroWidthSpace(0x200b);

} // namespace

// Puts a space before each backslash and a zero-width space after each slash, so long paths can
// break at their separators; "C:\NC\a/b" becomes "C: \NC \a/" then a hidden break, then "b". The
// reserve only guesses at an eighth more characters; more still fit.
QString MessageDialog::body_text(const QString &body)
{
    QString text;
    text.reserve(body.size() + body.size() / 8);
    for (const QChar c : body) {
        if (c == u'\\')
            text.append(QLatin1Char(' '));
        text.append(c);
        if (c == u'/')
            text.append(kZeroWidthSpace);
    }
    return text;
}

MessageDialog::MessageDialog(const QString &title, const QString &body, int kind, QWidget *parent)
    : QDialog(parent), ui_(std::make_unique<Ui::MessageDialog>()), answer_(AnswerCancel)
{
    ui_->setupUi(this);
    setWindowTitle(QStringLiteral("Norvex Server"));
    QFont title_font = ui_->titleLine->font();
    title_font.setBold(true);
    title_font.setPointSizeF(title_font.pointSizeF() * 1.2);
    ui_->titleLine->setFont(title_font);
    ui_->titleLine->setText(title);
    ui_->titleLine->setVisible(!title.isEmpty());
    ui_->bodyLine->setText(body_text(body));
    ui_->bodyLine->setVisible(!body.isEmpty());

    // Every button starts hidden so the "first visible" loop below finds only the ones this kind
    // uses.
    for (QPushButton *b : {ui_->leftButton, ui_->middleButton, ui_->rightButton})
        b->hide();
    MessagePicture picture = MessagePicture::Warning;
    switch (kind) {
    // Buttons fill from the right: a two-button kind uses middle and right, leaving the left slot
    // empty.
    case MessageYesNo:
        add_button(ui_->middleButton, QStringLiteral("Yes"), AnswerYes);
        add_button(ui_->rightButton, QStringLiteral("No"), AnswerNo);
        picture = MessagePicture::Question;
        break;
    case MessageYesNoCancel:
        add_button(ui_->leftButton, QStringLiteral("Yes"), AnswerYes);
        add_button(ui_->middleButton, QStringLiteral("No"), AnswerNo);
        add_button(ui_->rightButton, QStringLiteral("Cancel"), AnswerCancel);
        picture = MessagePicture::Question;
        break;
    case MessageYesCancel:
        add_button(ui_->middleButton, QStringLiteral("Yes"), AnswerYes);
        add_button(ui_->rightButton, QStringLiteral("Cancel"), AnswerCancel);
        picture = MessagePicture::Stop;
        break;
    case MessageOkCancel:
        add_button(ui_->middleButton, QStringLiteral("OK"), AnswerOk);
        add_button(ui_->rightButton, QStringLiteral("Cancel"), AnswerCancel);
        picture = MessagePicture::Stop;
        break;
    case MessageInformation:
        add_button(ui_->rightButton, QStringLiteral("OK"), AnswerOk);
        picture = MessagePicture::Information;
        break;
    // An unknown kind gets one OK button and keeps the Warning picture set above.
    default:
        add_button(ui_->rightButton, QStringLiteral("OK"), AnswerOk);
        break;
    }
    ui_->picture->setPixmap(message_pixmap(picture, kPictureSize));
    // The first button is the one Enter presses.
    for (QPushButton *b : {ui_->leftButton, ui_->middleButton, ui_->rightButton}) {
        if (!b->isHidden()) {
            b->setDefault(true);
            b->setFocus();
            break;
        }
    }
    adjustSize();
}

MessageDialog::~MessageDialog() = default;

void MessageDialog::set_body(const QString &body)
{
    ui_->bodyLine->setText(body_text(body));
    ui_->bodyLine->setVisible(!body.isEmpty());
    adjustSize();
}

void MessageDialog::add_button(QPushButton *button, const QString &text, int answer)
{
    button->setText(text);
    button->show();
    // Cancel closes as Rejected and any other answer as Accepted; answer() still tells Yes, No and
    // OK apart.
    connect(button, &QPushButton::clicked, this, [this, answer] {
        answer_ = answer;
        done(answer == AnswerCancel ? QDialog::Rejected : QDialog::Accepted);
    });
}

// answer_ starts as AnswerCancel and only a button click changes it, so closing by Escape or the
// title bar returns AnswerCancel.
int MessageDialog::ask(QWidget *parent, const QString &title, const QString &body, int kind)
{
    MessageDialog dialog(title, body, kind, parent);
    dialog.exec();
    return dialog.answer();
}

} // namespace dnc
