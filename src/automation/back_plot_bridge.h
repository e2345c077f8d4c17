// The bridge to the back-plot program Veltrik, a D-Bus client of the
// service org.norvex.Veltrik (object /Veltrikx, interface
// org.norvex.Veltrik.IVeltrikx). Three actions on a machine:
//   - Load From Veltrik: the program open in Veltrik (property ProgramText)
//     becomes the machine's editor text, its file name (ProgramFileName)
//     the machine's file name; note "Loaded from Veltrik".
//   - Send To Veltrik: the editor's text and the machine's file name go to
//     Veltrik's ProgramText and ProgramFileName.
//   - DNC From Veltrik: the program open in Veltrik is sent to the machine
//     line by line as Veltrik reads it (StartDNC(""), ControlKind,
//     LinePosition, EndReached, CurrentLine, NextLine()). Subprogram calls
//     and returns are left to Veltrik: with control kind 2 lines holding
//     "CALL" or "RTS" are skipped, with any other kind lines holding "M98"
//     or "M99". Empty lines are not sent. With the machine's wait for its
//     start signal the lines follow its XON (CTS with RTS/CTS); the trailer
//     (AfterString) goes out once after the last line, then "Finished
//     Sending".
// Without Veltrik on the bus every action says "This Feature Requires
// Veltrik Editor to be Installed" and changes nothing.
//
// Each line of a DNC run is one asynchronous step: Veltrik is asked without
// blocking, and the line goes out on the machine's worker thread, so the UI
// thread stays free for the length of a program. A Stop, Reset, Send or
// Receive of the machine ends the run between two lines ("Send Cancelled",
// no trailer). One DNC run at a time: Veltrik has one line position.
//
// Threads: UI thread.
#pragma once

#include <QDBusConnection>
#include <QDBusError>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <functional>
#include <memory>

namespace dnc
{

class Engine;
class Machine;

class BackPlotBridge : public QObject
{
    Q_OBJECT
public:
    // `connection` may be one that is not connected (no session bus).
    BackPlotBridge(Engine &engine, QDBusConnection connection, QObject *parent = nullptr);
    ~BackPlotBridge() override;

    void load_from_veltrik(Machine &machine);
    void send_to_veltrik(Machine &machine);
    void dnc_from_veltrik(Machine &machine);

    // The machine's start signal while its DNC from Veltrik was armed (the
    // engine's back_plot_start hook).
    void start_signal(Machine &machine);

    // A DNC from Veltrik is armed or running.
    bool dnc_active() const { return bool(run_); }

signals:
    // A DNC from Veltrik ended (finished, cancelled or failed).
    void dnc_ended();

private:
    struct Run;
    using Then = std::function<void(const QVariant &)>;

    // Makes sure Veltrik is on the bus, then runs `then`.
    void with_veltrik(const QPointer<Machine> &machine, std::function<void()> then);
    void get(const QString &property, Then then, std::function<void()> failed = {});
    void set(const QString &property, const QVariant &value, std::function<void()> then,
             std::function<void()> failed = {});
    void call(const QString &method, const QVariantList &args, std::function<void()> then,
              std::function<void()> failed = {});
    void send_call(const QDBusMessage &message, Then then, std::function<void()> failed);
    void report(const QDBusError &error);
    void message(const QString &body);

    // The DNC run's steps.
    bool run_armed() const;
    void maybe_start_loop();
    void line_step();
    void send_line(const QString &line);
    void next_line();
    void finish_run();
    void end_run(bool cancelled, bool noted);

    Engine &engine_;
    QDBusConnection connection_;
    std::unique_ptr<Run> run_;
};

} // namespace dnc
