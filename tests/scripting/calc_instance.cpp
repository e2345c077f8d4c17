/*
 * Starts a headless soffice with a throwaway profile, listening on a loopback port, and talks to
 * it by running short Python scripts through a shell pipe. The constructor checks availability,
 * picks the port and creates the profile directory. It then spawns soffice with stdout and stderr
 * sent to /dev/null and runs kOpenDocument; ok_ is true only when that script prints "open".
 * python() joins the prelude to the caller's code and passes the connection string as the script's
 * first argument. The destructor stops the process, using SIGKILL after ten seconds, and deletes
 * the profile.
 */
#include "calc_instance.h"

#include <QDir>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Passed to posix_spawn so soffice inherits the test's environment.
extern char **environ;

namespace dnc::test
{

namespace
{

// available() tests the uno import with this same interpreter path, so a passing check covers the
// interpreter the scripts run in.
constexpr char kPython[] = "/usr/bin/python3";

// The Python prelude: connects (waiting for Calc to listen) and binds
// `desktop`, `document` and `sheet`.
constexpr char kPrelude[] = R"(
import sys, time, uno
from com.sun.star.beans import PropertyValue
local = uno.getComponentContext()
resolver = local.ServiceManager.createInstanceWithContext("com.sun.star.bridge.UnoUrlResolver", local)
for attempt in range(600):
    try:
        context = resolver.resolve("uno:" + sys.argv[1] + "StarOffice.ComponentContext")
        break
    except Exception:
        time.sleep(0.1)
desktop = context.ServiceManager.createInstanceWithContext("com.sun.star.frame.Desktop", context)
document = None
components = desktop.getComponents().createEnumeration()
while components.hasMoreElements():
    c = components.nextElement()
    if c.supportsService("com.sun.star.sheet.SpreadsheetDocument"):
        document = c
        break
sheet = document.getCurrentController().getActiveSheet() if document else None
)";

// Runs after the prelude and creates a hidden spreadsheet only when none is open. "open" is
// printed only if the prelude connected within its 600 tries of 0.1 s; otherwise `context` is
// unbound and the script fails before printing.
constexpr char kOpenDocument[] = R"(
hidden = PropertyValue()
hidden.Name = "Hidden"
hidden.Value = True
if document is None:
    desktop.loadComponentFromURL("private:factory/scalc", "_blank", 0, (hidden,))
print("open")
)";

// Binding to port 0 makes the kernel pick a free loopback port, which getsockname reads back.
// Returns 0 if bind or getsockname fails.
int free_port()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&address), size) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &size) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

// Wraps in single quotes, and each embedded quote becomes '\'' (close, escaped quote, reopen). For
// example, it's becomes 'it'\''s'.
QByteArray shell_quote(const QByteArray &text)
{
    QByteArray quoted = text;
    quoted.replace('\'', "'\\''");
    return '\'' + quoted + '\'';
}

} // namespace

// why_not is written only when a check fails.
bool CalcInstance::available(QString *why_not)
{
    if (QStandardPaths::findExecutable(QStringLiteral("soffice")).isEmpty()) {
        *why_not = QStringLiteral("soffice is not installed (libreoffice-calc-nogui)");
        return false;
    }
    if (std::system("/usr/bin/python3 -c 'import uno' >/dev/null 2>&1") != 0) {
        *why_not = QStringLiteral("the UNO module for /usr/bin/python3 is missing (python3-uno)");
        return false;
    }
    return true;
}

CalcInstance::CalcInstance()
{
    // On this early return and the spawn failure below, pid_ stays at or below 0 or profile_ stays
    // empty, so the destructor skips whatever was never created.
    if (!available(&why_not_))
        return;
    port_ = free_port();
    QTemporaryDir profile(QDir::tempPath() + QStringLiteral("/dnc-calc-XXXXXX"));
    // The profile must outlive this local QTemporaryDir; the destructor removes it.
    profile.setAutoRemove(false);
    profile_ = profile.path();
    QByteArray soffice = QStandardPaths::findExecutable(QStringLiteral("soffice")).toUtf8();
    const QByteArray user = "-env:UserInstallation=file://" + profile_.toUtf8();
    const QByteArray accept = "--accept=" + connection().toUtf8();
    // These locals give argv the mutable char pointers posix_spawn takes, and they stay alive
    // until the call returns.
    QByteArray headless("--headless"), norestore("--norestore"), nologo("--nologo"),
        nodefault("--nodefault");
    char *argv[] = {soffice.data(),
                    headless.data(),
                    norestore.data(),
                    nologo.data(),
                    nodefault.data(),
                    const_cast<char *>(user.constData()),
                    const_cast<char *>(accept.constData()),
                    nullptr};
    // Calc's own chatter stays out of the test's output.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    // posix_spawn returns an error number rather than setting errno; pid is meaningful only when
    // it returns 0.
    const int spawned = ::posix_spawn(&pid, soffice.constData(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        why_not_ = QStringLiteral("cannot start soffice");
        return;
    }
    pid_ = pid;
    ok_ = python(kOpenDocument) == "open";
    if (!ok_)
        why_not_ = QStringLiteral("Calc did not open a spreadsheet document");
}

// The process and the profile are cleaned up independently, because the constructor can stop after
// creating either one.
CalcInstance::~CalcInstance()
{
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        int status = 0;
        // WNOHANG returns 0 while the child still runs, so the loop polls every 20 ms. The
        // blocking waitpid after SIGKILL reaps the child.
        while (::waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    if (!profile_.isEmpty())
        QDir(profile_).removeRecursively();
}

QString CalcInstance::connection() const
{
    return QStringLiteral("socket,host=127.0.0.1,port=%1;urp;").arg(port_);
}

QByteArray CalcInstance::python(const QByteArray &code) const
{
    // The UNO bridge can crash while the interpreter tears down after the
    // answer is out ("Segmentation fault" in the output): the script leaves
    // without the tear-down.
    const QByteArray script =
        kPrelude + code + "\nimport os, sys\nsys.stdout.flush()\nos._exit(0)\n";
    // The connection string becomes sys.argv[1] for the prelude. 2>&1 puts Python errors into the
    // returned text, so a failing script cannot print a clean expected answer.
    const QByteArray command = QByteArray(kPython) + " -c " + shell_quote(script) + ' ' +
                               shell_quote(connection().toUtf8()) + " 2>&1";
    QByteArray output;
    if (std::FILE *pipe = ::popen(command.constData(), "r")) {
        char buffer[4096];
        std::size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
            output.append(buffer, qsizetype(n));
        ::pclose(pipe);
    }
    // Trimming drops print's newline, so "open" compares equal in the constructor.
    return output.trimmed();
}

} // namespace dnc::test
