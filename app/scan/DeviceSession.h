#pragma once

#include "app/rows/DeviceRow.h"
#include "device/WeftTransport.h"

#include <memory>
#include <vector>

class CMixerAPI;
class CMidiDevice;
class CMidiHal;
class CMidiInterface;

// Owned objects destroyed from the last to the first: the reverse of the
// order they were made in, as with members.
template <typename T>
class OwnedList : public std::vector<std::unique_ptr<T>>
{
public:
    OwnedList() = default;
    ~OwnedList() { clearFromLast(); }
    void clearFromLast()
    {
        while (! this->empty())
            this->pop_back();
    }
    OwnedList(const OwnedList&) = delete;
    OwnedList& operator=(const OwnedList&) = delete;
};

// The remote transports that one scan built; each present only when it
// found at least one connection. Members are destroyed in reverse order:
// the driver MIDI transport, then the system MIDI one, then Weft.
struct RemoteTransports
{
    RemoteTransports();
    ~RemoteTransports();

    std::unique_ptr<CWeftTransport> midiWeft; // over the Weft network
    std::unique_ptr<CMidiInterface> midiPort; // through the system MIDI service
    std::unique_ptr<CMidiHal> midiHal;        // through the audio driver
};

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
