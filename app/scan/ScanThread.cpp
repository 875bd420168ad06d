/*
 * Runs one device scan on a worker thread, giving the scan inputs that worker's stop token so the
 * scan's waits can end early.
 */
#include "app/scan/ScanThread.h"

#include "device/MidiDevice.h"
#include "device/MidiHal.h"
#include "device/MixerAPI.h"

#include <utility>

namespace tarn::app
{

std::unique_ptr<ScanThread> startScan(ScanInputs inputs)
{
    return std::make_unique<ScanThread>([in = std::move(inputs)](std::stop_token stop) mutable {
        in.stop = std::move(stop);
        return scanDevices(std::move(in));
    });
}

} // namespace tarn::app
