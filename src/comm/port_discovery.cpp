/*
 * Finds the serial devices on the system and gives each one a COM-style number.
 * present_serial_devices() asks QSerialPortInfo for ttyS/ttyUSB/ttyACM ports, keeps only ttyS
 * entries with a real UART, and adds the by-id link and kernel driver from sysfs. list_ports()
 * numbers them in three passes: devices in the port map keep their numbers, /dev/ttyS<k> takes
 * k+1, and the rest take the first free numbers and are flagged as needing a map entry. The
 * remaining functions pick free or proposed ports, turn a number or device text into a choice, and
 * name a USB adapter's maker. The last identified adapter is a global guarded by a mutex.
 */
#include "comm/port_discovery.h"

#include "comm/port_session.h"
#include "comm/serial_line.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSerialPortInfo>
#include <QSet>
#include <QUrl>
#include <algorithm>
#include <mutex>

namespace dnc
{

namespace
{

QString resolved(const QString &path)
{
    // canonicalFilePath() follows links (a by-id name leads to its /dev node) and is empty when
    // the path does not exist; then the text is used as given.
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return canonical.isEmpty() ? path : canonical;
}

QString read_sysfs(const QString &path)
{
    QFile file(path);
    // An unreadable attribute gives an empty string.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLatin1(file.readAll()).trimmed();
}

// The kernel driver behind a tty, e.g. "ftdi_sio" for /dev/ttyUSB0.
QString driver_of(const QString &tty_name)
{
    const QString link =
        QFileInfo(QStringLiteral("/sys/class/tty/%1/device/driver").arg(tty_name)).symLinkTarget();
    // The driver link's last path part is the driver's name; empty when the tty has no such link.
    return link.isEmpty() ? QString() : QFileInfo(link).fileName();
}

// A /dev/ttyS* that has a UART behind it: the serial core lists every
// possible port, but those without hardware have type 0 (unknown).
bool is_real_uart(const QString &tty_name)
{
    const QString type = read_sysfs(QStringLiteral("/sys/class/tty/%1/type").arg(tty_name));
    return !type.isEmpty() && type != QStringLiteral("0");
}

// One value for the process, read and written only through the two functions at the end, under
// this mutex.
std::mutex last_mutex;
AdapterIdentity last_identity;

} // namespace

PortListing list_ports(const QList<SerialDeviceInfo> &present, const QMap<int, QString> &port_map)
{
    PortListing listing;
    // claimed marks present devices that already have a number, so that each device is listed
    // once.
    QList<bool> claimed(present.size(), false);
    QSet<int> used;

    auto find_present = [&](const QString &device) -> qsizetype {
        const QString target = resolved(device);
        for (qsizetype i = 0; i < present.size(); ++i) {
            // A map entry matches a device by its path, its by-id name, or any name that resolves
            // to the same node.
            if (present[i].path == device || present[i].by_id == device ||
                resolved(present[i].path) == target)
                return i;
        }
        return -1;
    };
    auto friendly = [](const SerialDeviceInfo &info) {
        if (!info.description.isEmpty())
            return info.description;
        if (!info.by_id.isEmpty())
            return QFileInfo(info.by_id).fileName();
        return QString();
    };

    // Mapped devices keep their numbers.
    for (auto it = port_map.cbegin(); it != port_map.cend(); ++it) {
        const QString device = it.value().trimmed();
        // Map entries with numbers below 1 or with blank devices are ignored.
        if (it.key() < 1 || device.isEmpty())
            continue;
        // Network lines are listed without any check that they can be reached.
        if (is_network_line(device)) {
            const QUrl url(device);
            listing.ports.append({it.key(), device,
                                  QStringLiteral("network %1:%2").arg(url.host()).arg(url.port()),
                                  false});
            used.insert(it.key());
            continue;
        }
        const qsizetype index = find_present(device);
        // A mapped device that is not present is left out, but its number stays reserved by
        // port_map in the passes below.
        if (index < 0)
            continue;
        claimed[index] = true;
        listing.ports.append({it.key(), device, friendly(present[index]), false});
        used.insert(it.key());
    }
    // Unmapped UARTs: /dev/ttyS<k> is COM k+1 unless the map gave that
    // number to another device.
    static const QRegularExpression uart(QStringLiteral("^/dev/ttyS(\\d+)$"));
    for (qsizetype i = 0; i < present.size(); ++i) {
        if (claimed[i])
            continue;
        const auto match = uart.match(present[i].path);
        if (!match.hasMatch())
            continue;
        // For example /dev/ttyS0 gives 1 and /dev/ttyS3 gives 4. The number is skipped if the map
        // holds it, even for a device that is absent.
        const int number = match.captured(1).toInt() + 1;
        if (used.contains(number) || port_map.contains(number))
            continue;
        claimed[i] = true;
        listing.ports.append({number, present[i].path, friendly(present[i]), false});
        used.insert(number);
    }
    // Everything else needs a "Com<N>=" entry: offer the first free numbers.
    int next = 1;
    for (qsizetype i = 0; i < present.size(); ++i) {
        if (claimed[i])
            continue;
        // next never goes back, so with 1, 2 and 4 taken the leftover devices get 3, then 5.
        while (used.contains(next) || port_map.contains(next))
            ++next;
        // The by-id name is offered when there is one, so the suggested map entry names the
        // adapter rather than a /dev/ttyUSB index.
        const QString device = present[i].by_id.isEmpty() ? present[i].path : present[i].by_id;
        listing.ports.append({next, device, friendly(present[i]), true});
        used.insert(next);
    }

    // items and hints run parallel to ports after sorting; a hint is empty when the entry has no
    // friendly name.
    std::sort(listing.ports.begin(), listing.ports.end(),
              [](const PortEntry &a, const PortEntry &b) { return a.number < b.number; });
    for (const PortEntry &entry : listing.ports) {
        listing.items.append(QString::number(entry.number));
        listing.hints.append(
            entry.friendly_name.isEmpty()
                ? QString()
                : QStringLiteral("%1  (%2)").arg(entry.number).arg(entry.friendly_name));
    }
    return listing;
}

QList<SerialDeviceInfo> present_serial_devices()
{
    // by-id names, keyed by the device they point to.
    QMap<QString, QString> by_id;
    const QDir ids(QStringLiteral("/dev/serial/by-id"));
    for (const QFileInfo &link :
         ids.entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot))
        by_id.insert(resolved(link.absoluteFilePath()), link.absoluteFilePath());

    static const QRegularExpression wanted(QStringLiteral("^tty(S|USB|ACM)\\d+$"));
    QList<SerialDeviceInfo> devices;
    for (const QSerialPortInfo &port : QSerialPortInfo::availablePorts()) {
        const QString name = port.portName();
        if (!wanted.match(name).hasMatch())
            continue;
        // The serial core lists ttyS ports that have no hardware; those are dropped here.
        if (name.startsWith(QStringLiteral("ttyS")) && !is_real_uart(name))
            continue;
        SerialDeviceInfo info;
        info.path = port.systemLocation();
        info.by_id = by_id.value(resolved(info.path));
        info.description = port.description();
        info.manufacturer = port.manufacturer();
        // 0 stands for "no vendor reported" and is what identify_adapter() gets then.
        info.vendor_id = port.hasVendorIdentifier() ? port.vendorIdentifier() : 0;
        info.driver = driver_of(name);
        devices.append(info);
    }
    return devices;
}

QStringList friendly_names(const PortListing &listing)
{
    QStringList names;
    for (const PortEntry &entry : listing.ports) {
        // Entries without a friendly name give no line.
        if (!entry.friendly_name.isEmpty())
            names.append(QStringLiteral("COM%1: = %2 (%3)")
                             .arg(entry.number)
                             .arg(entry.friendly_name, entry.device));
    }
    return names;
}

bool is_port_device_text(const QString &text)
{
    const QString t = text.trimmed();
    // Text counts as a device if it is an absolute path or a network line; anything else is taken
    // as a port number.
    return t.startsWith(QLatin1Char('/')) || is_network_line(t);
}

QList<PortEntry> free_ports(const PortListing &listing, const QMap<int, QString> &port_map,
                            const QSet<int> &in_use)
{
    // A QMap keyed by number, so values() comes back sorted and the listing wins over a map entry
    // with the same number.
    QMap<int, PortEntry> free;
    for (const PortEntry &entry : listing.ports) {
        if (!in_use.contains(entry.number))
            free.insert(entry.number, entry);
    }
    for (auto it = port_map.cbegin(); it != port_map.cend(); ++it) {
        const QString device = it.value().trimmed();
        if (it.key() < 1 || device.isEmpty() || in_use.contains(it.key()) || free.contains(it.key()))
            continue;
        // Map entries missing from the listing are offered only if they are network lines or their
        // file exists now.
        if (is_network_line(device) || QFileInfo::exists(device))
            free.insert(it.key(), PortEntry{it.key(), device, {}, false});
    }
    return free.values();
}

int proposed_port(const QList<PortEntry> &free, int after)
{
    // Relies on free being sorted by number, as free_ports() returns it. For example, with free
    // numbers 2, 5 and 9, after = 5 gives 9 and after = 9 wraps to 2; an empty list gives 0.
    for (const PortEntry &entry : free) {
        if (entry.number > after)
            return entry.number;
    }
    return free.isEmpty() ? 0 : free.first().number;
}

PortChoice port_choice_for_number(int number, const PortListing &listing,
                                  const QMap<int, QString> &port_map)
{
    for (const PortEntry &entry : listing.ports) {
        if (entry.number == number)
            return {number, entry.device, entry.friendly_name, entry.needs_map_entry};
    }
    // A number not in the listing takes its device from the map and has no friendly name.
    return {number, device_for_port(number, port_map), {}, false};
}

PortChoice port_choice_for_device(const QString &device, const PortListing &listing,
                                  const QMap<int, QString> &port_map, const QSet<int> &in_use)
{
    const QString wanted = device.trimmed();
    const bool network = is_network_line(wanted);
    // Two names of one device (by-id link and /dev/ttyUSB0) are the same
    // port; network lines are compared as written.
    auto same = [&](const QString &other) {
        const QString o = other.trimmed();
        if (o == wanted)
            return true;
        // Only device paths are resolved; if either side is a network line, only identical text
        // matches.
        return !network && !is_network_line(o) && resolved(o) == resolved(wanted);
    };
    // Only numbers a machine can store (1..255) are taken over.
    for (const PortEntry &entry : listing.ports) {
        if (entry.number >= 1 && entry.number <= 255 && same(entry.device))
            return {entry.number, entry.device, entry.friendly_name, entry.needs_map_entry};
    }
    for (auto it = port_map.cbegin(); it != port_map.cend(); ++it) {
        if (it.key() >= 1 && it.key() <= 255 && same(it.value()))
            return {it.key(), it.value().trimmed(), {}, false};
    }
    // The fallback takes the first number in 1..255 that is not in use, not listed and not in the
    // map, flagged as needing a map entry; if all are taken the result has number 0.
    QSet<int> taken = in_use;
    for (const PortEntry &entry : listing.ports)
        taken.insert(entry.number);
    for (int number = 1; number <= 255; ++number) {
        if (!taken.contains(number) && !port_map.contains(number))
            return {number, wanted, {}, true};
    }
    return {0, wanted, {}, false};
}

AdapterIdentity identify_adapter(quint16 vendor_id, const QString &driver)
{
    const QString d = driver.toLower();
    // The checks run in this order and the first match wins, by vendor id or by lower-cased driver
    // name; an unknown adapter gives an empty identity.
    if (vendor_id == 0x067b || d == QStringLiteral("pl2303"))
        return {0, QStringLiteral("PROLIFIC")};
    if (vendor_id == 0x0403 || d == QStringLiteral("ftdi_sio"))
        return {1, QStringLiteral("FTDI")};
    if (vendor_id == 0x1a86 || d.startsWith(QStringLiteral("ch34")))
        return {1, QStringLiteral("CH341")};
    // ASIX took over MosChip's serial bridges (driver mos7720/mos7840).
    if (vendor_id == 0x0b95 || d.startsWith(QStringLiteral("mos7")))
        return {1, QStringLiteral("ASIX")};
    return {};
}

AdapterIdentity identify_device(const QString &device)
{
    if (is_network_line(device))
        return {};
    // Resolving first lets a by-id link give the real tty name that sysfs and QSerialPortInfo
    // know.
    const QString name = QFileInfo(resolved(device)).fileName();
    if (name.isEmpty())
        return {};
    // Only a USB adapter has a vendor to look up. The lookup lists every
    // port of the system: done for each of hundreds of lines opening at
    // start (pseudo-terminals, on-board ports) it held the start up for
    // half a minute.
    const bool usb = name.startsWith(QStringLiteral("ttyUSB")) ||
                     name.startsWith(QStringLiteral("ttyACM"));
    // A default QSerialPortInfo has no vendor id, so other devices are identified by their driver
    // alone.
    const QSerialPortInfo info = usb ? QSerialPortInfo(name) : QSerialPortInfo();
    const quint16 vendor = info.hasVendorIdentifier() ? info.vendorIdentifier() : 0;
    return identify_adapter(vendor, driver_of(name));
}

AdapterIdentity last_identified_adapter()
{
    std::lock_guard lock(last_mutex);
    return last_identity;
}

void set_last_identified_adapter(const AdapterIdentity &identity)
{
    std::lock_guard lock(last_mutex);
    last_identity = identity;
}

} // namespace dnc
