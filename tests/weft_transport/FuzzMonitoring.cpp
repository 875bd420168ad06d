// The transport's handling of a status message body: the first 24 bytes
// are the ConMon head, the rest the body (its size taken from the head, at
// most what is there), as the client hands them to the monitoring callback.
#include "weft_transport/MidiWeft.h"

#include <cstring>

namespace
{

CMidiWeft& transport()
{
    static CMidiWeft* weft = [] {
        CMidiWeft::Options o;
        o.postWarning = [](const juce::String&, const juce::String&) {};
        auto* w = new CMidiWeft(o);
        WeftDeviceRecord records[2];
        std::strcpy(records[0].name, "DevA");
        const uint8_t id[8] = { 0x00, 0x1d, 0xc1, 0xff, 0xfe, 0x01, 0x02, 0x03 };
        std::memcpy(records[1].instanceDeviceId, id, 8);
        records[1].instanceProcessId = 7;
        records[0].fpgaHigh = records[1].fpgaHigh = 1;
        records[0].fpgaLow = records[1].fpgaLow = 2;
        w->SetRecordsForTest(records, 2);
        w->Start(0);
        w->Start(1);
        return w;
    }();
    return *weft;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 24)
        return 0;
    CMidiWeft& weft = transport();
    const uint16_t declared = static_cast<uint16_t>((data[2] << 8) | data[3]);
    const size_t available = size - 24;
    size_t body = declared > 24 ? declared - 24u : 0;
    if (body > available)
        body = available;
    // A copy of exactly the body, so a read past it is caught.
    uint8_t* copy = body > 0 ? new uint8_t[body] : nullptr;
    if (body > 0)
        std::memcpy(copy, data + 24, body);
    weft.OnMonitoringMessage(data, copy, static_cast<uint16_t>(body), size % 2 == 0 ? "DevA" : "No-Device-Name");
    delete[] copy;
    uint8_t out[4096];
    uint32_t n = 0;
    weft.Service(0, out, sizeof out, &n);
    weft.Service(1, out, sizeof out, &n);
    return 0;
}
