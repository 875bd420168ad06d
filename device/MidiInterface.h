#pragma once

#include <cstdint>
#include <stop_token>

// Transport kind codes (CMidiInterface::GetInterfaceType).
enum : int
{
    INTERFACE_TYPE_HAL = 1,  // CMidiHal: MIDI tunnelled through the audio driver
    INTERFACE_TYPE_PORT = 2, // CMidiPort: the system MIDI service
    INTERFACE_TYPE_WEFT = 3, // CMidiWeft: the Weft network
};

// A device transport: numbered connections, each a raw MIDI byte stream to
// and from one device. Every per-connection operation takes the connection
// index (0 to count - 1) first.
class CMidiInterface
{
public:
    // Stops the transport's connections and frees what it owns.
    virtual ~CMidiInterface() = default;

    virtual void SetDeviceName(const char* name) = 0;
    virtual void AddExcludedDeviceName(const char* name) = 0;
    // Finds the connections (where the transport searches, it searches now;
    // its waits end at their next pass once stop is asked for).
    virtual uint16_t GetNumberOfConnections(std::stop_token stop = {}) = 0;
    // Writes a NUL-terminated display name of at most bufferLength bytes.
    virtual bool GetConnectionName(uint16_t index, char* buffer, uint32_t bufferLength) = 0;
    virtual int GetInterfaceType() = 0;
    virtual bool SelectAlternatePort(uint16_t index, bool alternate) = 0;
    virtual bool IsOpen(uint16_t index) = 0;
    virtual bool Start(uint16_t index) = 0;
    virtual bool Stop(uint16_t index) = 0;
    virtual bool Write(uint16_t index, const uint8_t* bytes, uint32_t length) = 0;
    // Takes the bytes received so far, at most capacity of them.
    virtual bool Service(uint16_t index, uint8_t* dest, uint32_t capacity, uint32_t* outLength) = 0;

    // Told by CMidiDevice::Open whether the device on a connection answered;
    // only the Weft transport keeps it (in its device record).
    virtual void SetOpenFailed(uint16_t index, bool failed)
    {
        (void)index;
        (void)failed;
    }
};
