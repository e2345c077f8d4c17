/*
 * Picks the serial backend by the device name's scheme prefix, matched in any case; any other
 * name, an empty one included, is a local device.
 */
#include "comm/serial_line.h"

#include "comm/device_serial_line.h"
#include "comm/network_serial_line.h"
#include "comm/rfc2217_serial_line.h"

namespace dnc
{

LineKind line_kind(const QString &device)
{
    if (device.startsWith(QStringLiteral("socket://"), Qt::CaseInsensitive))
        return LineKind::Network;
    if (device.startsWith(QStringLiteral("rfc2217://"), Qt::CaseInsensitive))
        return LineKind::Rfc2217;
    return LineKind::Device;
}

std::unique_ptr<SerialLine> make_serial_line(const QString &device)
{
    switch (line_kind(device)) {
    case LineKind::Network:
        return std::make_unique<NetworkSerialLine>();
    case LineKind::Rfc2217:
        return std::make_unique<Rfc2217SerialLine>();
    default:
        return std::make_unique<DeviceSerialLine>();
    }
}

} // namespace dnc
