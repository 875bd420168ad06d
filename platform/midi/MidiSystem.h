#pragma once

// Our layer over the system MIDI service: it lists the input and output
// ports, opens an input that hands each complete message to a sink of ours,
// and opens an output to send on. Port names and identifiers are the
// system's bytes, unchecked: a user of them checks them before it shows or
// logs them.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tarn::midi
{

struct PortInfo
{
    std::string name;
    std::string identifier;
};

class MidiInput;

// Receives an input's messages on the backend's own thread.
class InputSink
{
public:
    virtual ~InputSink() = default;
    // One complete MIDI message (a SysEx message from 0xF0 to 0xF7).
    virtual void midiMessageReceived(const MidiInput& source, const uint8_t* bytes, size_t length) = 0;
};

class MidiInput
{
public:
    // Stops the input first.
    virtual ~MidiInput() = default;
    // Messages reach the sink from now on.
    virtual void start() = 0;
    // When this returns, the sink is not called again for this input and no
    // call of it is still running. The caller must not hold a lock that the
    // sink takes.
    virtual void stop() = 0;
};

class MidiOutput
{
public:
    virtual ~MidiOutput() = default;
    // Sends the bytes at once as one message; false when the port refuses them.
    virtual bool send(const uint8_t* bytes, size_t length) = 0;
};

class MidiSystem
{
public:
    virtual ~MidiSystem() = default;
    virtual std::vector<PortInfo> inputs() = 0;
    virtual std::vector<PortInfo> outputs() = 0;
    // nullptr when the port cannot be opened (it vanished, or the system refuses).
    virtual std::unique_ptr<MidiInput> openInput(const std::string& identifier, InputSink& sink) = 0;
    virtual std::unique_ptr<MidiOutput> openOutput(const std::string& identifier) = 0;
};

// The system's own MIDI service, on the framework's MIDI classes.
MidiSystem& systemMidi();

} // namespace tarn::midi
