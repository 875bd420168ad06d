/*
 * Implements the host side of a SysEx register protocol over one CMidiInterface connection.
 * Outgoing requests, writes and commands are built by the sysex codec and written through the
 * transport. On the way in, ProcessInput drains the transport into a FIFO, CutMessages splits out
 * complete F0..F7 messages, ParseMessage decodes replies, and StoreRegisters copies their values
 * into the register image or the verify read-back buffer. ReadRegisters ties both sides together:
 * it records the pending range, sends a request, and lets WaitForResponse pump ProcessInput until
 * the reply counter moves. The link state decides how strictly replies are parsed, where their
 * values land and when a silent link drops a partial message.
 */
#include "device/SysExRegisters.h"

#include "base/Clock.h"
#include "base/Log.h"
#include "device/SysExCodec.h"

#include <cstring>

namespace sysex = tarn::sysex;

CSysExRegisters::CSysExRegisters(tarn::Clock& clock) : m_Clock(clock)
{
    // Both stamps start at construction, so the silence rule and the request time are measured
    // from the object's creation rather than from zero.
    m_nLastActivity = m_Clock.nowMs();
    m_nLastRequestTime = m_nLastActivity;
}

// The clock reference is bound once, to whatever tarn::clock() returns while this object is built.
CSysExRegisters::CSysExRegisters() : CSysExRegisters(tarn::clock()) {}

CSysExRegisters::~CSysExRegisters() = default;

void CSysExRegisters::Attach(CMidiInterface* transport, uint16_t index)
{
    m_pTransport = transport;
    // This only stores the pair and opens nothing; ProcessInput starts a closed connection on its
    // next pass.
    m_nConnection = index;
}

void CSysExRegisters::Detach()
{
    m_pTransport = nullptr;
    m_nConnection = 0;
}

bool CSysExRegisters::IsConnectionOpen() const
{
    // A detached object is never open, so every send path returns false before it touches the
    // transport.
    return m_pTransport != nullptr && m_pTransport->IsOpen(m_nConnection);
}

void CSysExRegisters::StampActivity() { m_nLastActivity = m_Clock.nowMs(); }

void CSysExRegisters::SetLinkState(uint8_t state)
{
    m_nLinkState = state;
    // Changing state counts as activity, so a new state gets a full kSilenceMs before the silence
    // rule in ProcessInput can fire.
    StampActivity();
}

uint8_t CSysExRegisters::GetEffectiveFamily() const
{
    // REG_CANTORK_MARK matters only when REG_DEVICE_ID holds one of the two cantor codes;
    // otherwise effectiveFamily returns the id unchanged.
    return tarn::device::effectiveFamily(m_Registers[REG_DEVICE_ID], m_Registers[REG_CANTORK_MARK]);
}

bool CSysExRegisters::IsTrueCantor() const
{
    const uint8_t family = GetEffectiveFamily();
    // The test runs after the cantorK mapping, so a device carrying the cantorK mark is not
    // counted even though its id register holds a cantor code.
    return family == FAMILY_CANTOR16 || family == FAMILY_CANTOR8;
}

void CSysExRegisters::ClearReadBack()
{
    // Clearing the written flags and the count means StoreRegisters sets the verify-ready bit
    // again only after all 128 places have arrived anew.
    std::memset(m_ReadBack, 0, sizeof(m_ReadBack));
    std::memset(m_ReadBackWritten, 0, sizeof(m_ReadBackWritten));
    m_nReadBackWrittenCount = 0;
}

// ---- sending ---------------------------------------------------------------

bool CSysExRegisters::SendMessage(const uint8_t* bytes, uint32_t length)
{
    // A zero-length message returns false without calling Write.
    if (!IsConnectionOpen() || length == 0)
        return false;
    return m_pTransport->Write(m_nConnection, bytes, length);
}

bool CSysExRegisters::SendRegisterWrite(uint8_t address, uint8_t value)
{
    uint8_t msg[sysex::kRegisterWriteSize];
    const size_t n = sysex::BuildRegisterWrite(address, value, msg);
    return SendMessage(msg, static_cast<uint32_t>(n));
}

bool CSysExRegisters::SendFixedCommand(uint8_t code)
{
    uint8_t msg[sysex::kFixedCommandSize];
    const size_t n = sysex::BuildFixedCommand(code, msg);
    return SendMessage(msg, static_cast<uint32_t>(n));
}

bool CSysExRegisters::RequestRegisters(uint16_t start, uint16_t end)
{
    // The request time is stamped before the open check, so it advances even when nothing is sent.
    m_nLastRequestTime = m_Clock.nowMs();
    if (!IsConnectionOpen())
        return false;
    uint8_t msg[sysex::kMaxRequestSize];
    // The request form depends on m_bExtendedAddressing; a zero length means the builder cannot
    // encode start..end in that form.
    const size_t n = sysex::BuildReadRequest(start, end, m_bExtendedAddressing, msg);
    if (n == 0)
    {
        tarn::log("{}", tarn::format("CSysExRegisters::RequestRegisters: %u-%u cannot be requested", start, end));
        return false;
    }
    return m_pTransport->Write(m_nConnection, msg, static_cast<uint32_t>(n));
}

bool CSysExRegisters::ReadRegisters(uint16_t start, uint16_t end, std::stop_token stop)
{
    // A read started while another is waiting is refused, since both would share the single set of
    // pending fields.
    if (m_bBusy)
        return false;
    m_bBusy = true;
    bool ok = false;
    for (int attempt = 0; attempt < kReadAttempts && !ok; ++attempt)
    {
        // Only a reply stored after this request, for this start and at
        // least this range, counts: an older or a poll's shorter reply does not.
        m_nPendingStart = start;
        m_nPendingEnd = end;
        m_bPendingSatisfied = false;
        m_bPendingRead = true;
        // A failed send, or a wait that ends by time-out or stop, ends the loop at once. Only a
        // reply that arrived but did not cover the range leads to another request, up to
        // kReadAttempts.
        if (!RequestRegisters(start, end) || !WaitForResponse(stop))
            break;
        // In LINK_TRANSFER and LINK_VERIFY the wait returns true at once, so here the result rests
        // on whether a covering reply was already stored.
        ok = m_bPendingSatisfied;
    }
    m_bPendingRead = false;
    m_bBusy = false;
    return ok;
}

bool CSysExRegisters::WaitForResponse(std::stop_token stop)
{
    // In these states there is no wait; the caller gets true without any reply.
    if (m_nLinkState == LINK_TRANSFER || m_nLinkState == LINK_VERIFY)
        return true;
    const uint32_t began = m_Clock.nowMs();
    // Success is any change of the reply counter, which ParseMessage bumps for every reply head,
    // including heads with a bad count or length.
    const uint32_t counter = m_nReplyCounter;
    for (;;)
    {
        if (stop.stop_requested())
            return false;
        // Unsigned subtraction gives the elapsed time correctly even if the millisecond clock
        // wraps between the two readings.
        if (m_Clock.nowMs() - began >= kWaitTimeoutMs)
        {
            tarn::log("CSysExRegisters::WaitForResponse TIMEOUT");
            return false;
        }
        ProcessInput();
        if (m_nReplyCounter != counter)
            return true;
        m_Clock.sleepMs(kPollIntervalMs);
    }
}

void CSysExRegisters::AbortProgramming()
{
    // The state is set before the command, so it changes and activity is stamped even when the
    // connection is closed and nothing is sent.
    SetLinkState(LINK_ABORTED);
    if (IsConnectionOpen())
        SendFixedCommand(sysex::PGMCMD_ABORT);
}

// ---- receiving -------------------------------------------------------------

void CSysExRegisters::ProcessInput()
{
    if (m_pTransport == nullptr)
        return;
    // If Start fails, the pass ends with neither the silence rule nor Poll.
    if (!m_pTransport->IsOpen(m_nConnection) && !m_pTransport->Start(m_nConnection))
        return;

    bool parsed = false;
    bool serviceFailed = false;
    uint32_t drained = 0;
    // There are two limits: at most kServiceBudgetCalls reads, and kServiceBudgetBytes in total,
    // checked before each read. For example, with 4095-byte chunks the fifth read still runs,
    // since 4 x 4095 = 16380 is below 16384, and then the loop stops.
    for (int call = 0; call < kServiceBudgetCalls && drained < kServiceBudgetBytes; ++call)
    {
        uint32_t got = 0;
        if (!m_pTransport->Service(m_nConnection, m_Message, kServiceChunk, &got))
        {
            // A failed Service discards held bytes and any half-assembled message, so no partial
            // message is later joined to bytes received after the failure.
            m_Fifo.Clear();
            m_nCutScanned = 0;
            m_bAssembling = false;
            serviceFailed = true;
            break;
        }
        if (got == 0)
            break;
        drained += got;
        StampActivity();
        // The clamp keeps Put within m_Message's filled part if the transport reports more bytes
        // than it was asked for.
        m_Fifo.Put(m_Message, got > kServiceChunk ? kServiceChunk : got);
        // Cut after every block, so that a backlog never overfills the FIFO.
        if (CutMessages())
            parsed = true;
    }

    const uint8_t state = m_nLinkState;
    // In these states, kSilenceMs with no received bytes and no state change drops a partial
    // message and skips Poll for this pass. Stamping again restarts the silence period.
    if ((state == LINK_REFRESH || state == LINK_VERIFY || state == LINK_DEVICE_PROGRAMMING ||
         state == LINK_ABORTED) &&
        m_Clock.nowMs() - m_nLastActivity >= kSilenceMs)
    {
        StampActivity();
        DropPartialMessage();
        return;
    }
    if (serviceFailed)
    {
        m_bAssembling = false;
        return;
    }
    if (!Poll(parsed))
        m_bAssembling = false;
}

void CSysExRegisters::DropPartialMessage()
{
    if (m_bAssembling)
    {
        // The FIFO is cleared only while assembling, because only then do its bytes belong to the
        // partial message.
        m_Fifo.Clear();
        m_nCutScanned = 0;
    }
    m_bAssembling = false;
}

bool CSysExRegisters::CutMessages()
{
    bool parsed = false;
    // Each iteration either removes bytes or breaks. For example, with 10 F0 01 02 F7 F0 03 held,
    // the leading 10 is dropped, the F7 at index 3 yields a 4-byte message, and F0 03 stays with
    // m_nCutScanned = 2.
    while (m_Fifo.Count() > 0)
    {
        if (!m_bAssembling)
        {
            const int32_t f0 = m_Fifo.Find(sysex::kStart);
            if (f0 < 0)
            {
                // Nothing held can start a message.
                m_Fifo.Clear();
                m_nCutScanned = 0;
                break;
            }
            m_Fifo.Get(nullptr, static_cast<uint32_t>(f0));
            m_nCutScanned = 0;
            m_bAssembling = true;
        }
        // The FIFO now begins with the F0 of the message being assembled.
        const uint32_t from = m_nCutScanned > 1 ? m_nCutScanned : 1;
        const int32_t f7 = m_Fifo.Find(sysex::kEnd, from);
        const int32_t nextF0 = m_Fifo.Find(sysex::kStart, from);
        if (nextF0 >= 0 && (f7 < 0 || nextF0 < f7))
        {
            // A new message began before this one ended: drop the truncated one.
            m_Fifo.Get(nullptr, static_cast<uint32_t>(nextF0));
            m_nCutScanned = 0;
            continue;
        }
        if (f7 < 0)
        {
            // Recording how far the search went means the next pass, with more bytes, does not
            // rescan them.
            m_nCutScanned = m_Fifo.Count();
            if (m_nCutScanned > sysex::kMaxMessageSize)
            {
                // Longer than any message can be: it will never parse.
                m_Fifo.Clear();
                m_nCutScanned = 0;
                m_bAssembling = false;
            }
            break;
        }
        // f7 is an index, so an F7 at index 5 makes a 6-byte message.
        const auto length = static_cast<uint32_t>(f7) + 1;
        m_nCutScanned = 0;
        m_bAssembling = false;
        if (length > sysex::kMaxMessageSize)
        {
            // An oversize message is removed from the FIFO without being parsed.
            m_Fifo.Get(nullptr, length);
            continue;
        }
        m_Fifo.Get(m_Message, length);
        ParseMessage(m_Message, length);
        parsed = true;
    }
    return parsed;
}

void CSysExRegisters::ParseMessage(const uint8_t* bytes, uint32_t length)
{
    // In LINK_TRANSFER the codec parses leniently; decoded values go to m_Values, bounded by that
    // buffer's size.
    const bool lax = m_nLinkState == LINK_TRANSFER;
    const auto reply = sysex::ParseReply(bytes, length, lax, m_Values, sizeof(m_Values));
    if (reply.status == sysex::ReplyStatus::NotReply)
        return;
    // Every complete reply head counts, before its count and length are
    // checked: the programming waits end on any reply.
    ++m_nReplyCounter;
    if (reply.status != sysex::ReplyStatus::Ok)
        return;
    StoreRegisters(reply.start, reply.count, m_Values);
}

void CSysExRegisters::StoreRegisters(uint16_t start, uint32_t count, const uint8_t* values)
{
    m_nLastReplyStart = start;
    const bool verifying = m_nLinkState == LINK_VERIFY;
    bool wroteReadBack = false;
    for (uint32_t k = 0; k < count; ++k)
    {
        // a is computed in 32 bits, so start + k cannot wrap before the kImageSize check.
        const uint32_t a = start + k;
        // While verifying, addresses from m_nVerifyBase up go only to the read-back buffer, and
        // lower ones still update the image. With base 128, a reply for 128..255 fills places
        // 0..127, and address 256 maps to place 128 and is dropped.
        if (verifying && a >= m_nVerifyBase)
        {
            // The read-back buffer has 128 places; anything beyond is dropped.
            const uint32_t i = a - m_nVerifyBase;
            if (i < kReadBackSize)
            {
                m_ReadBack[i] = values[k];
                if (!m_ReadBackWritten[i])
                {
                    m_ReadBackWritten[i] = true;
                    ++m_nReadBackWrittenCount;
                }
                wroteReadBack = true;
            }
            continue;
        }
        // Addresses only grow within a reply, so stopping at the first one past the image drops
        // every later value too.
        if (a >= kImageSize)
            break;
        m_Registers[a] = values[k];
        if (a == REG_DUMA_LINK && values[k] == 0xA5)
            m_Registers[a] = 0;
    }
    // The verify-ready flag says a whole read-back packet has arrived.
    if (verifying && wroteReadBack && m_nReadBackWrittenCount == kReadBackSize)
        m_Registers[REG_PGM_STATUS] |= REG_PGMSTAT_VERIFYREADY;

    // The reply must start at the pending address and reach at least its end. Pending 0..63 is met
    // by start 0 with count 64 (0 + 64 >= 63 + 1), but not by count 32 or by start 1.
    if (m_bPendingRead && start == m_nPendingStart &&
        static_cast<uint32_t>(start) + count >= static_cast<uint32_t>(m_nPendingEnd) + 1)
        m_bPendingSatisfied = true;
}
