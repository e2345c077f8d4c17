// Port numbers, hints and adapter chips.
#include "comm/port_discovery.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace dnc
{
namespace
{

TEST(PortDiscovery, AdapterChipFromVendorAndDriver)
{
    struct Case {
        quint16 vendor;
        QString driver;
        int family;
        QString chip;
    } cases[] = {
        {0x067b, "pl2303", 0, "PROLIFIC"},
        {0, "pl2303", 0, "PROLIFIC"},
        {0x0403, "ftdi_sio", 1, "FTDI"},
        {0x0403, "", 1, "FTDI"},
        {0x1a86, "ch341-uart", 1, "CH341"},
        {0, "ch341-uart", 1, "CH341"},
        {0x0b95, "", 1, "ASIX"},
        {0, "mos7840", 1, "ASIX"},
        {0x2341, "cdc_acm", 1, "---"},
        {0, "serial8250", 1, "---"},
        {0, "", 1, "---"},
    };
    for (const Case &c : cases) {
        const AdapterIdentity id = identify_adapter(c.vendor, c.driver);
        EXPECT_EQ(id.family, c.family) << c.vendor << " " << c.driver.toStdString();
        EXPECT_EQ(id.chip, c.chip) << c.vendor << " " << c.driver.toStdString();
    }
    EXPECT_EQ(identify_device("socket://10.0.0.5:4001").chip, "---");
    EXPECT_EQ(identify_device("/dev/no-such-device").chip, "---");
}

TEST(PortDiscovery, NumbersFollowThePortMap)
{
    const QList<SerialDeviceInfo> present = {
        {"/dev/ttyS0", "", "", "", 0, "serial8250"},
        {"/dev/ttyS1", "", "", "", 0, "serial8250"},
        {"/dev/ttyUSB0", "/dev/serial/by-id/usb-FTDI_FT232R_A1-if00-port0", "FT232R USB UART",
         "FTDI", 0x0403, "ftdi_sio"},
        {"/dev/ttyUSB1", "", "USB-Serial Controller", "Prolific", 0x067b, "pl2303"},
        {"/dev/ttyACM0", "", "", "", 0x2341, "cdc_acm"},
    };
    const QMap<int, QString> map = {
        {7, "/dev/serial/by-id/usb-FTDI_FT232R_A1-if00-port0"},
        {2, "/dev/ttyUSB1"},             // takes COM2 from /dev/ttyS1
        {300, "socket://10.1.2.3:4001"}, // numbers above 255 are fine here
        {12, "/dev/serial/by-id/not-plugged-in"},
    };
    const PortListing listing = list_ports(present, map);
    EXPECT_EQ(listing.items, (QStringList{"1", "2", "3", "4", "7", "300"}));
    EXPECT_EQ(listing.hints, (QStringList{"", "2  (USB-Serial Controller)", "", "",
                                          "7  (FT232R USB UART)", "300  (network 10.1.2.3:4001)"}));
    ASSERT_EQ(listing.ports.size(), 6);
    EXPECT_EQ(listing.ports[0].device, "/dev/ttyS0");
    EXPECT_FALSE(listing.ports[0].needs_map_entry);
    // /dev/ttyS1 lost its number to the map; the ACM modem has no entry
    // either: they get the first free numbers and need "Com<N>=" entries.
    EXPECT_EQ(listing.ports[2].device, "/dev/ttyS1");
    EXPECT_TRUE(listing.ports[2].needs_map_entry);
    EXPECT_EQ(listing.ports[3].device, "/dev/ttyACM0");
    EXPECT_TRUE(listing.ports[3].needs_map_entry);
    EXPECT_FALSE(listing.ports[4].needs_map_entry);

    EXPECT_EQ(
        friendly_names(listing),
        (QStringList{"COM2: = USB-Serial Controller (/dev/ttyUSB1)",
                     "COM7: = FT232R USB UART (/dev/serial/by-id/usb-FTDI_FT232R_A1-if00-port0)",
                     "COM300: = network 10.1.2.3:4001 (socket://10.1.2.3:4001)"}));
}

TEST(PortDiscovery, UnmappedDevicesAreNumberedAfterTheUarts)
{
    const QList<SerialDeviceInfo> present = {
        {"/dev/ttyUSB0", "/dev/serial/by-id/usb-X", "", "", 0x1a86, "ch341-uart"},
        {"/dev/ttyS0", "", "", "", 0, "serial8250"},
    };
    const PortListing listing = list_ports(present, {});
    ASSERT_EQ(listing.ports.size(), 2);
    EXPECT_EQ(listing.ports[0].number, 1);
    EXPECT_EQ(listing.ports[0].device, "/dev/ttyS0");
    EXPECT_EQ(listing.ports[1].number, 2);
    EXPECT_EQ(listing.ports[1].device, "/dev/serial/by-id/usb-X");
    // Without a description the by-id name is the friendly name.
    EXPECT_EQ(listing.hints[1], "2  (usb-X)");
}

TEST(PortDiscovery, PortChosenByNumberOrDevice)
{
    // A USB adapter with its by-id link, as the system makes them.
    QTemporaryDir dir;
    const QString usb = dir.filePath("ttyUSB0");
    const QString by_id = dir.filePath("usb-FTDI_A1");
    QFile(usb).open(QIODevice::WriteOnly);
    ASSERT_TRUE(QFile::link(usb, by_id));
    const QList<SerialDeviceInfo> present = {
        {"/dev/ttyS0", "", "", "", 0, "serial8250"},
        {usb, by_id, "FT232R USB UART", "FTDI", 0x0403, "ftdi_sio"},
    };
    const QMap<int, QString> map = {{5, "socket://10.0.0.5:4001"}, {300, "socket://10.0.0.9:4001"}};
    const PortListing listing = list_ports(present, map);
    const QSet<int> in_use = {3, 4};

    struct Case {
        QString text;
        int number;
        QString device;
        bool write_map_entry;
    } cases[] = {
        // By number: the listed device, the map's, or /dev/ttyS<n-1>.
        {"1", 1, "/dev/ttyS0", false},
        {"2", 2, by_id, true}, // the adapter was offered COM2 and needs its entry
        {"5", 5, "socket://10.0.0.5:4001", false},
        {"9", 9, "/dev/ttyS8", false},
        // By device: the number it already has, under any of its names ...
        {by_id, 2, by_id, true},
        {usb, 2, by_id, true},
        {" socket://10.0.0.5:4001 ", 5, "socket://10.0.0.5:4001", false},
        // ... or the lowest number nobody has: not listed (1, 2, 5), not
        // mapped, not another machine's (3, 4). A mapped number above 255
        // cannot be stored, so the device gets a number of its own.
        {"/dev/ttyACM0", 6, "/dev/ttyACM0", true},
        {"socket://10.0.0.9:4001", 6, "socket://10.0.0.9:4001", true},
    };
    for (const Case &c : cases) {
        const PortChoice choice = is_port_device_text(c.text)
                                      ? port_choice_for_device(c.text, listing, map, in_use)
                                      : port_choice_for_number(c.text.toInt(), listing, map);
        EXPECT_EQ(choice.number, c.number) << c.text.toStdString();
        EXPECT_EQ(choice.device, c.device) << c.text.toStdString();
        EXPECT_EQ(choice.write_map_entry, c.write_map_entry) << c.text.toStdString();
    }
    EXPECT_EQ(port_choice_for_number(2, listing, map).friendly_name, "FT232R USB UART");

    QSet<int> all;
    for (int n = 1; n <= 255; ++n)
        all.insert(n);
    EXPECT_EQ(port_choice_for_device("socket://10.1.1.1:1", listing, map, all).number, 0);
}

// The port a new machine is offered: listed ports and mapped devices that
// are there, which no machine uses; the first above the copied machine's.
TEST(PortDiscovery, FreePortsForANewMachine)
{
    QTemporaryDir dir;
    const QString pty_link = dir.filePath("ttyMILL2");
    QFile(pty_link).open(QIODevice::WriteOnly);
    const QList<SerialDeviceInfo> present = {
        {"/dev/ttyS0", "", "", "", 0, "serial8250"},
        {"/dev/ttyS3", "", "", "", 0, "serial8250"},
    };
    const QMap<int, QString> map = {{2, pty_link},
                                    {6, "socket://10.0.0.5:4001"},
                                    {7, dir.filePath("gone")}};
    const PortListing listing = list_ports(present, map);
    const QList<PortEntry> free = free_ports(listing, map, {1, 4});
    QList<int> numbers;
    for (const PortEntry &entry : free)
        numbers.append(entry.number);
    // 1 and 4 are taken, 7's device is not there.
    EXPECT_EQ(numbers, (QList<int>{2, 6}));
    EXPECT_EQ(free.first().device, pty_link);

    struct Case {
        int after;
        int proposed;
    } cases[] = {{1, 2}, {2, 6}, {5, 6}, {6, 2}, {9, 2}};
    for (const Case &c : cases)
        EXPECT_EQ(proposed_port(free, c.after), c.proposed) << "after COM" << c.after;
    EXPECT_EQ(proposed_port({}, 1), 0);
}

TEST(PortDiscovery, PresentDevicesAreSerialDevices)
{
    for (const SerialDeviceInfo &info : present_serial_devices())
        EXPECT_TRUE(info.path.startsWith("/dev/tty")) << info.path.toStdString();
}

} // namespace
} // namespace dnc
