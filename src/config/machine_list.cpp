/*
 * Keeps the machine list, which is every section of DNC.ini except the global and Dirs sections,
 * matched without regard to letter case. The readers work on an IniFile already in memory. Each
 * change reads the file afresh, checks it and edits it inside one locked, atomic IniFile::update,
 * so a refused check leaves the file untouched. Changes report a MachineListResult whose status
 * names the refusal, or WriteFailed when the checks passed but the file could not be written.
 */
#include "config/machine_list.h"

namespace dnc
{

namespace
{

bool is_reserved(const QString &name)
{
    return name.compare(QLatin1String(kGlobalSection), Qt::CaseInsensitive) == 0 ||
           name.compare(QLatin1String(kDirsSection), Qt::CaseInsensitive) == 0;
}

QStringList machine_sections(const IniFile &ini)
{
    QStringList names = ini.section_names();
    names.removeIf(is_reserved);
    return names;
}

MachineListResult failure(MachineListStatus status, const QString &error)
{
    return {status, error};
}

// Why `name` cannot become a machine's name; Ok when it can. `renaming`
// is the machine that gives up its name, which may be taken again in
// another letter case.
MachineListResult check_new_name(const IniFile &ini, const QString &name,
                                 const QString &renaming = {})
{
    if (name.isEmpty())
        return failure(MachineListStatus::EmptyName, QStringLiteral("No machine name given"));
    // A ']' would end the header early and a line break would split it, so neither can appear in a
    // section name; reserved names are compared without regard to case.
    if (is_reserved(name) || name.contains(QLatin1Char(']')) || name.contains(QLatin1Char('\n')) ||
        name.contains(QLatin1Char('\r')))
        return failure(MachineListStatus::InvalidName,
                       QStringLiteral("\"%1\" cannot be a machine name").arg(name));
    for (const QString &existing : machine_sections(ini)) {
        // The renamed machine's own section is skipped only in its exact spelling, so "Mill" may
        // become "MILL", while another machine called "mill" still blocks the name.
        if (existing != renaming && existing.compare(name, Qt::CaseInsensitive) == 0)
            return failure(MachineListStatus::NameTaken,
                           QStringLiteral("A machine named \"%1\" already exists").arg(existing));
    }
    return {};
}

// Every key of section `from_section` of `from`, in order, with its first
// value, into section `to_section` of `to`.
void copy_section(const IniFile &from, const QString &from_section, IniFile &to,
                  const QString &to_section)
{
    to.ensure_section(to_section);
    // The keys are listed before any write, so copying within one document walks only the source's
    // keys; duplicate keys and lines that are not entries are not carried over.
    const QStringList keys = from.keys(from_section);
    for (const QString &key : keys)
        to.write_string(to_section, key, from.read_string(from_section, key));
}

// Runs one change of the machine list as one atomic update of DNC.ini.
// `edit` sets the result and returns whether to write.
MachineListResult update_list(const QString &ini_path,
                              const std::function<bool(IniFile &, MachineListResult &)> &edit,
                              const QString &temp_file_name = {})
{
    MachineListResult result;
    QString error;
    const bool written = IniFile::update(
        ini_path, [&](IniFile &ini) { return edit(ini, result); }, &error, temp_file_name);
    // Only an edit that accepted the change (or never set a status) becomes WriteFailed when
    // update reports error text; a refusal keeps its own status.
    if (!written && result.ok() && !error.isEmpty())
        return failure(MachineListStatus::WriteFailed, error);
    return result;
}

} // namespace

QStringList reload_machine_list(const IniFile &ini)
{
    QStringList names = machine_sections(ini);
    // With no machine section the list still holds "Default", so callers always have one machine
    // to show.
    if (names.isEmpty())
        names.append(QString::fromLatin1(kDefaultMachineName));
    return names;
}

QSet<int> machine_port_numbers(const IniFile &ini, const QString &except)
{
    QSet<int> ports;
    for (const QString &name : machine_sections(ini)) {
        // A machine without CommPort counts as port 1: machines A (CommPort=3) and B (none) with
        // except "a" give {1}.
        if (name.compare(except, Qt::CaseInsensitive) != 0)
            ports.insert(ini.read_int(name, QStringLiteral("CommPort"), 1));
    }
    return ports;
}

bool has_machine_sections(const IniFile &ini)
{
    return !machine_sections(ini).isEmpty();
}

bool ensure_default_machine(const QString &ini_path, QString *error)
{
    bool machine_exists = false;
    const bool written = IniFile::update(
        ini_path,
        [&](IniFile &ini) {
            // The check runs under the update's lock, so two servers starting together add at most
            // one Default section.
            machine_exists = has_machine_sections(ini);
            if (!machine_exists)
                ini.write_string(QString::fromLatin1(kDefaultMachineName),
                                 QStringLiteral("DefaultDir"), QStringLiteral("/"));
            return !machine_exists;
        },
        error);
    // When a machine already exists the edit declines to write, so success comes from
    // machine_exists rather than from the write.
    return written || machine_exists;
}

MachineListResult add_machine(const QString &ini_path, const QString &name,
                              const QString &copy_from)
{
    const QString machine = name.trimmed();
    return update_list(ini_path, [&](IniFile &ini, MachineListResult &result) {
        result = check_new_name(ini, machine);
        if (!result.ok())
            return false;
        // A source that is empty, reserved or has no keys falls back to a fresh section holding
        // only DefaultDir=/.
        if (!copy_from.isEmpty() && !is_reserved(copy_from) && !ini.keys(copy_from).isEmpty())
            copy_section(ini, copy_from, ini, machine);
        else
            ini.write_string(machine, QStringLiteral("DefaultDir"), QStringLiteral("/"));
        return true;
    });
}

MachineListResult rename_machine(const QString &ini_path, const QString &old_name,
                                 const QString &new_name)
{
    const QString machine = new_name.trimmed();
    return update_list(
        ini_path,
        [&](IniFile &ini, MachineListResult &result) {
            // QStringList::contains compares with letter case, so old_name must match the file's
            // spelling of a machine exactly.
            if (is_reserved(old_name) || !machine_sections(ini).contains(old_name)) {
                result = failure(MachineListStatus::UnknownMachine,
                                 QStringLiteral("There is no machine \"%1\"").arg(old_name));
                return false;
            }
            result = check_new_name(ini, machine, old_name);
            return result.ok() && ini.rename_section(old_name, machine);
        },
        QString::fromLatin1(kTempIniFileName));
}

MachineListResult delete_machine(const QString &ini_path, const QString &name)
{
    return update_list(ini_path, [&](IniFile &ini, MachineListResult &result) {
        if (is_reserved(name)) {
            result = failure(MachineListStatus::InvalidName,
                             QStringLiteral("\"%1\" is not a machine").arg(name));
            return false;
        }
        // An unknown machine leaves the file unwritten without setting a failure status.
        if (!ini.has_section(name))
            return false;
        ini.erase_section(name);
        return true;
    });
}

MachineListResult reorder_machines(const QString &ini_path, const QStringList &order)
{
    return update_list(
        ini_path,
        [&](IniFile &ini, MachineListResult &) {
            // The document is copied before clear() empties it, and sections are rebuilt from the
            // copy in the new order.
            const IniFile old = ini;
            const QStringList spelled = old.section_names();
            auto file_spelling = [&](const QString &name) {
                for (const QString &section : spelled) {
                    if (section.compare(name, Qt::CaseInsensitive) == 0)
                        return section;
                }
                return QString();
            };
            // Only the first value of each key is rebuilt; preamble lines, comments and repeated
            // keys are not.
            ini.clear();
            QStringList copied;
            auto copy = [&](const QString &name) {
                const QString section = file_spelling(name);
                // Names matching no section are skipped, and each section is copied once, in its
                // file spelling, whatever case the order uses.
                if (section.isEmpty() || copied.contains(section))
                    return;
                copied.append(section);
                copy_section(old, section, ini, section);
            };
            // Example: [Mill], [DUREravur], [Lathe] with order {"lathe"} becomes DUREravur, Lathe,
            // Mill; unlisted machines follow in their old order.
            copy(QString::fromLatin1(kGlobalSection));
            copy(QString::fromLatin1(kDirsSection));
            for (const QString &name : order) {
                if (!is_reserved(name))
                    copy(name);
            }
            for (const QString &name : machine_sections(old))
                copy(name);
            return true;
        },
        QString::fromLatin1(kTempIniFileName));
}

} // namespace dnc
