#pragma once

#include "app/rows/RemoteIdentity.h"
#include "device/RookAdapter.h"
#include "device/WeftTransport.h"

#include <cstdint>
#include <memory>
#include <stop_token>
#include <vector>

class CMixerAPI;
class CMidiDevice;
class CMidiHal;
class CMidiInterface;

namespace tarn
{
class Clock;
}

namespace tarn::driver
{
class DriverUserClient;
}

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
    // Takes the other list's objects over, after destroying this one's.
    void takeFrom(OwnedList& other)
    {
        clearFromLast();
        this->swap(other);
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

namespace tarn::app
{

// One row as the scan found it: its identity (the firmware date already
// corrected as the row shows it) and what the device is reached through.
struct ScannedRow
{
    RowIdentity identity;
    uint8_t kind = 0;                         // 0: PCI Express adapter; else the transport's kind
    CMixerAPI* mixer = nullptr;               // PCI Express rows: the scan's driver connection
    std::unique_ptr<RookAdapter> rookAdapter; // the Rook's row only
    CMidiDevice* device = nullptr;            // remote rows: a device of the scan
    uint16_t index = 0;                       // adapter index, or connection index
    uint8_t pcieProgState = 0;                // MISTAT bits 8-9
    uint8_t pcieProgProgress = 0;             // MISTAT bits 10-12
};

// What one scan found, with one owner. Members are destroyed in reverse
// order, as in the device session: the rows (they point at devices and at
// the driver connection), the devices, the transports, the connection.
struct ScanResult
{
    ScanResult();
    ~ScanResult();
    ScanResult(ScanResult&&) noexcept;
    ScanResult& operator=(ScanResult&&) = delete;

    std::unique_ptr<CMixerAPI> mixer; // none when it could not be opened
    std::unique_ptr<RemoteTransports> transports;
    OwnedList<CMidiDevice> remoteDevices;
    std::vector<ScannedRow> rows;     // in the order they are shown
    bool dumaTbFirmwareOk = true;     // as it stands after this scan
    bool driverTooOld = false;        // the driver check refused the driver's version
};

// What a scan starts from. The driver connection of the last scan is handed
// in (and kept when it opens again); the settings are read once, before.
struct ScanInputs
{
    std::unique_ptr<CMixerAPI> mixer;
    bool dumaTbFirmwareOk = true;
    bool prom1 = false;
    bool prom2 = false;
    // What makes the driver connections and transports, and the driver they
    // go through; nullptr: the process's (transportFactory(), the driver's
    // provider), as installed when the scan starts.
    class TransportFactory* factory = nullptr;
    tarn::driver::DriverUserClient* driver = nullptr;
    // The clock every wait of the scan and of the devices it opens reads;
    // nullptr: the process's, as installed when the scan starts.
    tarn::Clock* clock = nullptr;
    // Once asked for (a quit during the scan), every wait of the scan ends
    // at its next pass, as though its time had run out.
    std::stop_token stop;
};

// The driver version of register (246, 0) that this program works with.
bool driverVersionAccepted(uint32_t version);

// The whole scan on the calling thread: the PCI Express adapters, then the
// Weft, driver MIDI and system MIDI transports with a device opened on each
// connection, then the rows of those devices. It logs as it goes, each
// row's "addDevice" line included; it shows nothing (the driver notice is
// the caller's, from driverTooOld). The transports are the calling
// thread's until the result is handed on.
ScanResult scanDevices(ScanInputs inputs);

} // namespace tarn::app
