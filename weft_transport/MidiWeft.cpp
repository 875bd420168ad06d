/*
 * Implements the Weft MIDI transport. A search finds the maker's devices through the Weft library
 * and turns them into a fixed table of records. It then resolves each device's addresses, connects
 * ConMon for status messages and opens the datagram link. Afterwards, Write sends datagrams to a
 * record's address, and Service drains incoming datagrams into the fifos of started records and
 * pumps the library, whose status callbacks fill in version and maker fields. Record fields shared
 * with those callbacks are guarded by m_RecordLock, while fifo pointers and m_nRecordCount are
 * touched outside it; InUse asserts that a single thread drives searches, writes and service
 * calls.
 */
#include "weft_transport/MidiWeft.h"

#include "base/Log.h"
#include "base/Text.h"
#include "weft_transport/WeftDatagramLink.h"
#include "weft_transport/WeftFoundTable.h"
#include "weft_transport/WeftLibrary.h"
#include "weft_transport/WeftStatus.h"

#include "weft/aud_util.h"

#include <cassert>
#include <cstring>

using tarn::weft::copyTerminated;
using tarn::weft::StatusMessage;

namespace
{

// The maker's Weft vendor id: "Tarn" and four zero bytes.
const aud_id64_t kMakerVendor = { { 'T', 'a', 'r', 'n', 0, 0, 0, 0 } };

// Network text into a log line.
juce::String safe(const char* text, size_t max)
{
    // strnlen bounds the read to max bytes, so a network field with no terminator stops there
    // instead of running past its array.
    return tarn::printableBytes(std::string_view(text, strnlen(text, max)));
}

bool idIsZero(const uint8_t id[8])
{
    for (int i = 0; i < 8; ++i)
        if (id[i] != 0)
            return false;
    return true;
}

} // namespace

// The application lets one thread at a time drive the transport: a scan,
// or the programming worker during a job.
class CMidiWeft::InUse
{
public:
    // fetch_add returns the count before this driver entered, so a nonzero value means another
    // thread is inside. Without asserts, only the counter moves.
    explicit InUse(std::atomic<int>& d) : drivers(d)
    {
        [[maybe_unused]] const int before = drivers.fetch_add(1);
        assert(before == 0 && "two threads drive one Weft transport");
    }
    ~InUse() { drivers.fetch_sub(1); }

private:
    std::atomic<int>& drivers;
};

const char* const CMidiWeft::kWarningText = tarn::weft::kCompatibilityWarning;

CMidiWeft::CMidiWeft() : CMidiWeft(Options {}) {}

namespace
{

// Gives a transport built without shared run memory a private one, so m_Options.memory is never
// null afterwards.
CMidiWeft::Options withRunMemory(CMidiWeft::Options options)
{
    if (!options.memory)
        options.memory = std::make_shared<tarn::weft::WeftRunMemory>();
    return options;
}

} // namespace

// The library gets a raw pointer to libraryLines inside the run memory. m_Options holds that
// memory by shared_ptr, so the lines outlive this transport's use of them.
CMidiWeft::CMidiWeft(Options options)
    : m_Options(withRunMemory(std::move(options))),
      m_Library(std::make_unique<tarn::weft::WeftLibrary>(m_Options.onSearchPump, &m_Options.memory->libraryLines)),
      m_Link(std::make_unique<tarn::weft::WeftDatagramLink>()),
      m_Found(std::make_unique<tarn::weft::WeftFoundTable>(kMakerVendor))
{
}

CMidiWeft::~CMidiWeft() { Teardown(); }

// ---- The contract ------------------------------------------------------

void CMidiWeft::SetDeviceName(const char* name) { (void)name; }

// Keeps at most 16 names; later ones are dropped silently, and each name is truncated to its entry
// size.
void CMidiWeft::AddExcludedDeviceName(const char* name)
{
    if (m_nExcludedCount >= 16 || name == nullptr)
        return;
    copyTerminated(m_ExcludedNames[m_nExcludedCount], sizeof(m_ExcludedNames[0]), name);
    ++m_nExcludedCount;
}

// Once a search has found records, later calls return the cached count without searching. A search
// that found none leaves the count at zero, so the next call searches again.
uint16_t CMidiWeft::GetNumberOfConnections(std::stop_token stop)
{
    const InUse inUse(m_nDrivers);
    if (m_nRecordCount != 0)
        return m_nRecordCount;
    return Search(stop);
}

// Every record reports the same name, "Weft", whatever device it is.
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

// Replaces any fifo already there, which discards its unread bytes; Stop frees it, and IsOpen only
// tests whether one exists.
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

// The count is clamped to kMaxRecords. Slots past it are reset, and every fifo and no-address flag
// is cleared.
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

int CMidiWeft::listenSocketForTest() const { return m_Link->listenSocket(); }
int CMidiWeft::sendSocketForTest() const { return m_Link->sendSocket(); }
bool CMidiWeft::monitoringRegistered() const { return m_Library->monitoringRegistered(); }
struct wapi* CMidiWeft::wapiForTest() const { return m_Library->wapi(); }

// ---- The search --------------------------------------------------------

void CMidiWeft::ClearRecords()
{
    std::lock_guard<std::mutex> lock(m_RecordLock);
    for (Slot& s : m_Records)
    {
        s.rec = WeftDeviceRecord {};
        s.fifo.reset();
        s.noAddressLogged = false;
    }
}

uint16_t CMidiWeft::Search(std::stop_token stop)
{
    // The flag lives in the run memory, so after one empty search, later searches by any transport
    // of the run log neither the start line nor the empty result.
    std::atomic<bool>& emptySearchLogged = m_Options.memory->emptySearchLogged;
    if (!emptySearchLogged)
        tarn::log("CMidiWeft::GetNumberOfConnections");
    // What an earlier empty search left.
    Teardown();
    ClearRecords();
    m_Found->clear();

    // Each service the library discovers during start and pump is added to m_Found by this
    // callback.
    const auto started = m_Library->start(kMakerVendor, [this](const char* name, const char* target,
                                                               const aud_id64_t* vendor,
                                                               const aud_instance_id_t* instance) {
        m_Found->add(name, target, vendor, instance);
    });
    if (started == tarn::weft::WeftLibrary::Started::failed)
        return FailSearch();
    // A browse that did not start finds nothing: no second is spent on it.
    if (started == tarn::weft::WeftLibrary::Started::browsing)
        m_Library->pump(m_Options.browseMs, stop);

    m_nRecordCount = MakeRecords();
    if (m_nRecordCount == 0)
    {
        if (!emptySearchLogged)
            tarn::log("CMidiWeft::GetNumberOfConnections: No Connections Found!");
        emptySearchLogged = true;
        // The library objects stay until the teardown, as after a search
        // that found devices.
        return 0;
    }

    for (uint16_t i = 0; i < m_nRecordCount; ++i)
    {
        const auto store = [this, i](uint32_t primary, uint32_t secondary) {
            std::lock_guard<std::mutex> lock(m_RecordLock);
            WeftDeviceRecord& rec = m_Records[i].rec;
            if (primary != 0)
                rec.primaryAddress = primary;
            if (secondary != 0)
                rec.secondaryAddress = secondary;
            rec.addressesResolved = true;
        };
        // resolve receives both the store function and this test of whether the record already has
        // its addresses.
        const auto resolved = [this, i] {
            std::lock_guard<std::mutex> lock(m_RecordLock);
            return m_Records[i].rec.addressesResolved;
        };
        m_Library->resolve(m_Records[i].rec.name, m_Options.deviceMs, stop, store, resolved);
    }

    const auto status = [this](const uint8_t* head, const uint8_t* body, uint16_t bodySize, const char* name) {
        OnMonitoringMessage(head, body, bodySize, name);
    };
    // A ConMon or link failure tears everything down and reports zero even though records were
    // made; FailSearch also sets m_nRecordCount back to 0.
    if (!m_Library->connectConMon(m_Options.conmonAddress, m_Options.conmonPort, m_Options.conmonMs, stop, status))
        return FailSearch();
    if (!m_Link->open(m_Options.listenPort))
        return FailSearch();
    return m_nRecordCount;
}

// The found maker's devices become records, in name order: an excluded
// name (exact) and a name already taken (ignoring case) are skipped.
uint16_t CMidiWeft::MakeRecords()
{
    // Sorting first makes record order follow names. Of "Alpha" and "alpha", whichever sorts first
    // takes a record and the other is skipped.
    m_Found->sortByName();
    uint16_t count = 0;
    std::lock_guard<std::mutex> lock(m_RecordLock);
    for (int f = 0; f < m_Found->size() && count < kMaxRecords; ++f)
    {
        const tarn::weft::WeftFoundTable::Entry& found = (*m_Found)[f];
        if (!m_Found->isMakers(found))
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
        // Makes the first Write to this record send the version queries.
        rec.versionQueryPending = true;
        copyTerminated(rec.name, sizeof(rec.name), found.name);
        copyTerminated(rec.targetName, sizeof(rec.targetName), found.target);
        std::memcpy(rec.instanceDeviceId, found.instance.device_id.data, 8);
        rec.instanceProcessId = found.instance.process_id;
        ++count;
    }
    return count;
}

uint16_t CMidiWeft::FailSearch()
{
    Teardown();
    return 0;
}

// Closes the link, drops every fifo and tears down the library. Record contents stay until
// ClearRecords, but with the count at zero every index check fails.
void CMidiWeft::Teardown()
{
    m_Link->close();
    for (Slot& s : m_Records)
        s.fifo.reset();
    m_Library->teardown();
    m_nRecordCount = 0;
}

// ---- Status messages -----------------------------------------------------

bool CMidiWeft::Matches(const Slot& s, const uint8_t deviceId[8], uint16_t processId, const char* deviceName) const
{
    // An all-zero id is no id: it would match every record without one.
    const bool byId = !idIsZero(deviceId) && std::memcmp(s.rec.instanceDeviceId, deviceId, 8) == 0 &&
                      s.rec.instanceProcessId == processId;
    // Names compare exactly, as the device announced itself.
    const bool byName = deviceName != nullptr && s.rec.name[0] != '\0' &&
                        std::strncmp(s.rec.name, deviceName, sizeof(s.rec.name)) == 0;
    // Example: a message with an all-zero id but the name "Stage" matches only a record named
    // exactly "Stage".
    return byId || byName;
}

// A message can carry both versions and maker data, so each part is applied on its own.
void CMidiWeft::OnMonitoringMessage(const uint8_t head[24], const uint8_t* body, uint16_t bodySize,
                                    const char* deviceName)
{
    const StatusMessage m = tarn::weft::parseStatusMessage(head, body, bodySize, kMakerVendor);
    char name[32] = {};
    copyTerminated(name, sizeof(name), deviceName);
    if (m.versions != StatusMessage::Versions::none)
        ApplyVersions(m, name);
    if (m.maker != StatusMessage::Maker::none)
        ApplyMaker(m, name);
}

// Every record the reply names takes it.
void CMidiWeft::ApplyVersions(const StatusMessage& m, const char* name)
{
    // The first version set fills the Weft firmware fields and the model; the second fills the
    // second version fields.
    const bool first = m.versions == StatusMessage::Versions::first;
    for (uint16_t i = 0; i < m_nRecordCount; ++i)
    {
        {
            std::lock_guard<std::mutex> lock(m_RecordLock);
            WeftDeviceRecord& r = m_Records[i].rec;
            if (!Matches(m_Records[i], m.deviceId, m.processId, name))
                continue;
            if (first)
            {
                if (m.hasVersionsId)
                    std::memcpy(r.versionsId, m.versionsId, 8);
                r.weftMajor = m.major;
                r.weftMinor = m.minor;
                r.weftPatch = m.patch;
                r.weftBuild = m.build;
                if (m.hasModel)
                    copyTerminated(r.model, sizeof(r.model), m.model);
            }
            else
            {
                r.secondMajor = m.major;
                r.secondMinor = m.minor;
                r.secondPatch = m.patch;
                r.secondBuild = m.build;
            }
        }
        // Logging and the compatibility check run after the lock is released, once for each
        // matching record.
        const juce::String version = tarn::format("%u.%u.%u.%u", m.major, m.minor, m.patch, m.build);
        if (first)
        {
            tarn::log("Weft Firmware Version: {}", version);
            // Runs after the first version set is stored; a record that was already judged returns
            // at once.
            CheckFirmwareCompatibility(i);
            WeftDeviceRecord copy;
            // The model is read through a locked copy rather than from the live record.
            GetRecord(i, copy);
            tarn::log("Weft Model: {}", safe(copy.model, sizeof(copy.model)));
        }
        else
        {
            CheckFirmwareCompatibility(i);
            tarn::log("TarnSPI Version {}", version);
        }
    }
}

// The first record the message names takes it.
void CMidiWeft::ApplyMaker(const StatusMessage& m, const char* name)
{
    // Unlike versions, maker data goes only to the first matching record.
    for (uint16_t i = 0; i < m_nRecordCount; ++i)
    {
        Slot& s = m_Records[i];
        {
            std::lock_guard<std::mutex> lock(m_RecordLock);
            if (!Matches(s, m.deviceId, m.processId, name))
                continue;
            if (m.maker == StatusMessage::Maker::text)
                std::memcpy(s.rec.deviceText, m.text, sizeof(s.rec.deviceText));
            else if (m.maker == StatusMessage::Maker::values)
            {
                s.rec.deviceValue = m.value;
                s.rec.deviceValueByte = m.valueByte;
                s.rec.deviceValuesReceived = true;
            }
        }
        // Kind 1: register reply bytes, the same path as a datagram.
        if (m.maker == StatusMessage::Maker::data && s.fifo != nullptr && m.dataLength > 0)
            s.fifo->Put(m.data, static_cast<uint32_t>(m.dataLength));
        // Returns after the first match even when data was not queued because the record has no
        // fifo.
        return;
    }
}

// Returns false only when a warning was newly shown. An unknown verdict leaves compatibilityJudged
// false, so a later version message tries again; once judged, a record is never judged again.
bool CMidiWeft::CheckFirmwareCompatibility(uint16_t index)
{
    if (index >= m_nRecordCount)
        return true;
    WeftDeviceRecord r;
    tarn::weft::Compatibility verdict;
    {
        std::lock_guard<std::mutex> lock(m_RecordLock);
        WeftDeviceRecord& rec = m_Records[index].rec;
        if (rec.compatibilityJudged)
            return true;
        verdict = tarn::weft::judgeCompatibility(rec);
        if (verdict == tarn::weft::Compatibility::unknown)
            return true;
        rec.compatibilityJudged = true;
        r = rec;
    }
    if (verdict == tarn::weft::Compatibility::unaffected)
        return true;
    // Logged for each record judged with any verdict other than unaffected, including verdicts
    // that never warn.
    tarn::log("{}", tarn::weft::compatibilityVersionsLine(r));
    // Once per device and run: a later transport on the same device (the
    // scan rebuilds it) does not warn again.
    if (verdict != tarn::weft::Compatibility::warn || !m_Options.memory->warned.firstWarning(r))
        return true;
    // Goes to the log and, when a postWarning handler is set, to the application under the
    // "TarnFirmware" title.
    tarn::log("{}", tarn::OwnLines { juce::String(kWarningText) });
    if (m_Options.postWarning)
        m_Options.postWarning("TarnFirmware", kWarningText);
    return false;
}

// ---- Datagrams ----------------------------------------------------------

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
        // Clearing the flag under the lock sends the version queries at most once per record.
        pending = r.versionQueryPending;
        r.versionQueryPending = false;
        address = r.primaryAddress;
        alternate = r.alternatePort;
    }
    if (pending)
        m_Library->sendVersionQueries(m_Records[index].rec.name);
    // With the link closed, even a zero-length write fails, although pending version queries have
    // already been sent.
    if (!m_Link->canSend())
        return false;
    // An empty write succeeds without a datagram, so it can be used just to trigger the version
    // queries.
    if (length == 0)
        return true;
    if (bytes == nullptr)
        return false;
    if (address == 0)
    {
        // A datagram to 0.0.0.0 would reach whatever listens on this host.
        if (!m_Records[index].noAddressLogged)
            tarn::log("CMidiWeft::Write: no address for {}", safe(m_Records[index].rec.name, 32));
        m_Records[index].noAddressLogged = true;
        return false;
    }
    // alternatePort chooses between the two configured device ports; the address is always the
    // primary one.
    return m_Link->send(address, alternate ? m_Options.alternatePort : m_Options.devicePort, bytes, length);
}

// A datagram goes to every started record whose primary or secondary address equals its source, so
// records sharing an address each get a copy. A zero address never matches.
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

// outLength is zeroed first, so every false return reports 0 bytes.
bool CMidiWeft::Service(uint16_t index, uint8_t* dest, uint32_t capacity, uint32_t* outLength)
{
    const InUse inUse(m_nDrivers);
    if (outLength != nullptr)
        *outLength = 0;
    // Draining and library service happen for all records before the index is checked, so even an
    // invalid index pumps the link and library.
    m_Link->drain([this](uint32_t source, const uint8_t* bytes, size_t length) { Deliver(source, bytes, length); });
    m_Library->service(500);
    if (index >= m_nRecordCount || m_Records[index].fifo == nullptr)
        return false;
    // A null dest takes nothing and leaves the bytes queued, yet still returns true.
    const uint32_t took = dest != nullptr ? m_Records[index].fifo->GetUpTo(dest, capacity) : 0;
    if (outLength != nullptr)
        *outLength = took;
    return true;
}

// Service calls the same library method with 500 as this bound.
void CMidiWeft::WeftService(int64_t maxWaitUs) { m_Library->service(maxWaitUs); }
