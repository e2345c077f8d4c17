/*
 * Reads the server-wide options and the port map from the global section of a parsed IniFile, and
 * writes back the few values remembered at close. Loading normalises as it goes: odd values are
 * folded to a meaningful one, and the MQTT topic gets a default built from the host name. Saving
 * goes through IniFile::update, so the file is reread under the writer lock and only the
 * close-time keys change.
 */
#include "config/global_settings.h"

#include <QSysInfo>
#include <algorithm>

namespace dnc
{

namespace
{

// The global section, for the calls below.
const QLatin1String kGlobal(kGlobalSection);

} // namespace

GlobalSettings load_global_settings(const IniFile &ini)
{
    const QString g = kGlobal;
    GlobalSettings s;
    s.multi_server = ini.read_bool(g, QStringLiteral("MultiServer"), false);
    s.multi_instance = ini.read_bool(g, QStringLiteral("MultiInstance"), false);
    s.last_machine = ini.read_string(g, QStringLiteral("LastMachine"));
    // A stored "0" is treated the same as no last machine.
    if (s.last_machine == QLatin1String("0"))
        s.last_machine.clear();
    s.save_last_machine = ini.read_bool(g, QStringLiteral("SaveLastMachine"), true);
    // The left page control has two pages.
    const int tab = ini.read_int(g, QStringLiteral("MachineFileTab"), 1);
    // Any value other than 0, such as 2 or -1, selects page 1.
    s.machine_file_tab = tab == 0 ? 0 : 1;
    s.multi_select_files = ini.read_bool(g, QStringLiteral("MultiSelectFiles"), false);
    s.editor_read_only = ini.read_bool(g, QStringLiteral("EditorReadOnly"), false);
    s.window_color = ini.read_bool(g, QStringLiteral("WindowColor"), false);
    s.print_margin = ini.read_int(g, QStringLiteral("PrintMargin"), 0);
    s.compare_program = ini.read_string(g, QStringLiteral("CompareProgram")).trimmed();
    s.ports = port_map(ini);
    // A negative day count becomes 0, which means rows are kept for ever.
    s.journal_days = std::max(ini.read_int(g, QStringLiteral("JournalDays"), 730), 0);
    // Only the word git turns history on, in any letter case and with surrounding blanks ignored;
    // "1" or "yes" leave it off.
    s.program_history = ini.read_string(g, QStringLiteral("ProgramHistory"))
                            .trimmed()
                            .compare(QLatin1String("git"), Qt::CaseInsensitive) == 0;
    s.mqtt_broker = ini.read_string(g, QStringLiteral("MqttBroker")).trimmed();
    s.mqtt_topic = ini.read_string(g, QStringLiteral("MqttTopic")).trimmed();
    // Trailing slashes are stripped, so "plant/cell/" becomes "plant/cell"; a topic made only of
    // slashes ends up empty and gets the default.
    while (s.mqtt_topic.endsWith(QLatin1Char('/')))
        s.mqtt_topic.chop(1);
    if (s.mqtt_topic.isEmpty())
        s.mqtt_topic = default_mqtt_topic();
    s.mqtt_user = ini.read_string(g, QStringLiteral("MqttUser"));
    s.mqtt_password = ini.read_string(g, QStringLiteral("MqttPassword"));
    s.mqtt_dashboard = ini.read_bool(g, QStringLiteral("MqttDashboard"), false);
    return s;
}

QString default_mqtt_topic()
{
    // A topic level may hold neither "/" nor the wildcards "+" and "#".
    QString host = QSysInfo::machineHostName();
    // For example, a host name "a/b#c" becomes "a_b_c"; an empty host name is replaced by
    // "server".
    for (QChar &c : host) {
        if (c == QLatin1Char('/') || c == QLatin1Char('+') || c == QLatin1Char('#'))
            c = QLatin1Char('_');
    }
    return QStringLiteral("norvex/") + (host.isEmpty() ? QStringLiteral("server") : host);
}

QMap<int, QString> port_map(const IniFile &ini)
{
    QMap<int, QString> ports;
    const QString g = kGlobal;
    for (const QString &key : ini.keys(g)) {
        if (key.size() < 4 || !key.startsWith(QLatin1String("com"), Qt::CaseInsensitive))
            continue;
        // Every character after the first three must be a digit: "Com3" and "COM12" pass, while
        // "Com3a" and "Com-1" are skipped.
        const QStringView digits = QStringView(key).mid(3);
        if (!std::all_of(digits.begin(), digits.end(), [](QChar c) { return c.isDigit(); }))
            continue;
        bool ok = false;
        const int port = digits.toInt(&ok);
        const QString device = ini.read_string(g, key);
        // Port 0, an empty device and a number that is already mapped are skipped. "Com3" and
        // "COM03" both name port 3, and the key listed first in the file wins.
        if (ok && port > 0 && !device.isEmpty() && !ports.contains(port))
            ports.insert(port, device);
    }
    return ports;
}

bool save_close_state(const QString &ini_path, const CloseState &state, QString *error)
{
    return IniFile::update(
        ini_path,
        [&](IniFile &ini) {
            const QString g = kGlobal;
            ini.write_string(g, QStringLiteral("LastMachine"), state.last_machine);
            ini.write_int(g, QStringLiteral("PrintColumns"), state.print_columns);
            // With the option off, the stored SplitterPercent is left as it was.
            if (state.save_splitter_position)
                ini.write_int(g, QStringLiteral("SplitterPercent"), state.splitter_percent);
            // The same folding as at load time: anything other than 0 is stored as 1.
            ini.write_int(g, QStringLiteral("MachineFileTab"), state.machine_file_tab == 0 ? 0 : 1);
            return true;
        },
        error);
}

} // namespace dnc
