/*
 * Gives each window test a temporary data folder with a DNC.ini, a pseudo-terminal per machine,
 * and a MainWindow it owns. Tests write DNC.ini and any other files through write_file before
 * calling open(), which points the window at that folder. The dialog helpers build on
 * answer_next_dialog: a self-deleting timer polls for the active modal widget and hands it to a
 * callback. wait_for pumps GUI events until a condition holds or time runs out, and
 * select_in_file_list and the tests depend on it because the file model loads asynchronously.
 */
#include "window_fixture.h"

#include <QFileDialog>
#include <QLineEdit>

#include "ui/file_browser.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QLabel>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <QTreeView>
#include <QWidget>
#include <gtest/gtest.h>

namespace dnc::test
{

WindowFixture::WindowFixture(const QString &ini_text)
{
    write_file(QStringLiteral("DNC.ini"), ini_text.toUtf8());
}

WindowFixture::WindowFixture(const QStringList &machines, bool multi, const QString &global,
                             const QString &machine_keys)
{
    // The global section opens with MultiServer taken from `multi` (true gives MultiServer=1),
    // then `global`; a missing final newline is added so the Com keys that follow start on their
    // own lines.
    QString ini = QStringLiteral("[DUREravur]\nMultiServer=%1\n").arg(multi ? 1 : 0) + global;
    if (!ini.endsWith(QLatin1Char('\n')))
        ini += QLatin1Char('\n');
    for (qsizetype i = 0; i < machines.size(); ++i) {
        // Each PtyPair is kept in lines_ so its pseudo-terminal stays open for the fixture's life;
        // ComN counts from 1, so machines {"Mill 1", "Lathe 2"} give Com1 and Com2.
        lines_.push_back(std::make_unique<PtyPair>());
        ini += QStringLiteral("Com%1=%2\n").arg(i + 1).arg(lines_.back()->slave_path());
    }
    for (qsizetype i = 0; i < machines.size(); ++i)
        ini += machine_section(machines.at(i), int(i) + 1, machine_keys);
    write_file(QStringLiteral("DNC.ini"), ini.toUtf8());
}

WindowFixture::~WindowFixture()
{
    // window_ is null when open() was never called; otherwise the window is shut down before it is
    // destroyed.
    if (window_)
        window_->shut_down();
    window_.reset();
}

QString WindowFixture::ini_path() const
{
    return QDir(dir_.path()).filePath(QStringLiteral("DNC.ini"));
}

QString WindowFixture::write_file(const QString &name, const QByteArray &bytes) const
{
    const QString path = QDir(dir_.path()).filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(bytes);
    return path;
}

QString WindowFixture::ini_text() const
{
    QFile file(ini_path());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

MainWindow &WindowFixture::open(WindowStartOptions options)
{
    // Any user_data_folder the caller passed is overwritten, so the window always reads this
    // fixture's DNC.ini.
    options.user_data_folder = dir_.path();
    window_ = std::make_unique<MainWindow>(options);
    window_->start();
    window_->show();
    // One event pass lets the work queued by start() and show() run before the test acts.
    QApplication::processEvents();
    return *window_;
}

bool WindowFixture::close()
{
    // open() must have been called first, since window_ is used without a check.
    return window_->close();
}

QString machine_section(const QString &name, int port, const QString &extra)
{
    QString section = QStringLiteral("[%1]\nCommPort=%2\nCommBaudRate=9600\nCommParity=NONE\n"
                                     "CommDataBits=8\nCommStopBits=1\nCommHandshake=0\nPunchType=1\n"
                                     "EOB=0\nDefaultExt=.nc\n")
                          .arg(name)
                          .arg(port) +
                      extra;
    if (!section.endsWith(QLatin1Char('\n')))
        section += QLatin1Char('\n');
    return section;
}

void answer_next_dialog(std::function<void(QWidget *)> answer, int timeout_ms)
{
    auto *poll = new QTimer;
    // The deadline sits in a shared_ptr so the timer's lambda shares one countdown across all its
    // calls.
    auto deadline = std::make_shared<QDeadlineTimer>(timeout_ms);
    poll->setInterval(10);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, deadline, answer] {
        QWidget *dialog = QApplication::activeModalWidget();
        // Polls every 10 ms; when the deadline passes with no modal dialog, the timer stops and
        // deletes itself without calling `answer`.
        if (!dialog && !deadline->hasExpired())
            return;
        poll->stop();
        poll->deleteLater();
        if (dialog)
            answer(dialog);
    });
    poll->start();
}

void choose_in_file_dialog(QFileDialog *dialog, const QString &path)
{
    const QFileInfo info(path);
    dialog->setDirectory(info.absolutePath());
    dialog->selectFile(info.fileName());
    // While the dialog's list has not read the folder yet, selectFile() leaves
    // a focused name field empty: type the name there as a person would.
    if (auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit")))
        name->setText(info.fileName());
    static_cast<QDialog *>(dialog)->accept();
    // accept() keeps the dialog open when it does not find the file (for
    // example while its list is read): the test then fails on what it
    // checks instead of waiting for ever on an open dialog.
    if (dialog->isVisible())
        dialog->reject();
}

void press_in_next_dialog(const QString &text, int timeout_ms)
{
    answer_next_dialog(
        [text](QWidget *dialog) {
            for (QAbstractButton *button : dialog->findChildren<QAbstractButton *>()) {
                // Mnemonic ampersands are dropped before comparing, so "&OK" matches "OK"; only
                // visible buttons count.
                if (button->isVisible() && button->text().remove(QLatin1Char('&')) == text) {
                    button->click();
                    return;
                }
            }
            ADD_FAILURE() << "no button " << text.toStdString() << " in the dialog";
        },
        timeout_ms);
}

bool wait_for(const std::function<bool()> &done, int timeout_ms)
{
    const QDeadlineTimer deadline(timeout_ms);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        // Between looks the thread sleeps instead of spinning a core that
        // the engine's threads (and other tests) need.
        QApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

bool select_in_file_list(MainWindow &window, const QString &path)
{
    FileBrowser *browser = window.file_browser();
    // The model fills the folder asynchronously, so the path's index is waited for before it is
    // selected.
    browser->set_folder(QFileInfo(path).absolutePath());
    QTreeView *list = browser->file_list();
    auto *model = qobject_cast<QFileSystemModel *>(list->model());
    if (!model || !wait_for([&] { return model->index(path).isValid(); }))
        return false;
    list->selectionModel()->select(model->index(path),
                                   QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    // Succeeds only when the window's selection is exactly this one path.
    return window.selected_files() == QStringList{path};
}

void read_next_message(SeenMessage *seen)
{
    answer_next_dialog([seen](QWidget *dialog) {
        const auto labels = dialog->findChildren<QLabel *>();
        for (QLabel *label : labels) {
            if (label->objectName() == QLatin1String("titleLine"))
                seen->title = label->text();
            else if (label->objectName() == QLatin1String("bodyLine"))
                seen->body = label->text().remove(QChar(0x200b));
        }
        // Clicking the first visible push button closes the message after it is read.
        for (QPushButton *button : dialog->findChildren<QPushButton *>()) {
            if (button->isVisible()) {
                button->click();
                return;
            }
        }
    });
}

} // namespace dnc::test
