// Which serial ports this computer has, by the port numbers the operator
// uses, and which USB-serial chip is behind an open port.
//
// Port numbers follow the port map ("Com<N>=" entries of the global
// settings section): a mapped device keeps its number; an unmapped
// /dev/ttyS<k> is COM k+1; an unmapped USB or ACM device gets the first free
// number and is marked as needing a "Com<N>=" entry to be reached under it.
#pragma once

#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

namespace dnc
{

// A serial device as the system describes it.
struct SerialDeviceInfo {
    QString path;          // "/dev/ttyUSB0"
    QString by_id;         // "/dev/serial/by-id/usb-FTDI_..." when the system made one
    QString description;   // "FT232R USB UART"
    QString manufacturer;  // "FTDI"
    quint16 vendor_id = 0; // USB vendor id, 0 when not a USB device
    QString driver;        // kernel driver: "ftdi_sio", "pl2303", "serial8250", ...
};

// One entry of the port drop-down.
struct PortEntry {
    int number = 0;
    QString device;        // what the server opens for this number
    QString friendly_name; // empty when the system gave none
    bool needs_map_entry = false;
};

struct PortListing {
    QList<PortEntry> ports; // by number
    QStringList items;      // the drop-down: port numbers as text
    QStringList hints;      // parallel to items: "7  (FT232R USB UART)" or empty
};

// Builds the listing from the devices present and the port map. Network
// entries of the map ("socket://host:port") are listed as present.
PortListing list_ports(const QList<SerialDeviceInfo> &present, const QMap<int, QString> &port_map);

// The serial devices present on this computer: real UARTs among
// /dev/ttyS*, USB adapters (/dev/ttyUSB*) and modems (/dev/ttyACM*).
QList<SerialDeviceInfo> present_serial_devices();

// "COM7: = FT232R USB UART (/dev/ttyUSB0)" for every listed port that has a
// friendly name.
QStringList friendly_names(const PortListing &listing);

// The port the operator chose in the settings dialog, by number or by
// device, as it is stored: the machine's "CommPort" and, where the number
// does not reach the device by itself, a "Com<N>=" entry of the port map.
struct PortChoice {
    int number = 0;
    QString device;               // what the server opens for the number
    QString friendly_name;        // from the listing; empty when none
    bool write_map_entry = false; // "Com<number>=device" must be stored
};

// True for a text that names a device rather than a number: a path
// ("/dev/ttyUSB0", "/dev/serial/by-id/...") or a device server
// ("socket://host:port", "rfc2217://host:port").
bool is_port_device_text(const QString &text);

// Port number `number` (1..255): the listed device, which may still need
// its map entry, or the device the map or the default rule gives it.
PortChoice port_choice_for_number(int number, const PortListing &listing,
                                  const QMap<int, QString> &port_map);

// A device: the number the listing or the port map already gives it, else
// the lowest number from 1 to 255 that the listing, the map and `in_use`
// (the other machines' ports) leave free, with a map entry to write. 0 when
// all are taken.
PortChoice port_choice_for_device(const QString &device, const PortListing &listing,
                                  const QMap<int, QString> &port_map, const QSet<int> &in_use);

// The ports a new machine may take: the listed ports, and the port map's
// entries whose device is there (a link to a pseudo-terminal or to a device
// the system does not list), less the numbers in `in_use`; by number.
QList<PortEntry> free_ports(const PortListing &listing, const QMap<int, QString> &port_map,
                            const QSet<int> &in_use);

// The free port proposed for a machine copied from one on port `after`: the
// first free number above it, else the lowest; 0 when none is free.
int proposed_port(const QList<PortEntry> &free, int after);

// The USB-serial chip behind a port. family 0 is Prolific (its flow control
// needs a different start-up), 1 anything else.
struct AdapterIdentity {
    int family = 1;
    QString chip = QStringLiteral("---"); // "PROLIFIC", "FTDI", "CH341", "ASIX" or "---"
};

// Identifies the chip from the USB vendor id and the kernel driver's name.
AdapterIdentity identify_adapter(quint16 vendor_id, const QString &driver);

// Identifies the chip behind an opened device (a symlink is followed);
// "---" for anything that is not a USB adapter.
AdapterIdentity identify_device(const QString &device);

// The chip of the port opened last, for the application settings window's
// "Chip=" line.
AdapterIdentity last_identified_adapter();
void set_last_identified_adapter(const AdapterIdentity &identity);

} // namespace dnc
