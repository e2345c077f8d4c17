// A small program that plays the other side of the server's D-Bus
// automation in tests:
//
//   automation_test_peer veltrik PROGRAM_FILE CONTROL_KIND
//     The back-plot program: owns org.norvex.Veltrik with /Veltrikx. Its
//     program text is the file's text; its line walk follows LinePosition,
//     EndReached, CurrentLine and NextLine. ProgramFileName starts as
//     "/veltrik/" plus the file's name.
//
//   automation_test_peer sink TAG [call-back|fail]
//     An event sink at /sink: OnBeforeSendLine returns the line with
//     " [TAG]" appended; with "call-back" it first asks the server for
//     GetNumberOfLines and appends " [TAG:<lines>]"; with "fail" it answers
//     with an error. OnGetFile answers at once.
//
// Every call it gets is printed as one line "<member> <arguments>" on
// standard output, flushed; "ready <unique bus name>" once it is on the
// bus.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <cstdio>

namespace
{

void say(const QString &text)
{
    std::fputs((text + QLatin1Char('\n')).toUtf8().constData(), stdout);
    std::fflush(stdout);
}

QString escaped(QString text)
{
    return text.replace(QLatin1String("\r"), QLatin1String("\\r"))
        .replace(QLatin1String("\n"), QLatin1String("\\n"));
}

} // namespace

class FakeVeltrik : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.norvex.Veltrik.IVeltrikx")
    Q_PROPERTY(QString ProgramText READ program_text WRITE set_program_text)
    Q_PROPERTY(QString ProgramFileName READ program_file_name WRITE set_program_file_name)
    Q_PROPERTY(int ControlKind READ control_kind)
    Q_PROPERTY(int LinePosition READ line_position WRITE set_line_position)
    Q_PROPERTY(bool EndReached READ end_reached)
    Q_PROPERTY(QString CurrentLine READ current_line)

public:
    FakeVeltrik(QString text, QString file_name, int kind)
        : text_(std::move(text)), file_name_(std::move(file_name)), kind_(kind)
    {
    }

    QString program_text() const { return text_; }
    void set_program_text(const QString &text)
    {
        say(QStringLiteral("set ProgramText ") + escaped(text));
        text_ = text;
    }
    QString program_file_name() const { return file_name_; }
    void set_program_file_name(const QString &name)
    {
        say(QStringLiteral("set ProgramFileName ") + name);
        file_name_ = name;
    }
    int control_kind() const { return kind_; }
    int line_position() const { return position_; }
    void set_line_position(int position)
    {
        say(QStringLiteral("set LinePosition %1").arg(position));
        position_ = position;
    }
    bool end_reached() const { return position_ >= lines().size(); }
    QString current_line() const { return lines().value(position_); }

public slots:
    void StartDNC(const QString &argument)
    {
        say(QStringLiteral("StartDNC \"%1\"").arg(argument));
        position_ = 0;
    }
    void NextLine() { ++position_; }

private:
    QStringList lines() const
    {
        QStringList all = text_.split(QLatin1Char('\n'));
        if (!all.isEmpty() && all.last().isEmpty())
            all.removeLast();
        return all;
    }

    QString text_;
    QString file_name_;
    int kind_;
    int position_ = 0;
};

class Sink : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.norvex.DurEravur.IDUREravurEEvents")

public:
    Sink(QString tag, QString mode) : tag_(std::move(tag)), mode_(std::move(mode)) {}

public slots:
    void OnGetFile() { say(QStringLiteral("OnGetFile %1").arg(tag_)); }
    QString OnBeforeSendLine(const QString &line)
    {
        say(QStringLiteral("OnBeforeSendLine %1 %2").arg(tag_, line));
        if (mode_ == QLatin1String("fail")) {
            sendErrorReply(QStringLiteral("org.example.Sink.Error"),
                           QStringLiteral("sink %1 refuses the line").arg(tag_));
            return {};
        }
        if (mode_ == QLatin1String("call-back")) {
            const QDBusMessage answer = connection().call(QDBusMessage::createMethodCall(
                QStringLiteral("org.norvex.DurEravur"), QStringLiteral("/DUREravurx"),
                QStringLiteral("org.norvex.DurEravur.IDUREravurx"),
                QStringLiteral("GetNumberOfLines")));
            return line +
                   QStringLiteral(" [%1:%2]").arg(tag_, answer.arguments().value(0).toString());
        }
        return line + QStringLiteral(" [%1]").arg(tag_);
    }
    // Calls that no sink should get.
    void AfterReceive() { say(QStringLiteral("AfterReceive %1").arg(tag_)); }
    void AfterSend() { say(QStringLiteral("AfterSend %1").arg(tag_)); }

private:
    QString tag_;
    QString mode_;
};

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        std::fputs("no session bus\n", stderr);
        return 1;
    }
    std::unique_ptr<QObject> object;
    if (args.value(1) == QLatin1String("veltrik") && args.size() >= 4) {
        QFile file(args.at(2));
        if (!file.open(QIODevice::ReadOnly))
            return 1;
        object = std::make_unique<FakeVeltrik>(
            QString::fromLatin1(file.readAll()),
            QStringLiteral("/veltrik/") + QFileInfo(args.at(2)).fileName(), args.at(3).toInt());
        bus.registerObject(QStringLiteral("/Veltrikx"), object.get(),
                           QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties);
        if (!bus.registerService(QStringLiteral("org.norvex.Veltrik")))
            return 1;
    } else if (args.value(1) == QLatin1String("sink") && args.size() >= 3) {
        object = std::make_unique<Sink>(args.at(2), args.value(3));
        bus.registerObject(QStringLiteral("/sink"), object.get(), QDBusConnection::ExportAllSlots);
    } else {
        std::fputs("usage: automation_test_peer veltrik FILE KIND | sink TAG [call-back|fail]\n",
                   stderr);
        return 2;
    }
    say(QStringLiteral("ready ") + bus.baseService());
    return app.exec();
}

#include "automation_test_peer.moc"
