#pragma once

#include "app/rows/DeviceRow.h"
#include "app/scan/ScanResult.h"

#include <memory>
#include <vector>

class CMixerAPI;
class CMidiDevice;
class CMidiHal;
class CMidiInterface;

// Everything a scan finds, with one owner. The members are declared in the
// order they depend on each other, so they are destroyed in the reverse:
// the rows (they point at devices and at the mixer), then the devices (a
// device's destructor stops its connection on its transport), then the
// transports, then the driver connection.
class DeviceSession
{
public:
    DeviceSession();
    ~DeviceSession();

    // Forgets the rows, devices and transports in the same order as the
    // destructor; the driver connection stays for the next scan to reopen.
    void clearScan();

    std::unique_ptr<CMixerAPI> mixer; // the PCI Express adapters
    std::unique_ptr<RemoteTransports> transports;
    OwnedList<CMidiDevice> remoteDevices;
    OwnedList<DeviceRow> rows;

    DeviceSession(const DeviceSession&) = delete;
    DeviceSession& operator=(const DeviceSession&) = delete;
};
