#include "app/scan/DeviceSession.h"

#include "device/MidiDevice.h"
#include "device/MidiHal.h"
#include "device/MidiInterface.h"
#include "device/MixerAPI.h"

DeviceSession::DeviceSession() = default;
DeviceSession::~DeviceSession() = default;

void DeviceSession::clearScan()
{
    rows.clearFromLast();
    remoteDevices.clearFromLast();
    transports.reset();
}
