#pragma once

// A simulated local ConMon server on loopback UDP, for the tests and the
// demo. It speaks the IPC protocol from byte offsets of its own (it shares
// no code with the library's client codec, so a layout fault on one side
// shows against the other).
//
// Driven by its owner's pump, on the owner's thread: service() reads and
// answers every datagram waiting on its socket; fd() lets the pump put the
// socket into its select() beside the client's. It starts no thread.
//
// Replies go from the bound socket to the client's source address, as a
// connected client accepts nothing else.

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace tarn::sim
{

class SimConMonServer
{
public:
    // How a connect request is answered.
    enum class ConnectMode
    {
        Normal, // status 1 with the connect response in the client's layout
        Error,  // the header alone with errorStatus and errorVersion
        Silent  // no answer
    };

    struct Received
    {
        std::vector<uint8_t> bytes;
        uint16_t version = 0;
        uint16_t length = 0;
        uint16_t seq = 0;
        uint16_t opcode = 0;
        uint16_t status = 0;
    };

    // Binds 127.0.0.1:port (0 = an ephemeral port).
    explicit SimConMonServer(uint16_t port = 0);
    ~SimConMonServer();
    SimConMonServer(const SimConMonServer&) = delete;
    SimConMonServer& operator=(const SimConMonServer&) = delete;

    bool isOpen() const { return socketFd >= 0; }
    int fd() const { return socketFd; }
    uint16_t port() const { return boundPort; }

    // Answers and identity.
    void setConnectMode(ConnectMode mode) { connectMode = mode; }
    // Error answers for the next connects, one per connect, before the mode.
    void queueConnectError(uint16_t status, uint16_t version) { connectErrors.push_back({ status, version }); }
    void setServerFlags(uint16_t flags) { serverFlags = flags; }
    void setDeviceName(const std::string& name) { deviceName = name; }
    void setDeviceText(const std::string& text) { deviceText = text; }
    void setInstance(const uint8_t deviceId[8], uint16_t processId);
    // Interface indexes listed in the connect response (at most a few).
    void setInterfaces(const std::vector<uint32_t>& indexes) { interfaces = indexes; }
    // Answer registers, subscribes and control messages (default on).
    void setAnswerRequests(bool on) { answerRequests = on; }
    // A status answered to every register/subscribe/control request.
    void setRequestStatus(uint16_t status) { requestStatus = status; }

    // Versions reply to a "Weftlabs" query (0x61 → 0x60, 0xC1 → 0xC0): a
    // 0x0511 event on status/remote with the target's name as source.
    struct Versions
    {
        uint16_t format = 0x070C;
        uint8_t major = 4, minor = 3;
        uint16_t patch = 0;
        uint32_t build = 6;
        uint8_t secondMajor = 1, secondMinor = 2;
        uint16_t secondPatch = 3;
        uint32_t secondBuild = 4;
        std::string model = "Selvedge-3";
        uint8_t deviceId[8] = { 0x00, 0x1d, 0xc1, 0xff, 0xfe, 0x01, 0x02, 0x03 };
        uint16_t processId = 7;
    };
    void setVersions(const Versions& v) { versions = v; }

    // Reads and answers everything waiting; the number of datagrams read.
    int service();
    // What it received, in order.
    const std::vector<Received>& received() const { return log; }
    void clearReceived() { log.clear(); }
    std::vector<Received> receivedWithOpcode(uint16_t opcode) const;
    bool hasClient() const { return clientKnown; }

    // Sends to the last client (false before one spoke, or when the send failed).
    bool sendRaw(const std::vector<uint8_t>& bytes);
    // The version events and responses are written in (the client's, by default).
    uint16_t clientVersion() const { return lastVersion; }

    // Event builders in the client's version.
    std::vector<uint8_t> interfacesEvent(const std::vector<uint32_t>& indexes) const;
    std::vector<uint8_t> nameEvent(const std::string& name) const;
    std::vector<uint8_t> textEvent(const std::string& text) const;
    struct Subscription
    {
        std::string name;
        uint16_t channelType = 2;
        uint16_t status = 0;
        bool withInstance = false;
        uint8_t deviceId[8] = {};
        uint16_t processId = 0;
    };
    std::vector<uint8_t> subscriptionList(uint16_t opcode, uint16_t status, uint16_t seq, uint16_t kind,
                                          const std::vector<Subscription>& entries) const;
    // A 0x0510 (no source) or 0x0511 monitoring event carrying head + body.
    std::vector<uint8_t> monitoringEvent(bool withSource, uint16_t channelType, uint16_t selector, uint16_t flags,
                                         const std::string& source, const uint8_t deviceId[8], uint16_t processId,
                                         const std::vector<uint8_t>& body, const uint8_t vendor[8]) const;
    std::vector<uint8_t> versionsBody(uint16_t type, const Versions& v) const;
    std::vector<uint8_t> headerOnly(uint16_t version, uint16_t seq, uint16_t opcode, uint16_t status) const;

private:
    void answer(const Received& r);
    std::vector<uint8_t> connectResponse(uint16_t version, uint16_t seq) const;

    int socketFd = -1;
    uint16_t boundPort = 0;
    bool clientKnown = false;
    uint8_t clientAddress[16] = {}; // sockaddr_in of the last client
    uint16_t lastVersion = 0x1503;

    ConnectMode connectMode = ConnectMode::Normal;
    struct ConnectError
    {
        uint16_t status;
        uint16_t version;
    };
    std::deque<ConnectError> connectErrors;
    uint16_t serverFlags = 1;
    std::string deviceName = "QuorvaneHost";
    std::string deviceText = "simulated ConMon server";
    uint8_t instanceId[8] = { 0x00, 0x1d, 0xc1, 0x00, 0x00, 0x00, 0x00, 0x01 };
    uint16_t instanceProcess = 1;
    std::vector<uint32_t> interfaces { 1 };
    bool answerRequests = true;
    uint16_t requestStatus = 1;
    Versions versions;
    std::vector<Received> log;
};

} // namespace tarn::sim
