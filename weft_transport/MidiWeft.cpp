#include "weft_transport/MidiWeft.h"

#include "base/Clock.h"
#include "base/Log.h"
#include "ui/Prompt.h"
#include "base/Text.h"

#include "weft/aud_error.h"
#include "weft/aud_sockaddr.h"
#include "weft/aud_time.h"
#include "weft/aud_util.h"

#include <juce_events/juce_events.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <set>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{

// Passes of the library per WeftService call, and datagrams per Service
// call: a descriptor that stays readable or a flood must not hold the caller.
constexpr int kMaxPumpPasses = 32;
constexpr int kMaxDatagramsPerService = 64;

std::atomic<bool>& emptySearchLogged()
{
    static std::atomic<bool> flag { false };
    return flag;
}

// Devices already warned of in this process, by name and instance id: the
// scan rebuilds the transport every 15 s while nothing is listed.
std::mutex& warnedLock()
{
    static std::mutex m;
    return m;
}
std::set<std::string>& warnedDevices()
{
    static std::set<std::string> devices;
    return devices;
}

juce::String errorLine(const char* what, aud_error_t code)
{
    return juce::String(what) + juce::String(code) + " " + aud_error_name(code);
}

// Network text into a log line.
juce::String safe(const char* text, size_t max)
{
    return tarn::printableBytes(std::string_view(text, strnlen(text, max)));
}

void copyTerminated(char* dst, size_t size, const char* src)
{
    if (src == nullptr)
    {
        dst[0] = '\0';
        return;
    }
    const size_t n = strnlen(src, size - 1);
    std::memcpy(dst, src, n);
    dst[n] = '\0';
}

bool idIsZero(const uint8_t id[8])
{
    for (int i = 0; i < 8; ++i)
        if (id[i] != 0)
            return false;
    return true;
}

int openUdpSocket()
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (fd < 0)
        return -1;
    const int flags = fcntl(fd, F_GETFL);
    fcntl(fd, F_SETFL, (flags < 0 ? 0 : flags) | O_NONBLOCK);
    return fd;
}

juce::String dotted(uint32_t netAddress)
{
    const auto* b = reinterpret_cast<const uint8_t*>(&netAddress);
    return tarn::format("%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
}

void defaultPostWarning(const juce::String& title, const juce::String& text)
{
    juce::MessageManager::callAsync(
        [title, text] { tarn::prompter().showMessage(tarn::Prompter::Icon::warning, title, text); });
}

void nothingResponse(conmon_client*, conmon_client_request_id_t, aud_error_t) {}
void nothingClient(conmon_client*) {}

} // namespace

// The application lets one thread at a time drive the transport: the
// message thread, or the programming worker during a job.
class CMidiWeft::InUse
{
public:
    explicit InUse(std::atomic<int>& d) : drivers(d)
    {
        [[maybe_unused]] const int before = drivers.fetch_add(1);
        jassert(before == 0);
    }
    ~InUse() { drivers.fetch_sub(1); }

private:
    std::atomic<int>& drivers;
};

const char* const CMidiWeft::kWarningText =
    "Tarn DI-RUZEZ FPGA Firmware 1.2 and Selvedge-3 Weft Firmware 4.3.0.6 should not be used together.\n\n"
    "Please downgrade the Selvedge-3 Weft Firmware to 4.2.7.7 before proceeding.\n\n"
    "Once the DI-RUZEZ FPGA Firmware is updated to 1.3, then update the Selvedge-3 to Firmware 4.3.0.6.";

CMidiWeft::CMidiWeft() : CMidiWeft(Options {}) {}

CMidiWeft::CMidiWeft(Options options) : m_Options(std::move(options))
{
    std::memcpy(m_VendorId.data, "Tarn\0\0\0\0", 8);
    if (!m_Options.postWarning)
        m_Options.postWarning = defaultPostWarning;
    aud_fdsets_clear(&m_FdSets);
}

CMidiWeft::~CMidiWeft() { Teardown(); }

void CMidiWeft::ResetProcessWideStateForTests()
{
    emptySearchLogged() = false;
    std::lock_guard<std::mutex> lock(warnedLock());
    warnedDevices().clear();
}

// ---- The contract ------------------------------------------------------

void CMidiWeft::SetDeviceName(const char* name) { (void)name; }

void CMidiWeft::AddExcludedDeviceName(const char* name)
{
    if (m_nExcludedCount >= 16 || name == nullptr)
        return;
    copyTerminated(m_ExcludedNames[m_nExcludedCount], sizeof(m_ExcludedNames[0]), name);
    ++m_nExcludedCount;
}

uint16_t CMidiWeft::GetNumberOfConnections()
{
    const InUse inUse(m_nDrivers);
    if (m_nRecordCount != 0)
        return m_nRecordCount;
    return Search();
}

bool CMidiWeft::GetConnectionName(uint16_t index, char* buffer, uint32_t bufferLength)
{
    if (index >= m_nRecordCount || buffer == nullptr || bufferLength == 0)
        return false;
    copyTerminated(buffer, bufferLength, "Weft");
    return true;
}

int CMidiWeft::GetInterfaceType() { return INTERFACE_TYPE_WEFT; }

bool CMidiWeft::SelectAlternatePort(uint16_t index, bool alternate)
{
    if (index >= m_nRecordCount)
        return false;
    std::lock_guard<std::mutex> lock(m_RecordLock);
    m_Records[index].rec.alternatePort = alternate;
    return true;
}

bool CMidiWeft::IsOpen(uint16_t index) { return index < m_nRecordCount && m_Records[index].fifo != nullptr; }

bool CMidiWeft::Start(uint16_t index)
{
    if (index >= m_nRecordCount)
        return false;
    m_Records[index].fifo = std::make_unique<CByteFifo>(static_cast<uint32_t>(kFifoSize));
    return true;
}

bool CMidiWeft::Stop(uint16_t index)
{
    if (index >= m_nRecordCount)
        return false;
    m_Records[index].fifo.reset();
    return true;
}

void CMidiWeft::SetOpenFailed(uint16_t index, bool failed)
{
    if (index >= m_nRecordCount)
        return;
    std::lock_guard<std::mutex> lock(m_RecordLock);
    m_Records[index].rec.openFailed = failed;
}

bool CMidiWeft::GetRecord(uint16_t index, WeftDeviceRecord& out)
{
    if (index >= m_nRecordCount)
        return false;
    std::lock_guard<std::mutex> lock(m_RecordLock);
    out = m_Records[index].rec;
    return true;
}

bool CMidiWeft::SetCardInfo(uint16_t index, uint8_t cardCode, uint8_t pcbRevision, uint8_t fpgaHigh, uint8_t fpgaLow,
                            uint8_t moduleFlags)
{
    if (index >= m_nRecordCount)
        return false;
    std::lock_guard<std::mutex> lock(m_RecordLock);
    WeftDeviceRecord& r = m_Records[index].rec;
    r.cardCode = cardCode;
    r.cardPcbRevision = pcbRevision;
    r.fpgaHigh = fpgaHigh;
    r.fpgaLow = fpgaLow;
    r.moduleFlags = moduleFlags;
    return true;
}

void CMidiWeft::SetRecordsForTest(const WeftDeviceRecord* records, uint16_t count)
{
    if (count > kMaxRecords)
        count = kMaxRecords;
    std::lock_guard<std::mutex> lock(m_RecordLock);
    for (uint16_t i = 0; i < kMaxRecords; ++i)
    {
        m_Records[i].rec = i < count ? records[i] : WeftDeviceRecord {};
        m_Records[i].fifo.reset();
        m_Records[i].noAddressLogged = false;
    }
    m_nRecordCount = count;
}

// ---- The search --------------------------------------------------------

void CMidiWeft::Pump(uint32_t ms, const std::function<bool()>& done)
{
    aud_time_t start {};
    aud_time_now(&start);
    const int64_t startMs = aud_time_to_ms(&start);
    for (;;)
    {
        aud_time_t now {};
        aud_time_now(&now);
        const int64_t left = static_cast<int64_t>(ms) - (aud_time_to_ms(&now) - startMs);
        if (left <= 0 || tarn::stopRequested())
            return;
        WeftService(left * 1000);
        if (m_Options.onSearchPump)
            m_Options.onSearchPump();
        if (done && done())
            return;
    }
}

uint16_t CMidiWeft::Search()
{
    if (!emptySearchLogged())
        tarn::log("CMidiWeft::GetNumberOfConnections");
    // What an earlier empty search left.
    Teardown();

    {
        std::lock_guard<std::mutex> lock(m_RecordLock);
        for (Slot& s : m_Records)
        {
            s.rec = WeftDeviceRecord {};
            s.fifo.reset();
            s.noAddressLogged = false;
        }
    }
    aud_fdsets_clear(&m_FdSets);
    std::memset(m_Found, 0, sizeof(m_Found));
    m_nFoundCount = 0;
    std::memset(m_ReceiveBuffer, 0, sizeof(m_ReceiveBuffer));
    m_bSubscribed = false;
    m_bMonitoringRegistered = false;
    m_SubscriptionRequest = nullptr;

    aud_error_t e = wapi_new(&m_pWapi);
    if (e != AUD_SUCCESS)
    {
        tarn::log(errorLine("Error wapi_new ", e));
        m_pWapi = nullptr;
        return FailSearch();
    }
    m_pLoop = wapi_get_external_loop(m_pWapi);
    aud_env_t* env = wapi_get_env(m_pWapi);

    e = db_browse_new(env, DB_BROWSE_TYPE_MEDIA_DEVICE | DB_BROWSE_TYPE_CONMON_DEVICE, &m_pBrowse);
    if (e != AUD_SUCCESS)
    {
        tarn::log(errorLine("Error db_browse_new ", e));
        m_pBrowse = nullptr;
        return FailSearch();
    }
    e = db_browse_set_max_sockets(m_pBrowse, 20);
    if (e != AUD_SUCCESS)
        tarn::log(errorLine("Error db_browse_set_max_sockets ", e));
    db_browse_set_context(m_pBrowse, this);
    db_browse_set_changed_callback(m_pBrowse, &CMidiWeft::BrowseChanged);
    db_browse_set_vendor_id_filter(m_pBrowse, &m_VendorId);

    e = dr_devices_new_wapi(m_pWapi, &m_pDevices);
    if (e != AUD_SUCCESS)
    {
        // Without routing devices no address can be learnt, and a device
        // without one is of no use: the search ends here.
        tarn::log(errorLine("Error dr_devices_new_wapi ", e));
        m_pDevices = nullptr;
        return FailSearch();
    }
    dr_devices_set_context(m_pDevices, this);

    db_browse_config_t config;
    db_browse_config_init(&config);
    e = db_browse_start_config(m_pBrowse, &config);
    if (e != AUD_SUCCESS)
        tarn::log(errorLine("Error db_browse_start_config ", e));

    Pump(m_Options.browseMs);

    // A stable exchange sort by byte comparison of the names.
    for (int pass = 0; pass < m_nFoundCount; ++pass)
        for (int j = 0; j + 1 < m_nFoundCount; ++j)
            if (std::strcmp(m_Found[j].name, m_Found[j + 1].name) > 0)
                std::swap(m_Found[j], m_Found[j + 1]);

    uint16_t count = 0;
    {
        std::lock_guard<std::mutex> lock(m_RecordLock);
        for (int f = 0; f < m_nFoundCount && count < kMaxRecords; ++f)
        {
            const Found& found = m_Found[f];
            if (!aud_id64_equal(&found.vendor, &m_VendorId))
                continue;
            bool skip = false;
            for (int x = 0; x < m_nExcludedCount && !skip; ++x)
                skip = std::strcmp(found.name, m_ExcludedNames[x]) == 0;
            for (uint16_t r = 0; r < count && !skip; ++r)
                skip = aud_string_equal_nocase(found.name, m_Records[r].rec.name) != 0;
            if (skip)
                continue;
            WeftDeviceRecord& rec = m_Records[count].rec;
            rec = WeftDeviceRecord {};
            rec.versionQueryPending = true;
            copyTerminated(rec.name, sizeof(rec.name), found.name);
            copyTerminated(rec.targetName, sizeof(rec.targetName), found.target);
            std::memcpy(rec.instanceDeviceId, found.instance.device_id.data, 8);
            rec.instanceProcessId = found.instance.process_id;
            ++count;
        }
    }
    m_nRecordCount = count;

    if (count == 0)
    {
        if (!emptySearchLogged())
            tarn::log("CMidiWeft::GetNumberOfConnections: No Connections Found!");
        emptySearchLogged() = true;
        // The library objects stay until the teardown, as after a search
        // that found devices.
        return 0;
    }

    for (uint16_t i = 0; i < count; ++i)
    {
        m_nCurrentRecord = i;
        dr_device_config_t* deviceConfig = dr_device_config_new(m_Records[i].rec.name);
        dr_device_t* device = nullptr;
        if (deviceConfig != nullptr && dr_device_open_with_config(m_pDevices, deviceConfig, &device) == AUD_SUCCESS &&
            device != nullptr)
        {
            dr_device_set_context(device, this);
            dr_device_set_changed_callback(device, &CMidiWeft::RoutingChanged);
            bool once = false;
            Pump(m_Options.deviceMs, [this, i, &once] {
                once = true;
                std::lock_guard<std::mutex> lock(m_RecordLock);
                return m_Records[i].rec.addressesResolved;
            });
            if (!once)
                WeftService(0);
            dr_device_close(device);
        }
        dr_device_config_delete(deviceConfig);
    }

    conmon_client_config_t* clientConfig = conmon_client_config_new("Quorvane");
    if (clientConfig == nullptr)
    {
        tarn::log("Error creating client config: NO_MEMORY");
        return FailSearch();
    }
    aud_sockaddr_init_text(&clientConfig->server_address, AUD_AF_INET, m_Options.conmonAddress.c_str(),
                           m_Options.conmonPort);
    e = conmon_client_new_wapi(m_pWapi, clientConfig, &m_pClient);
    conmon_client_config_delete(clientConfig);
    if (e != AUD_SUCCESS || m_pClient == nullptr)
    {
        m_pClient = nullptr;
        return FailSearch();
    }
    conmon_client_set_context(m_pClient, this);
    conmon_client_set_connection_state_callback(m_pClient, nothingClient);
    conmon_client_set_interfaces_changed_callback(m_pClient, nothingClient);
    conmon_client_set_name_changed_callback(m_pClient, nothingClient);
    conmon_client_set_event_callback(m_pClient, &CMidiWeft::ConmonEvent);
    if (conmon_client_connect(m_pClient, nothingResponse, nullptr) != AUD_SUCCESS)
        return FailSearch();

    Pump(m_Options.conmonMs);
    if (conmon_client_is_remote_ready(m_pClient))
        SubscribeAndRegister();

    m_nSendSocket = openUdpSocket();
    if (m_nSendSocket < 0)
    {
        tarn::log("m_nSendSocket socket failed " + juce::String(errno));
        return FailSearch();
    }
    m_nListenSocket = openUdpSocket();
    if (m_nListenSocket < 0)
    {
        tarn::log("m_nListenSocket socket failed " + juce::String(errno));
        return FailSearch();
    }
    sockaddr_in any {};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    any.sin_port = htons(m_Options.listenPort);
    if (::bind(m_nListenSocket, reinterpret_cast<sockaddr*>(&any), sizeof(any)) != 0)
    {
        tarn::log("bind failed " + juce::String(errno));
        return FailSearch();
    }
    return m_nRecordCount;
}

uint16_t CMidiWeft::FailSearch()
{
    Teardown();
    return 0;
}

void CMidiWeft::Teardown()
{
    if (m_nSendSocket >= 0)
        ::close(m_nSendSocket);
    m_nSendSocket = -1;
    if (m_nListenSocket >= 0)
        ::close(m_nListenSocket);
    m_nListenSocket = -1;
    for (Slot& s : m_Records)
        s.fifo.reset();
    if (m_pClient != nullptr)
        conmon_client_delete(m_pClient);
    m_pClient = nullptr;
    if (m_pDevices != nullptr)
        dr_devices_delete(m_pDevices);
    m_pDevices = nullptr;
    if (m_pBrowse != nullptr)
        db_browse_delete(m_pBrowse);
    m_pBrowse = nullptr;
    if (m_pWapi != nullptr)
        wapi_delete(m_pWapi);
    m_pWapi = nullptr;
    m_pLoop = nullptr;
    m_nRecordCount = 0;
}

// ---- Library callbacks --------------------------------------------------

void CMidiWeft::BrowseChanged(db_browse_t* browse, const db_browse_change_t* change, int value)
{
    // Changes count too: a device whose media service resolves first is
    // added without its vendor and instance id, which come with a change.
    if (change == nullptr || change->kind != DB_BROWSE_CHANGE_KIND_DEVICE || change->device == nullptr ||
        (value != DB_BROWSE_CHANGE_ADDED && value != DB_BROWSE_CHANGE_CHANGED))
        return;
    auto* self = static_cast<CMidiWeft*>(db_browse_get_context(browse));
    if (self == nullptr)
        return;
    const db_browse_device_t* d = change->device;
    self->OnFound(db_browse_device_get_name(d), db_browse_device_get_target_name(d), db_browse_device_get_vendor_id(d),
                  db_browse_device_get_instance_id(d));
}

void CMidiWeft::OnFound(const char* name, const char* target, const aud_id64_t* vendor,
                        const aud_instance_id_t* instance)
{
    if (name == nullptr)
        return;
    Found entry {};
    copyTerminated(entry.name, sizeof(entry.name), name);
    copyTerminated(entry.target, sizeof(entry.target), target);
    if (instance != nullptr)
        entry.instance = *instance;
    bool candidate = true;
    if (vendor != nullptr && !aud_id64_is_zero(vendor))
    {
        entry.vendor = *vendor;
        candidate = aud_id64_equal(vendor, &m_VendorId) != 0;
    }
    else if (std::strncmp(entry.target, "Tarn-DNT", 8) == 0)
        entry.vendor = m_VendorId;

    int at = -1;
    for (int i = 0; i < m_nFoundCount; ++i)
        if (std::strcmp(m_Found[i].name, entry.name) == 0)
            at = i;
    if (!candidate)
    {
        // Another maker's: it gives up its place.
        if (at >= 0)
        {
            for (int i = at; i + 1 < m_nFoundCount; ++i)
                m_Found[i] = m_Found[i + 1];
            --m_nFoundCount;
        }
        return;
    }
    if (at >= 0)
    {
        if (instance == nullptr)
            entry.instance = m_Found[at].instance;
        if (entry.target[0] == '\0')
            std::memcpy(entry.target, m_Found[at].target, sizeof(entry.target));
        m_Found[at] = entry;
    }
    else if (m_nFoundCount < kMaxFound)
        m_Found[m_nFoundCount++] = entry;
}

void CMidiWeft::RoutingChanged(dr_device_t* device, int kind, uint32_t flags)
{
    (void)kind;
    auto* self = static_cast<CMidiWeft*>(dr_device_get_context(device));
    if (self == nullptr || self->m_nCurrentRecord >= self->m_nRecordCount)
        return;
    const dr_device_state_t state = dr_device_get_state(device);
    // Both flags can come in one call.
    if ((flags & DR_DEVICE_CHANGE_FLAG_STATE) != 0)
    {
        juce::String line = juce::String("OnDeviceStateChanged to ") + dr_device_state_to_string(state);
        if (state == DR_DEVICE_STATE_ERROR)
        {
            char text[DR_ERROR_MESSAGE_SIZE] = {};
            const char* action = dr_device_get_error_action(device);
            line += juce::String("error = ") + safe(dr_error_message(dr_device_get_error_code(device), text),
                                                    sizeof(text)) +
                    "action = " + (action != nullptr ? safe(action, DR_DEVICE_ACTION_SIZE) : juce::String());
        }
        tarn::log(line);
    }
    if ((flags & DR_DEVICE_CHANGE_FLAG_ADDRESSES) != 0)
    {
        if (state != DR_DEVICE_STATE_RESOLVED)
        {
            tarn::log("DR_DEVICE_CHANGE_FLAG_ADDRESSES and dr_device_get_state " + juce::String(state) + " " +
                      dr_device_state_to_string(state));
            return;
        }
        unsigned count = 2;
        dr_device_address_t addresses[2] {};
        const aud_error_t e = dr_device_get_addresses(device, &count, addresses);
        if (e != AUD_SUCCESS)
        {
            tarn::log("dr_device_get_addresses failed! " + juce::String(e) + aud_error_name(e));
            return;
        }
        std::lock_guard<std::mutex> lock(self->m_RecordLock);
        WeftDeviceRecord& rec = self->m_Records[self->m_nCurrentRecord].rec;
        if (count >= 1 && addresses[0].ip != 0)
        {
            tarn::log("Device Primary IP Address [" + dotted(addresses[0].ip) + "]");
            rec.primaryAddress = addresses[0].ip;
            rec.addressesResolved = true;
        }
        if (count >= 2 && addresses[1].ip != 0)
        {
            tarn::log("Device Secondary IP Address [" + dotted(addresses[1].ip) + "]");
            rec.secondaryAddress = addresses[1].ip;
            rec.addressesResolved = true;
        }
    }
}

void CMidiWeft::ConmonEvent(const conmon_client_event_t* event)
{
    conmon_client* client = conmon_client_event_get_client(event);
    auto* self = static_cast<CMidiWeft*>(conmon_client_get_context(client));
    if (self == nullptr)
        return;
    if ((conmon_client_event_get_flags(event) & CONMON_CLIENT_EVENT_FLAG_REMOTE_READY) != 0 &&
        conmon_client_is_remote_ready(client))
        self->SubscribeAndRegister();
}

void CMidiWeft::SubscribeAndRegister()
{
    // Once per transport: the ready event arrives during the ConMon pump,
    // after which the search would ask again.
    if (m_bSubscribed || m_pClient == nullptr)
        return;
    m_bSubscribed = true;
    if (conmon_client_subscribe_global(m_pClient, &CMidiWeft::SubscribeResponse, &m_SubscriptionRequest,
                                       CONMON_CHANNEL_TYPE_STATUS) != AUD_SUCCESS)
        return;
    conmon_client_register_monitoring_messages(m_pClient, &CMidiWeft::RegisterResponse, nullptr,
                                               CONMON_CHANNEL_TYPE_STATUS, CONMON_CHANNEL_DIRECTION_REMOTE,
                                               &CMidiWeft::MonitoringMessage);
}

void CMidiWeft::SubscribeResponse(conmon_client* client, conmon_client_request_id_t id, aud_error_t result)
{
    (void)result;
    auto* self = static_cast<CMidiWeft*>(conmon_client_get_context(client));
    if (self != nullptr && id == self->m_SubscriptionRequest)
        self->m_SubscriptionRequest = nullptr;
}

void CMidiWeft::RegisterResponse(conmon_client* client, conmon_client_request_id_t id, aud_error_t result)
{
    (void)id;
    auto* self = static_cast<CMidiWeft*>(conmon_client_get_context(client));
    if (self != nullptr && result == AUD_SUCCESS)
        self->m_bMonitoringRegistered = true;
}

void CMidiWeft::MonitoringMessage(conmon_client* client, conmon_channel_type_t type, conmon_channel_direction_t selector,
                                  const conmon_message_head_t* head, const conmon_message_body_t* body)
{
    (void)type;
    (void)selector;
    auto* self = static_cast<CMidiWeft*>(conmon_client_get_context(client));
    if (self == nullptr || head == nullptr)
        return;
    aud_instance_id_t id {};
    conmon_message_get_instance_id(head, &id);
    const char* name = conmon_client_get_device_name_by_instance_id(client, &id);
    self->OnMonitoringMessage(head->bytes, reinterpret_cast<const uint8_t*>(body),
                              body != nullptr ? conmon_message_get_body_size(head) : 0,
                              name != nullptr ? name : "No-Device-Name");
}

// ---- Status messages -----------------------------------------------------

bool CMidiWeft::Matches(const Slot& s, const aud_instance_id_t& id, const char* deviceName) const
{
    // An all-zero id is no id: it would match every record without one.
    const bool byId = !idIsZero(id.device_id.data) && std::memcmp(s.rec.instanceDeviceId, id.device_id.data, 8) == 0 &&
                      s.rec.instanceProcessId == id.process_id;
    // Names compare exactly, as the device announced itself.
    const bool byName = deviceName != nullptr && s.rec.name[0] != '\0' &&
                        std::strncmp(s.rec.name, deviceName, sizeof(s.rec.name)) == 0;
    return byId || byName;
}

void CMidiWeft::OnMonitoringMessage(const uint8_t head[24], const uint8_t* body, uint16_t bodySize,
                                    const char* deviceName)
{
    if (head == nullptr)
        return;
    if (body == nullptr)
        bodySize = 0;
    if (bodySize > kMaxBody)
        bodySize = static_cast<uint16_t>(kMaxBody);
    const auto* hd = reinterpret_cast<const conmon_message_head_t*>(head);
    const auto* bd = reinterpret_cast<const conmon_message_body_t*>(body);
    aud_instance_id_t id {};
    conmon_message_get_instance_id(hd, &id);
    const aud_id64_t* vendor = conmon_message_get_vendor_id(hd);
    char name[32] = {};
    copyTerminated(name, sizeof(name), deviceName);

    // Versions come only from the module's own vendor.
    if (aud_id64_equal(vendor, &CONMON_VENDOR_ID_WEFTLABS))
    {
        const uint16_t type = conmon_vendor_body_get_type(bd, bodySize);
        if ((type == 0x60 && bodySize >= 48) || (type == 0xC0 && bodySize >= 48))
        {
            for (uint16_t i = 0; i < m_nRecordCount; ++i)
            {
                conmon_version_t version {};
                uint32_t build = 0;
                {
                    std::lock_guard<std::mutex> lock(m_RecordLock);
                    Slot& s = m_Records[i];
                    if (!Matches(s, id, name))
                        continue;
                    if (type == 0x60)
                    {
                        const aud_id64_t* versionsId = conmon_versions_body_get_id64(bd, bodySize);
                        if (versionsId != nullptr)
                            std::memcpy(s.rec.versionsId, versionsId->data, 8);
                        conmon_versions_body_get_firmware_version(bd, bodySize, &version, &build);
                        s.rec.weftMajor = version.major;
                        s.rec.weftMinor = version.minor;
                        s.rec.weftPatch = version.patch;
                        s.rec.weftBuild = build;
                        char model[CONMON_CLIENT_NAME_SIZE] = {};
                        if (conmon_versions_body_get_model(bd, bodySize, model) != nullptr)
                            copyTerminated(s.rec.model, sizeof(s.rec.model), model);
                    }
                    else
                    {
                        conmon_versions_body_get_secondary_version(bd, bodySize, &version, &build);
                        s.rec.secondMajor = version.major;
                        s.rec.secondMinor = version.minor;
                        s.rec.secondPatch = version.patch;
                        s.rec.secondBuild = build;
                    }
                }
                if (type == 0x60)
                {
                    tarn::log(tarn::format("Weft Firmware Version: %u.%u.%u.%u", version.major, version.minor,
                                           version.patch, build));
                    CheckFirmwareCompatibility(i);
                    WeftDeviceRecord copy;
                    GetRecord(i, copy);
                    tarn::log("Weft Model: " + safe(copy.model, sizeof(copy.model)));
                }
                else
                {
                    CheckFirmwareCompatibility(i);
                    tarn::log(tarn::format("TarnSPI Version %u.%u.%u.%u", version.major, version.minor,
                                           version.patch, build));
                }
            }
        }
    }

    if (!aud_id64_equal(vendor, &m_VendorId) || bodySize < 1)
        return;
    for (uint16_t i = 0; i < m_nRecordCount; ++i)
    {
        Slot& s = m_Records[i];
        {
            std::lock_guard<std::mutex> lock(m_RecordLock);
            if (!Matches(s, id, name))
                continue;
            switch (body[0])
            {
            case 4:
                if (bodySize >= 33)
                    copyTerminated(s.rec.deviceText, sizeof(s.rec.deviceText), reinterpret_cast<const char*>(body + 1));
                return;
            case 5:
                if (bodySize >= 6)
                {
                    std::memcpy(&s.rec.deviceValue, body + 1, 4);
                    s.rec.deviceValueByte = body[5];
                    s.rec.deviceValuesReceived = true;
                }
                return;
            case 1:
                break;
            default:
                return;
            }
        }
        // Kind 1: register reply bytes, the same path as a datagram.
        if (s.fifo != nullptr && bodySize > 1)
            s.fifo->Put(body + 1, bodySize - 1u);
        return;
    }
}

bool CMidiWeft::CheckFirmwareCompatibility(uint16_t index)
{
    if (index >= m_nRecordCount)
        return true;
    std::string key;
    uint8_t fpgaHigh, fpgaLow, major, minor;
    uint16_t patch;
    uint32_t build;
    {
        std::lock_guard<std::mutex> lock(m_RecordLock);
        WeftDeviceRecord& r = m_Records[index].rec;
        if (r.fpgaHigh == 0 || r.weftMajor == 0 || r.compatibilityJudged)
            return true;
        r.compatibilityJudged = true;
        if (std::strncmp(r.model, "Selvedge-3", 10) != 0)
            return true;
        fpgaHigh = r.fpgaHigh;
        fpgaLow = r.fpgaLow;
        major = r.weftMajor;
        minor = r.weftMinor;
        patch = r.weftPatch;
        build = r.weftBuild;
        key.assign(r.name, strnlen(r.name, sizeof(r.name)));
        key.push_back('\0');
        key.append(reinterpret_cast<const char*>(r.instanceDeviceId), 8);
        key.append(reinterpret_cast<const char*>(&r.instanceProcessId), 2);
    }
    tarn::log(tarn::format("DI-RUZEZ FPGA Version %u.%u   Weft Firmware Version: %u.%u.%u.%u", fpgaHigh, fpgaLow,
                           major, minor, patch, build));
    if (major == 4 && minor == 2 && patch == 7 && build == 7)
        return true;
    if (!(fpgaHigh == 1 && fpgaLow == 2 && major == 4 && minor == 3 && patch == 0 && build == 6))
        return true;
    {
        // Once per device and run: a later transport on the same device
        // (the scan rebuilds it) does not warn again.
        std::lock_guard<std::mutex> lock(warnedLock());
        if (!warnedDevices().insert(key).second)
            return true;
    }
    tarn::log(kWarningText);
    // Never a box here: this may run inside a library callback, on a worker.
    m_Options.postWarning("TarnFirmware", kWarningText);
    return false;
}

// ---- Datagrams ----------------------------------------------------------

void CMidiWeft::SendVersionQueries(uint16_t index)
{
    if (m_pClient == nullptr)
        return;
    const char* name = m_Records[index].rec.name;
    for (const uint16_t type : { uint16_t(0x61), uint16_t(0xC1) })
    {
        uint8_t body[8];
        conmon_vendor_body_init_query(body, type, 1000000);
        conmon_client_send_control_message(m_pClient, nullptr, nullptr, name, 0xFFFF, &CONMON_VENDOR_ID_WEFTLABS, body,
                                           conmon_vendor_body_get_query_size(), 2, 0);
    }
}

bool CMidiWeft::Write(uint16_t index, const uint8_t* bytes, uint32_t length)
{
    const InUse inUse(m_nDrivers);
    if (index >= m_nRecordCount)
        return false;
    bool pending;
    uint32_t address;
    bool alternate;
    {
        std::lock_guard<std::mutex> lock(m_RecordLock);
        WeftDeviceRecord& r = m_Records[index].rec;
        pending = r.versionQueryPending;
        r.versionQueryPending = false;
        address = r.primaryAddress;
        alternate = r.alternatePort;
    }
    if (pending)
        SendVersionQueries(index);
    if (m_nSendSocket < 0)
        return false;
    if (length == 0)
        return true;
    if (bytes == nullptr)
        return false;
    if (address == 0)
    {
        // A datagram to 0.0.0.0 would reach whatever listens on this host.
        if (!m_Records[index].noAddressLogged)
            tarn::log("CMidiWeft::Write: no address for " + safe(m_Records[index].rec.name, 32));
        m_Records[index].noAddressLogged = true;
        return false;
    }
    sockaddr_in to {};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = address;
    to.sin_port = htons(alternate ? m_Options.alternatePort : m_Options.devicePort);
    if (::sendto(m_nSendSocket, bytes, length, 0, reinterpret_cast<sockaddr*>(&to), sizeof(to)) < 0)
    {
        tarn::log("CMidiWeft::Write sendto error: " + juce::String(errno));
        return false;
    }
    return true;
}

void CMidiWeft::Deliver(uint32_t sourceAddress, const uint8_t* bytes, size_t length)
{
    for (uint16_t i = 0; i < m_nRecordCount; ++i)
    {
        Slot& s = m_Records[i];
        if (s.fifo == nullptr)
            continue;
        uint32_t primary, secondary;
        {
            std::lock_guard<std::mutex> lock(m_RecordLock);
            primary = s.rec.primaryAddress;
            secondary = s.rec.secondaryAddress;
        }
        if ((primary != 0 && primary == sourceAddress) || (secondary != 0 && secondary == sourceAddress))
            s.fifo->Put(bytes, static_cast<uint32_t>(length));
    }
}

void CMidiWeft::DrainListenSocket()
{
    if (m_nListenSocket < 0)
        return;
    for (int n = 0; n < kMaxDatagramsPerService; ++n)
    {
        fd_set set;
        FD_ZERO(&set);
        FD_SET(m_nListenSocket, &set);
        timeval tv { 0, 500 };
        if (::select(m_nListenSocket + 1, &set, nullptr, nullptr, &tv) <= 0)
            return;
        sockaddr_in from {};
        socklen_t fromLength = sizeof(from);
        // MSG_TRUNC gives the datagram's real size: one too long is dropped
        // whole, never cut.
        const ssize_t got = ::recvfrom(m_nListenSocket, m_ReceiveBuffer, sizeof(m_ReceiveBuffer), MSG_TRUNC,
                                       reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (got < 0)
        {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                continue;
            tarn::log("CMidiWeft::Service recvfrom error: " + juce::String(errno));
            return;
        }
        if (got == 0 || static_cast<size_t>(got) > kMaxDatagram || from.sin_family != AF_INET)
            continue;
        Deliver(from.sin_addr.s_addr, m_ReceiveBuffer, static_cast<size_t>(got));
    }
}

bool CMidiWeft::Service(uint16_t index, uint8_t* dest, uint32_t capacity, uint32_t* outLength)
{
    const InUse inUse(m_nDrivers);
    if (outLength != nullptr)
        *outLength = 0;
    DrainListenSocket();
    WeftService(500);
    if (index >= m_nRecordCount || m_Records[index].fifo == nullptr)
        return false;
    const uint32_t took = dest != nullptr ? m_Records[index].fifo->GetUpTo(dest, capacity) : 0;
    if (outLength != nullptr)
        *outLength = took;
    return true;
}

void CMidiWeft::WeftService(int64_t maxWaitUs)
{
    if (m_pLoop == nullptr)
        return;
    if (maxWaitUs < 0)
        maxWaitUs = 0;
    aud_time_t start {};
    aud_time_now(&start);
    const int64_t startUs = start.sec * 1000000 + start.usec;
    for (int pass = 0; pass < kMaxPumpPasses; ++pass)
    {
        aud_time_t timeout { 0, 500 };
        aud_fdsets_clear(&m_FdSets);
        if (aud_external_loop_fill_fdsets(m_pLoop, &m_FdSets, &timeout) != AUD_SUCCESS)
            return;
        int64_t waitUs = timeout.sec * 1000000 + timeout.usec;
        if (waitUs >= 1000000)
            waitUs = 500;
        // Never past the caller's bound, whatever the library's next timer.
        aud_time_t now {};
        aud_time_now(&now);
        const int64_t left = maxWaitUs - (now.sec * 1000000 + now.usec - startUs);
        if (pass > 0 && left <= 0)
            waitUs = 0;
        else if (waitUs > left)
            waitUs = left > 0 ? left : 0;
        timeval tv { static_cast<time_t>(waitUs / 1000000), static_cast<suseconds_t>(waitUs % 1000000) };
        if (m_FdSets.nfds > 0)
        {
            const int ready = ::select(m_FdSets.nfds, &m_FdSets.read, &m_FdSets.write, &m_FdSets.except, &tv);
            if (ready < 0)
            {
                const aud_error_t e = aud_error_from_errno(aud_errno_get());
                tarn::log(tarn::format("WeftService: Error processing sockets: %s (%d)", aud_error_name(e), e));
                return;
            }
            aud_external_loop_process_fdsets(m_pLoop, ready > 0 ? &m_FdSets : nullptr);
            if (ready == 0)
                return;
        }
        else
        {
            if (waitUs > 0)
                ::usleep(static_cast<useconds_t>(waitUs));
            aud_external_loop_process_fdsets(m_pLoop, nullptr);
            return;
        }
    }
}
