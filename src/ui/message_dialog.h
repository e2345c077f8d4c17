// The program's message dialog: a title line, the message, up to three
// buttons and a picture, under the caption "Norvex Server".
//
//   kind 0 (and any kind not listed)  OK                   warning picture
//   kind 1                            Yes, No              question
//   kind 2                            Yes, No, Cancel      question
//   kind 3                            Yes, Cancel          stop
//   kind 4                            OK, Cancel           stop
//   kind 5 (must always be seen)      OK                   warning
//   kind 6 (good news)                OK                   information
// The answer is 1 OK, 2 Cancel, 6 Yes, 7 No; closing the dialog any other
// way answers 2.
#pragma once

#include <QDialog>
#include <memory>

namespace Ui
{
class MessageDialog;
}

namespace dnc
{

class MessageDialog : public QDialog
{
    Q_OBJECT
public:
    MessageDialog(const QString &title, const QString &body, int kind, QWidget *parent = nullptr);
    ~MessageDialog() override;

    // Shows the dialog modally and returns the answer.
    static int ask(QWidget *parent, const QString &title, const QString &body, int kind);

    // The message as shown: long paths may wrap after every folder.
    static QString body_text(const QString &body);

    // Changes the message while the dialog is shown.
    void set_body(const QString &body);

    // The answer of the button pressed (2 until one is).
    int answer() const { return answer_; }

private:
    void add_button(class QPushButton *button, const QString &text, int answer);

    std::unique_ptr<Ui::MessageDialog> ui_;
    int answer_;
};

} // namespace dnc
