/*
 * Moves a finished scan's driver connection, transports and devices into the session, destroying
 * the previous devices from last to first, then their transports, before taking the new ones.
 */
#include "app/scan/DeviceSession.h"

#include "device/MidiDevice.h"
#include "device/MidiHal.h"
#include "device/MidiInterface.h"
#include "device/MixerAPI.h"

DeviceSession::DeviceSession() = default;
DeviceSession::~DeviceSession() = default;

void DeviceSession::clearScan()
{
    remoteDevices.clearFromLast();
    transports.reset();
}

void DeviceSession::takeOver(tarn::app::ScanResult& found)
{
    clearScan();
    mixer = std::move(found.mixer);
    transports = std::move(found.transports);
    remoteDevices.takeFrom(found.remoteDevices);
}
