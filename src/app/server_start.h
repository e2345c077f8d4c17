// Process start of dncserver, from the command line to the event loop:
// our own options, the user-data folder, the single-instance rule, then the
// front-end.
#pragma once

#include <QString>

class QCoreApplication;

namespace dnc
{

class InstanceServer;
class MainWindow;

// Exit codes besides 0.
inline constexpr int kExitFailure = 1; // a hand-over to the running server failed
inline constexpr int kExitUsage = 2;   // malformed options or a missing --data-dir folder

// Whether this start shows the desktop window. Not with "--headless",
// "--help" or "--version" (or malformed options, which run_server reports),
// and not without a display: then *reason says why the server runs headless.
bool wants_window(int argc, char **argv, QString *reason);

// What a second start (or another program) hands over reaches the window:
// a file to open, a file for a named machine, the request to come to the
// front, and the question for the current machine's name.
void attach_window_to_channel(InstanceServer &channel, MainWindow &window);

// Runs the server and returns the process's exit code: the desktop window
// when `app` is a QApplication, the headless server otherwise.
int run_server(QCoreApplication &app);

} // namespace dnc
