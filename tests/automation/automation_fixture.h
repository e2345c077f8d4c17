// Helpers for the automation tests. Every test runs inside its own session
// bus (the suite is started through dbus-run-session); the clients are the
// real ones (gdbus, busctl), the server is the real dncserver process or the
// real automation objects in this process.
#pragma once

#include "dnc-sim/child_process.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <memory>

namespace dnc::test
{

constexpr int kTimeoutMs = 10000;

// The folder the project was built in (ctest sets DNC_BUILD_DIR).
QString build_folder();

struct ToolResult {
    int exit_code = -1;
    QString out; // standard output, without the final line end
    QString err;
};

// Runs a command-line tool to its end.
ToolResult run_tool(const QStringList &command, int timeout_ms = kTimeoutMs);

// gdbus and busctl commands on the automation object.
QStringList
member_call(const QString &member, const QStringList &args = {},
            const QString &path = QStringLiteral("/DUREravurx"),
            const QString &interface = QStringLiteral("org.norvex.DurEravur.IDUREravurx"));
QStringList property_get(const QString &name);
QStringList property_set(const QString &name, const QString &type, const QString &value);

// Waits until a program owns `name` on the session bus (or, with `owned`
// false, until none does).
bool wait_for_bus_name(const QString &name, bool owned = true);

// A program that prints lines: the headless server or a test peer.
class TestProgram
{
public:
    // Starts `program` (a path) with `args`; `environment` entries
    // ("NAME=value") are added to this process's.
    bool start(const QString &program, const QStringList &args,
               const QStringList &environment = {});
    // Waits until a whole line of its output (standard output or error) is
    // `line` (or, with `prefix`, starts with it); returns that line.
    QString wait_for_line(const QString &line, bool prefix = false);
    // Its output so far.
    QString output();
    bool running() { return process_.running(); }
    // SIGTERM, then its exit code.
    int stop();
    // Waits for it to end by itself; its exit code (-1: still running).
    int wait_finished();

private:
    dncsim::ChildProcess process_;
};

// The headless server on `data_folder`, with its runtime folder in
// `runtime_folder`; ready once its automation object is on the bus.
std::unique_ptr<TestProgram> start_server(const QString &data_folder, const QString &runtime_folder,
                                          const QStringList &extra_args = {});

// A test peer (tests/automation/peer): "veltrik FILE KIND" or "sink TAG
// [mode]". Ready once it printed its bus name, which `bus_name` receives.
std::unique_ptr<TestProgram> start_peer(const QStringList &args, QString *bus_name = nullptr);

} // namespace dnc::test
