#pragma once

#include "app/scan/ScanResult.h"

#include <memory>

class CMixerAPI;
class CMidiDevice;
class CMidiHal;
class CMidiInterface;

// Everything a scan finds, with one owner. The members are declared in the
// order they depend on each other, so they are destroyed in the reverse:
// the devices (a device's destructor stops its connection on its
// transport), then the transports, then the driver connection. Whatever
// points at them (the rows on the screen) belongs to a derived class or an
// owner declared after the session, and so goes first.
class DeviceSession
{
public:
    DeviceSession();
    ~DeviceSession();

    // Forgets the devices and transports in the same order as the
    // destructor; the driver connection stays for the next scan to reopen.
    void clearScan();
    // Takes over what a scan found: its driver connection, transports and
    // devices (its rows stay in the result for their owner).
    void takeOver(tarn::app::ScanResult& found);

    std::unique_ptr<CMixerAPI> mixer; // the PCI Express adapters
    std::unique_ptr<RemoteTransports> transports;
    OwnedList<CMidiDevice> remoteDevices;

    DeviceSession(const DeviceSession&) = delete;
    DeviceSession& operator=(const DeviceSession&) = delete;
};
