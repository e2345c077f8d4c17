// The File menu's utilities and the "Setup Sheet" command: thin launchers
// for programs outside the server, and for script files that run in the
// current machine's script engine.
//
// "DNCUtilities.ini" in the user-data folder, section "Utilities", keys
// "Utility1" to "Utility10". A value is a list of fields separated by
// commas:
//   1  the menu caption (up to the first comma; the whole value without one)
//   2  the program or script, optionally followed by "/" and parameters
//      (the text before the first "/" is the path, the "/" and the rest are
//      the parameters); a path without a folder is next to the server's
//      own executable
//   3  1 = needs the editor's file, 2 = needs a file (the file list's
//      selection, else the editor's file), anything else = needs none
// A field that is a single apostrophe stands for a comma; fields are not
// trimmed. Utilities whose key is missing or empty are not shown.
//
// A utility whose file ends exactly in ".pcu" (letter case counts) runs in
// the current machine's script engine; anything else is started as a
// program and not waited for. A program's parameters are split into
// arguments the way a shell would split them (quotes group, and are not
// passed on), but no shell is involved. A program named marlix.exe gets the
// parameter "/F" + the file instead of its own.
#pragma once

#include <QString>
#include <QStringList>
#include <array>
#include <functional>

namespace dnc
{

class Machine;
class Scripting;

inline constexpr int kUtilityCount = 10;

// Field n (1-based) of a utility value; empty when there is no such field.
QString utility_field(int n, const QString &value);

struct Utility {
    QString caption; // empty: the menu item is hidden
    QString path;    // field 2 as written (parameters included)
    int kind = 0;
};

// The ten utilities of "DNCUtilities.ini" in `user_data_folder` (a missing
// file gives ten hidden ones).
std::array<Utility, kUtilityCount> load_utilities(const QString &user_data_folder);

// Starts `program` with `parameters` split into arguments, in `folder`
// (empty: the server's own), without waiting. False with the reason.
bool run_program(const QString &program, const QString &parameters, const QString &folder,
                 QString *error);

// What a utility or the setup sheet needs of the front-end.
struct LaunchContext {
    // The folder of the server's executable.
    QString program_folder;
    // The selected items of the file list.
    QStringList selected_files;
    // show_message(title, body, kind).
    std::function<int(const QString &, const QString &, int)> show_message;
    // Starts a program (run_program by default; tests look at what would
    // be started).
    std::function<bool(const QString &program, const QString &parameters, const QString &folder,
                       QString *error)>
        start = run_program;
};

// Runs utility `utility` for the current machine `machine`: the program is
// started, or the ".pcu" script runs in the machine's engine. Messages
// "No File Selected" (a kind 1 or 2 utility without a file) and "Can't
// find" with the path (nothing at the path).
void run_utility(const Utility &utility, Machine &machine, Scripting &scripting,
                 const LaunchContext &context);

// "Setup Sheet": starts the setup-sheet program marlix.exe in the
// "MarlixPath" folder (the user-data folder when empty) for the one
// selected file, with "/P " when `print` is chosen, then "/F<file>" and
// "/N<machine name>". Messages "No File Selected" and "Marlix not found"
// with the expected path.
void run_setup_sheet(const QString &marlix_path, const QString &user_data_folder, bool print,
                     const QString &machine_name, const LaunchContext &context);

// The parameter text of the setup-sheet program, as its command line has
// always been built: the "/N" part has no closing quote, so a machine name
// with blanks reaches the program whole.
QString setup_sheet_parameters(bool print, const QString &file, const QString &machine_name);

} // namespace dnc
