/*
 * Reads the utilities menu from the user-data folder and starts its entries. Each value is split
 * into comma fields (caption, path with parameters, kind), and the path is then split into program
 * and parameters. run_utility either runs a .pcu file as a script in the machine's engine or
 * starts the program detached through the launch context. Kinds 1 and 2 need a file: the machine's
 * NC file, or for kind 2 a single selected file. run_setup_sheet starts marlix.exe with print and
 * file switches for the first selected file.
 */
#include "scripting/utilities.h"

#include "config/ini_file.h"
#include "engine/engine.h"
#include "engine/machine.h"
#include "engine/requests.h"
#include "engine/workspace.h"
#include "scripting/scripting.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>

namespace dnc
{

namespace
{

constexpr char kUtilitiesFileName[] = "DNCUtilities.ini";
constexpr char kUtilitiesSection[] = "Utilities";
// Beyond this many commas a value has no fields but its caption.
constexpr int kMaxCommas = 99;
// Field numbers outside 1 to this give empty text in utility_field.
constexpr int kMaxField = 100;

// The program and its parameters in field 2 of a utility. On this system a
// path holds "/" itself, so the parameters start at the first "/" before
// which the text names an existing file; when none does, at the first "/"
// of a name without a folder ("marlix.exe/X"). A path that is not absolute
// is taken in the server's own folder.
struct UtilityCommand {
    QString program;
    QString parameters;
};

// For example, take "/opt/tools/viewer/X" where /opt/tools/viewer is a file: "/opt" and
// "/opt/tools" are not files, so the program is "/opt/tools/viewer" and the parameters are "/X".
UtilityCommand split_utility_path(const QString &field, const QString &program_folder)
{
    const auto complete = [&](const QString &path) {
        return QDir::isRelativePath(path) ? join_folder(program_folder, path) : path;
    };
    // The search starts at index 1 so that the leading "/" of an absolute path never ends the
    // program part.
    for (qsizetype i = field.indexOf(QLatin1Char('/'), 1); i > 0;
         i = field.indexOf(QLatin1Char('/'), i + 1)) {
        const QString candidate = complete(field.left(i));
        if (QFileInfo(candidate).isFile())
            return {candidate, field.mid(i)};
    }
    // When no prefix is a file, the whole field is the program if it exists, which keeps a path
    // without parameters whole.
    if (QFileInfo::exists(complete(field)))
        return {complete(field), QString()};
    const qsizetype slash = field.indexOf(QLatin1Char('/'));
    // Only a name without a leading "/" is split here; an absolute path that does not exist stays
    // whole, and run_utility then reports it as not found.
    if (slash > 0)
        return {complete(field.left(slash)), field.mid(slash)};
    return {complete(field), QString()};
}

} // namespace

// For example, in "Edit,/usr/bin/ed,1" the commas are at 4 and 16, so field 2 is mid(5, 11),
// "/usr/bin/ed", and field 3 runs from 17 to the end, "1". Field 1 needs no comma; field n needs
// at least n-1 commas.
QString utility_field(int n, const QString &value)
{
    if (n < 1 || n > kMaxField)
        return {};
    const qsizetype first_comma = value.indexOf(QLatin1Char(','));
    if (n == 1)
        return first_comma < 0 ? value : value.left(first_comma);
    if (first_comma < 0)
        return {};
    QList<qsizetype> commas;
    for (qsizetype i = 0; i < value.size(); ++i) {
        if (value[i] != QLatin1Char(','))
            continue;
        commas.append(i);
        // As soon as 99 commas are counted, every field past the caption is empty, whatever n is.
        if (commas.size() == kMaxCommas)
            return {};
    }
    if (commas.size() < n - 1)
        return {};
    const qsizetype from = commas[n - 2] + 1;
    const qsizetype to = n - 1 < commas.size() ? commas[n - 1] : value.size();
    const QString field = value.mid(from, to - from);
    // A field holding a lone apostrophe stands for a comma, which a field cannot otherwise
    // contain.
    return field == QLatin1String("'") ? QStringLiteral(",") : field;
}

std::array<Utility, kUtilityCount> load_utilities(const QString &user_data_folder)
{
    std::array<Utility, kUtilityCount> utilities;
    const IniFile ini(join_folder(user_data_folder, QString::fromLatin1(kUtilitiesFileName)));
    // Keys Utility1 to Utility<kUtilityCount> fill slots 0 to kUtilityCount-1; a missing or empty
    // key leaves its slot default-made.
    for (int i = 1; i <= kUtilityCount; ++i) {
        const QString value = ini.read_string(QString::fromLatin1(kUtilitiesSection),
                                              QStringLiteral("Utility%1").arg(i));
        if (value.isEmpty())
            continue;
        Utility &u = utilities[std::size_t(i - 1)];
        u.caption = utility_field(1, value);
        u.path = utility_field(2, value);
        const QString kind = utility_field(3, value);
        // An empty third field leaves the kind as Utility default-makes it.
        if (!kind.isEmpty()) {
            // A kind that is not a decimal number needs no file.
            bool ok = false;
            const int number = kind.toInt(&ok);
            u.kind = ok ? number : 0;
        }
    }
    return utilities;
}

bool run_program(const QString &program, const QString &parameters, const QString &folder,
                 QString *error)
{
    QProcess process;
    process.setProgram(program);
    // splitCommand splits the parameters at blanks and keeps quoted parts whole; startDetached
    // leaves the program running on its own, so the server never waits for it.
    process.setArguments(QProcess::splitCommand(parameters));
    if (!folder.isEmpty())
        process.setWorkingDirectory(folder);
    qint64 pid = 0;
    if (process.startDetached(&pid))
        return true;
    *error = process.errorString();
    return false;
}

void run_utility(const Utility &utility, Machine &machine, Scripting &scripting,
                 const LaunchContext &context)
{
    QString file = machine.record().nc_filename;
    // Kind 2 prefers the one selected file; with none or several selected it falls back to the
    // machine's NC file, as kind 1 always does.
    if (utility.kind == 2 && context.selected_files.size() == 1 &&
        !context.selected_files.first().isEmpty())
        file = context.selected_files.first();
    if ((utility.kind == 1 || utility.kind == 2) && file.isEmpty()) {
        context.show_message(QStringLiteral("No File Selected"), QString(), MessageOk);
        return;
    }
    const UtilityCommand command = split_utility_path(utility.path, context.program_folder);
    if (!QFileInfo::exists(command.program)) {
        context.show_message(QStringLiteral("Can't find"), command.program, MessageOk);
        return;
    }
    std::shared_ptr<MachineScripts> scripts = scripting.scripts(machine);
    scripts->reset_script_globals();
    // A .pcu program is not started but run as a script in this machine's engine; its parameters
    // and the file are not used.
    if (command.program.endsWith(QLatin1String(".pcu"))) {
        QString error;
        if (!scripting.run_utility_script(machine, command.program, &error))
            context.show_message(QStringLiteral("Script Error"),
                                 QStringLiteral("Cannot Load ") + command.program +
                                     QStringLiteral(" -") + error,
                                 MessageAlwaysDialog);
        return;
    }
    QString parameters = command.parameters;
    // Quoted, so that a file whose path holds blanks stays one argument.
    if (command.program.toUpper().contains(QLatin1String("MARLIX.EXE")))
        parameters = QStringLiteral("\"/F") + file + QLatin1Char('"');
    QString error;
    // The program's own folder becomes its working directory.
    if (!context.start(command.program, parameters, QFileInfo(command.program).absolutePath(),
                       &error))
        context.show_message(QStringLiteral("Cannot start"),
                             command.program + QStringLiteral(": ") + error, MessageOk);
}

QString setup_sheet_parameters(bool print, const QString &file, const QString &machine_name)
{
    QString parameters;
    if (print)
        parameters += QStringLiteral("/P ");
    parameters += QStringLiteral("\"/F") + file + QStringLiteral("\"");
    parameters += QStringLiteral(" \"/N") + machine_name;
    return parameters;
}

void run_setup_sheet(const QString &marlix_path, const QString &user_data_folder, bool print,
                     const QString &machine_name, const LaunchContext &context)
{
    if (context.selected_files.isEmpty()) {
        context.show_message(QStringLiteral("No File Selected"), QString(), MessageOk);
        return;
    }
    // Only the first selected file is used; an empty name ends the call without a message.
    const QString file = context.selected_files.first();
    if (file.isEmpty())
        return;
    // With no marlix path configured, marlix.exe is looked for in the user-data folder, which is
    // also its working directory.
    const QString folder = marlix_path.isEmpty() ? user_data_folder : marlix_path;
    const QString program = join_folder(folder, QStringLiteral("marlix.exe"));
    if (!QFileInfo::exists(program)) {
        context.show_message(QStringLiteral("Marlix not found"), program, MessageOk);
        return;
    }
    QString error;
    if (!context.start(program, setup_sheet_parameters(print, file, machine_name), folder, &error))
        context.show_message(QStringLiteral("Cannot start"), program + QStringLiteral(": ") + error,
                             MessageOk);
}

} // namespace dnc
