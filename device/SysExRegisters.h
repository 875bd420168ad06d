#pragma once

#include "base/Clock.h"
#include "device/ByteFifo.h"
#include "device/DeviceRegisters.h"
#include "device/MidiInterface.h"

#include <cstdint>

// The host side of the SysEx register protocol for one device on one
// connection of a CMidiInterface transport: requests, the receive path
// (drain, cut, parse, store) and the cached register image. CMidiDevice adds
// opening, the periodic poll and the closing commands.
//
// One thread at a time uses an object (the scan or timer on the message
// thread, or the programming worker); only its FIFO has a lock. Its waits
// and time stamps read the clock it was made with.
class CSysExRegisters
{
public:
    static constexpr uint32_t kImageSize = 8192;
    static constexpr uint32_t kReadBackSize = 128;
    static constexpr uint32_t kFifoSize = 8192;
    static constexpr uint32_t kMessageBufferSize = 4096;
    static constexpr uint32_t kServiceChunk = 4095;
    static constexpr uint32_t kWaitTimeoutMs = 501;
    static constexpr uint32_t kSilenceMs = 3001;
    // What one ProcessInput drains at most: a device or driver that never
    // stops delivering bytes cannot hold the caller, and the rest waits for
    // the next pass.
    static constexpr uint32_t kServiceBudgetBytes = 2 * kFifoSize;
    static constexpr int kServiceBudgetCalls = 256;
    // The pause between two polls of a wait, so that a silent device costs
    // no core while it is waited for.
    static constexpr uint32_t kPollIntervalMs = 1;
    static constexpr int kReadAttempts = 6;

    explicit CSysExRegisters(tarn::Clock& clock);
    // On the process's clock, as installed when the object is made.
    CSysExRegisters();
    virtual ~CSysExRegisters();
    CSysExRegisters(const CSysExRegisters&) = delete;
    CSysExRegisters& operator=(const CSysExRegisters&) = delete;

    // The periodic step of the link state; parsed tells whether this pass
    // parsed a message. Called only by ProcessInput; false clears assembling.
    virtual bool Poll(bool parsed) = 0;

    // Sends one read request for start..end; false without a transport, on a
    // closed connection, for a range the request forms cannot carry, or when
    // the transport's Write fails.
    bool RequestRegisters(uint16_t start, uint16_t end);
    // Requests and waits until a reply for start..end, stored after the
    // request, is in the image: up to 6 requests, no retry after a time-out.
    bool ReadRegisters(uint16_t start, uint16_t end, std::stop_token stop = {});
    // Services the connection every millisecond until a new reply head
    // arrives or 501 ms pass; true at once in link states 2 and 3. Once
    // stop is asked for (the scan at quit) it gives up without a reply.
    bool WaitForResponse(std::stop_token stop = {});
    // Services the connection once: drain (within the budget), cut, parse,
    // silence rule, Poll.
    void ProcessInput();
    // The receive path for one cut message.
    void ParseMessage(const uint8_t* bytes, uint32_t length);
    void StoreRegisters(uint16_t start, uint32_t count, const uint8_t* values);
    // Link state 5 and the abort command.
    void AbortProgramming();

    // Sends a register write when the connection is open (the image is the caller's).
    bool SendRegisterWrite(uint8_t address, uint8_t value);
    // Sends a fixed command when the connection is open.
    bool SendFixedCommand(uint8_t code);
    // Sends any message when the connection is open.
    bool SendMessage(const uint8_t* bytes, uint32_t length);

    CMidiInterface* GetTransport() const { return m_pTransport; }
    uint16_t GetConnectionIndex() const { return m_nConnection; }
    bool IsConnectionOpen() const;

    uint8_t GetLinkState() const { return m_nLinkState; }
    // Sets the link state and stamps the last activity.
    void SetLinkState(uint8_t state);
    uint32_t GetLastActivity() const { return m_nLastActivity; }
    uint32_t GetLastRequestTime() const { return m_nLastRequestTime; }
    bool IsExtendedAddressing() const { return m_bExtendedAddressing; }
    bool IsExtendedRefresh() const { return m_bExtendedRefresh; }
    bool IsBusy() const { return m_bBusy; }
    bool IsAssembling() const { return m_bAssembling; }

    // Register 1, or 96 for a Cantor(k) that reports 38 or 39 with register 6 = 96.
    uint8_t GetEffectiveFamily() const;
    // Register 1 is 38 or 39 and register 6 is not 96.
    bool IsTrueCantor() const;

    tarn::Clock& GetClock() const { return m_Clock; }

    uint32_t GetReplyCounter() const { return m_nReplyCounter; }
    uint16_t GetLastReplyStart() const { return m_nLastReplyStart; }

    // The verify read-back buffer: replies in link state 3 for addresses from
    // the verify base to base + 127. Clear it before each verify request:
    // register 9 bit 3 is set once all 128 places were written since.
    const uint8_t* GetReadBack() const { return m_ReadBack; }
    void ClearReadBack();

    // The register image (register n at index n), read and written directly
    // by the scan, the timer and the programming worker.
    uint8_t m_Registers[kImageSize] = {};
    // Start of the verify read-back; the worker sets 128 before verifying.
    uint16_t m_nVerifyBase = 0;

protected:
    // Attaches to or detaches from a connection (CMidiDevice::Open and the destructor).
    void Attach(CMidiInterface* transport, uint16_t index);
    void Detach();
    void SetExtendedAddressing(bool on) { m_bExtendedAddressing = on; }
    void SetExtendedRefresh(bool on) { m_bExtendedRefresh = on; }
    void StampActivity();

    unsigned m_nRefreshStep = 0;

private:
    // Cuts every complete message out of the FIFO and parses it; true when one was parsed.
    bool CutMessages();
    void DropPartialMessage();

    tarn::Clock& m_Clock;
    CMidiInterface* m_pTransport = nullptr;
    uint16_t m_nConnection = 0;
    bool m_bExtendedAddressing = false;
    uint8_t m_nLinkState = LINK_IDLE;
    uint32_t m_nLastActivity = 0;
    uint8_t m_ReadBack[kReadBackSize] = {};
    bool m_ReadBackWritten[kReadBackSize] = {};
    uint32_t m_nReadBackWrittenCount = 0;
    CByteFifo m_Fifo{kFifoSize};
    bool m_bAssembling = false;
    uint32_t m_nCutScanned = 0; // held bytes already searched for F0 and F7 (after the leading F0)
    uint8_t m_Message[kMessageBufferSize] = {};
    uint8_t m_Values[kMessageBufferSize] = {};
    uint32_t m_nReplyCounter = 0;
    uint16_t m_nLastReplyStart = 0;
    uint32_t m_nLastRequestTime = 0;
    bool m_bBusy = false;
    bool m_bExtendedRefresh = false;
    // The read ReadRegisters waits for, and whether a stored reply covered it.
    bool m_bPendingRead = false;
    bool m_bPendingSatisfied = false;
    uint16_t m_nPendingStart = 0;
    uint16_t m_nPendingEnd = 0;
};
