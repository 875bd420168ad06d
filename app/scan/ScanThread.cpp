#include "app/scan/ScanThread.h"

#include "base/Clock.h"
#include "device/MidiDevice.h"
#include "device/MidiHal.h"
#include "device/MixerAPI.h"

#include <utility>

namespace tarn::app
{

ScanThread::ScanThread(ScanInputs in) : inputs(std::move(in)), thread([this] { run(); }) {}

ScanThread::~ScanThread()
{
    requestStop();
    if (thread.joinable())
        thread.join();
}

ScanResult ScanThread::take()
{
    ScanResult taken(std::move(*result));
    result.reset();
    return taken;
}

void ScanThread::run()
{
    const tarn::ScopedStopFlag stopFlag(stop);
    result.emplace(scanDevices(std::move(inputs)));
    done.store(true, std::memory_order_release);
}

} // namespace tarn::app
