/*
 * Keeps the host-side register image of one MIDI-attached device in step with the device. Open
 * attaches to a transport connection and reads the identity block. Then, by effective family, it
 * zeroes the link register and reads that family's further blocks. The destructor zeroes the same
 * link register again and stops the connection. Poll runs on each service pass and, by link state
 * and time since the last request, sends at most one read request, or two at the end of the
 * 40-step cycle. PollCantorRefresh walks a fixed 8-step or 40-step schedule and keeps its position
 * in m_nRefreshStep between calls.
 */
#include "device/MidiDevice.h"

#include "base/Clock.h"

namespace
{

// A block of register addresses, passed as start and end to ReadRegisters or RequestRegisters.
struct ReadRange
{
    uint16_t start;
    uint16_t end;
};

// Cantor(k) blocks read at Open.
constexpr ReadRange kCantorKOnVeder[] = {
    {1, 31},       {256, 463},    {512, 767},    {768, 903},    {1024, 1535}, {2048, 2559}, {2560, 3071},
    {3072, 3583},  {3584, 4095},  {4096, 4607},  {4608, 5119},  {5120, 5631}, {5632, 6143},
};
// Blocks read at Open for a Cantor(k) on any other host card: fewer, wider reads, with the
// identity block read last and reaching 58.
constexpr ReadRange kCantorKOther[] = {
    {256, 767},   {768, 903},   {1024, 1535}, {2048, 3071},
    {3072, 4095}, {4096, 5119}, {5120, 6143}, {1, 58},
};

// One step of a Cantor refresh cycle: the range, and the range with extended refresh.
struct RefreshStep
{
    ReadRange normal;
    // Used instead of normal while IsExtendedRefresh() is set; in the VE-DER schedule only the
    // third step differs ({256, 383}).
    ReadRange extended;
};

constexpr ReadRange kIdentity{1, 24};
constexpr ReadRange kUpper{64, 255};

// A Cantor on a VE-DER host: 8 steps.
constexpr RefreshStep kVederSchedule[8] = {
    {kIdentity, kIdentity}, {kUpper, kUpper},     {kUpper, {256, 383}}, {kUpper, kUpper},
    {kIdentity, kIdentity}, {kUpper, kUpper},     {kIdentity, kIdentity}, {kUpper, kUpper},
};

// Any other host: 40 steps.
constexpr RefreshStep MakeLongStep(unsigned step)
{
    constexpr ReadRange b64{64, 127}, b128{128, 191}, b192{192, 255}, b256{256, 319}, b320{320, 383};
    // Every odd step reads 64-127, so 20 of the 40 reads refresh that block and the switch only
    // handles even steps.
    if (step % 2 == 1)
        return {b64, b64};
    switch (step)
    {
    case 0: case 8: case 16: case 24: case 32: return {kIdentity, kIdentity};
    case 2: case 12: case 22: case 34: return {b128, b128};
    case 6: case 18: case 28: case 38: return {b128, b256};
    case 4: case 14: case 26: case 36: return {b192, b192};
    case 10: case 20: case 30: return {b192, b320};
    // Zero ranges mark an uncovered step; the static_assert below fails the build if any step from
    // 0 to 39 lands here.
    default: return {{0, 0}, {0, 0}}; // not a step of the cycle
    }
}

constexpr bool EveryLongStepCovered()
{
    for (unsigned s = 0; s < 40; ++s)
        if (MakeLongStep(s).normal.end == 0)
            return false;
    return true;
}
static_assert(EveryLongStepCovered(), "every step of the 40-step refresh reads a block");

// Intervals measured from the last request: the idle keep-alive, the refresh and programming
// cadence, and the aborted-link poll.
constexpr uint32_t kKeepAliveMs = 3001;
constexpr uint32_t kRefreshMs = 101;
constexpr uint32_t kAbortPollMs = 51;

} // namespace

CMidiDevice::~CMidiDevice()
{
    // A device that never opened (or lost its transport) has nothing to close.
    CMidiInterface* transport = GetTransport();
    if (transport == nullptr)
        return;
    // The family decides which link register the closing write clears; any other family gets only
    // the Stop.
    const uint8_t family = GetEffectiveFamily();
    if (family == FAMILY_DUMA)
    {
        // Cleared in the local image as well, so the image agrees with what was sent.
        m_Registers[REG_DUMA_LINK] = 0;
        SendRegisterWrite(REG_DUMA_LINK, 0);
    }
    else if (family == FAMILY_CANTORK)
    {
        m_Registers[REG_CANTORK_LINK] = 0;
        SendRegisterWrite(REG_CANTORK_LINK, 0);
    }
    transport->Stop(GetConnectionIndex());
    Detach();
}

bool CMidiDevice::Open(CMidiInterface* transport, uint16_t index, std::stop_token stop)
{
    if (transport == nullptr)
        return false;
    Attach(transport, index);
    SetLinkState(LINK_IDLE);
    transport->Start(index);
    StampActivity();

    // The identity read alone decides success; the results of the later reads are ignored.
    const bool identified = ReadRegisters(1, 31, stop);
    const int kind = transport->GetInterfaceType();
    if (!identified)
    {
        if (kind == INTERFACE_TYPE_WEFT)
            transport->SetOpenFailed(index, true);
        // Leave no started connection behind the detached device.
        transport->Stop(index);
        Detach();
        return false;
    }
    // A successful open clears a failure the Weft transport recorded earlier for this index.
    if (kind == INTERFACE_TYPE_WEFT)
        transport->SetOpenFailed(index, false);

    // Low six bits of REG_FIRMWARE_LO; e.g. 0x51 gives 0x11 = 17, enough for extended refresh on a
    // true Cantor.
    const uint8_t revisionHigh = m_Registers[REG_FIRMWARE_LO] & 0x3F;
    if (IsTrueCantor() && revisionHigh >= 17)
        SetExtendedRefresh(true);

    const uint8_t family = GetEffectiveFamily();
    if (family == FAMILY_DUMA)
    {
        m_Registers[REG_DUMA_LINK] = 0;
        SendRegisterWrite(REG_DUMA_LINK, 0);
        ReadRegisters(32, 127, stop);
        // The higher Duma blocks follow only for revision 6 and up or REG_FIRMWARE_HI of 0x40 or
        // more; e.g. revision 5 with 0x3F stops after 32-127.
        if (revisionHigh >= 6 || m_Registers[REG_FIRMWARE_HI] >= 0x40)
        {
            SetExtendedAddressing(true);
            SetLinkState(LINK_IDLE);
            ReadRegisters(256, 511, stop);
            ReadRegisters(512, 575, stop);
            ReadRegisters(1024, 2047, stop);
        }
    }
    else if (family == FAMILY_CANTORK)
    {
        SetExtendedAddressing(true);
        m_Registers[REG_CANTORK_LINK] = 0;
        SendRegisterWrite(REG_CANTORK_LINK, 0);
        SetLinkState(LINK_IDLE);
        // REG_HOST_CARD picks the block list: 13 reads on a VE-DER host, 8 on any other.
        if (m_Registers[REG_HOST_CARD] == HOST_CARD_VEDER)
            for (const auto& r : kCantorKOnVeder)
                ReadRegisters(r.start, r.end, stop);
        else
            for (const auto& r : kCantorKOther)
                ReadRegisters(r.start, r.end, stop);
        // Only on the HAL transport does a Cantor(k) leave Open in LINK_REFRESH; on any other
        // transport Open leaves it LINK_IDLE.
        if (kind == INTERFACE_TYPE_HAL)
            SetLinkState(LINK_REFRESH);
    }
    // Any other family returns after the identity read alone.
    return true;
}

bool CMidiDevice::Poll(bool parsed)
{
    // Unsigned subtraction, so a wrapped clock still gives the true interval; e.g. now 5 after a
    // last request at 0xFFFFFFFE gives 7.
    const uint32_t elapsed = GetClock().nowMs() - GetLastRequestTime();
    const uint8_t family = GetEffectiveFamily();
    switch (GetLinkState())
    {
    case LINK_IDLE:
        // Keep-alive only for a Duma or Cantor(k) on a VE-DER host: the identity block is read
        // again once 3001 ms pass without a request.
        if ((family == FAMILY_DUMA || family == FAMILY_CANTORK) && m_Registers[REG_HOST_CARD] == HOST_CARD_VEDER &&
            elapsed >= kKeepAliveMs)
            return RequestRegisters(1, 31);
        return true;
    case LINK_REFRESH:
        // parsed lets the next refresh go out without waiting; e.g. elapsed 40 with parsed false
        // sends nothing.
        if (elapsed < kRefreshMs && !parsed)
            return true;
        if (family == FAMILY_DUMA)
            return RequestRegisters(0, 125);
        if (IsTrueCantor())
            return PollCantorRefresh();
        // Neither a Duma nor a true Cantor: no request is sent, and the result is still success.
        return true;
    case LINK_DEVICE_PROGRAMMING:
        if (elapsed >= kRefreshMs)
            return RequestRegisters(56, 58);
        return true;
    case LINK_ABORTED:
        if (elapsed >= kAbortPollMs)
            return family == FAMILY_DUMA ? RequestRegisters(0, 125) : RequestRegisters(1, 24);
        return true;
    default:
        return true;
    }
}

bool CMidiDevice::PollCantorRefresh()
{
    const bool extended = IsExtendedRefresh();
    if (m_Registers[REG_HOST_CARD] == HOST_CARD_VEDER)
    {
        // One counter serves both schedules, so a value left by the 40-step cycle (e.g. 20)
        // restarts the 8-step one at 0.
        if (m_nRefreshStep >= 8)
            m_nRefreshStep = 0;
        const RefreshStep& step = kVederSchedule[m_nRefreshStep];
        const ReadRange r = extended ? step.extended : step.normal;
        // Advances with wrap: step 7 goes back to 0.
        m_nRefreshStep = m_nRefreshStep >= 7 ? 0 : m_nRefreshStep + 1;
        return RequestRegisters(r.start, r.end);
    }
    if (m_nRefreshStep >= 40)
        m_nRefreshStep = 0;
    const RefreshStep step = MakeLongStep(m_nRefreshStep);
    const ReadRange r = extended ? step.extended : step.normal;
    bool ok = RequestRegisters(r.start, r.end);
    // On the last step, if the request went out and REG_CANTOR_EXTRA holds 0xFF in the image, that
    // one register is requested too before the cycle restarts.
    if (m_nRefreshStep >= 39)
    {
        if (ok && m_Registers[REG_CANTOR_EXTRA] == 0xFF)
            ok = RequestRegisters(REG_CANTOR_EXTRA, REG_CANTOR_EXTRA);
        m_nRefreshStep = 0;
    }
    else
    {
        ++m_nRefreshStep;
    }
    return ok;
}
