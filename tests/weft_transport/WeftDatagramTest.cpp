// The Weft transport's data path against the simulated Weft device and
// ConMon server: the version queries, the register datagrams and their
// routing back by source address, the status messages, the compatibility
// rule and the bounds on the pump.

#include "tests/weft_transport/WeftRig.h"

#include "app/view/StartupServices.h"
#include "app/scan/TransportFactory.h"
#include "device/MidiDevice.h"
#include "device/SysExCodec.h"
#include "tests/common/ScriptedPrompter.h"

#include "weft/aud_env.h"
#include "weft/aud_event_loop.h"
#include "weft/wapi.h"

#include <juce_events/juce_events.h>

#include "weft_transport/WeftDatagramLink.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

using namespace weft_rig;

namespace
{

// Default instance id for head() and plainRecord(), so a status message built with the defaults
// matches a plain record by id alone.
const uint8_t kDeviceId[8] = { 0x00, 0x1d, 0xc1, 0xff, 0xfe, 0x01, 0x02, 0x03 };
// Vendor field of a status message: the version bodies are read only from this vendor, and the
// maker kinds are never taken from it.
const uint8_t kWeftlabs[8] = { 'W', 'e', 'f', 't', 'l', 'a', 'b', 's' };
// A maker's vendor field, zero-padded to the 8 bytes of the header. MakerKinds shows that messages
// of kind 1, 4 and 5 reach a record only under this vendor.
const uint8_t kMaker[8] = { 'T', 'a', 'r', 'n', 0, 0, 0, 0 };

// A search that finds DevA at 127.0.0.2, with its simulated device.
struct Found
{
    // The simulated device listens on 127.0.0.2. With separateCard its card answers on 127.0.0.3.
    // DevA is published before the transport is made, so count, read straight after rig.make(),
    // already holds the result of the search.
    explicit Found(Rig& rig, bool separateCard = false)
        : device("127.0.0.2", SimSysExDevice::CantorK(21), SimWeftDevice::Ports {}, separateCard, "127.0.0.3")
    {
        // Card values 1 and 2 go into the simulated registers, which the register reads in these
        // tests then return.
        SimWeftDevice::MakeCantorKWithCard(device.device(), 1, 2);
        publishWeftDevice(rig.dnssd, rig.presence("DevA"));
        weft = rig.make();
        count = weft->GetNumberOfConnections();
    }
    SimWeftDevice device;
    std::unique_ptr<CMidiWeft> weft;
    uint16_t count = 0;
};

// GetRecord's result is only EXPECTed, so a bad index adds a failure but the test goes on with
// whatever r holds.
WeftDeviceRecord recordOf(CMidiWeft& weft, uint16_t i)
{
    WeftDeviceRecord r;
    EXPECT_TRUE(weft.GetRecord(i, r));
    return r;
}

// Builds the 24-byte status header. Bytes 0 and 1 are 0xFF. Bytes 2-3 hold the total length,
// big-endian and counting the header: a 96-byte body gives 120, so h[2]=0x00 and h[3]=0x78. Bytes
// 6-7 hold the process id, 8-15 the instance id and 16-23 the vendor. Bytes 4-5 stay zero.
std::vector<uint8_t> head(uint16_t bodySize, const uint8_t vendor[8], const uint8_t id[8] = kDeviceId,
                          uint16_t pid = 7)
{
    std::vector<uint8_t> h(24, 0);
    h[0] = h[1] = 0xFF;
    const uint16_t length = static_cast<uint16_t>(24 + bodySize);
    h[2] = static_cast<uint8_t>(length >> 8);
    h[3] = static_cast<uint8_t>(length);
    h[6] = static_cast<uint8_t>(pid >> 8);
    h[7] = static_cast<uint8_t>(pid);
    std::memcpy(h.data() + 8, id, 8);
    std::memcpy(h.data() + 16, vendor, 8);
    return h;
}

// The name is copied to at most sizeof name - 1 characters, so a long name is cut rather than
// overrunning. Id and process id match head()'s defaults, so status messages can find this record
// by id.
WeftDeviceRecord plainRecord(const char* name, const char* primary = "127.0.0.2")
{
    WeftDeviceRecord r;
    std::strncpy(r.name, name, sizeof r.name - 1);
    std::memcpy(r.instanceDeviceId, kDeviceId, 8);
    r.instanceProcessId = 7;
    r.primaryAddress = ip(primary);
    r.versionQueryPending = false;
    return r;
}

// The first Write on a record sends two version queries to the ConMon server, as well as the
// datagram itself. A second Write sends only the datagram.
TEST(WeftDatagrams, TheFirstWriteAsksForTheVersionsThenSends)
{
    WEFT_NEEDS_NAMESPACE();
    Rig rig;
    Found f(rig);
    ASSERT_EQ(f.count, 1);
    ASSERT_TRUE(f.weft->Start(0));
    // A register read request from the rig. The same bytes are written twice, and the device must
    // receive them unchanged.
    const auto request = readRequest(0, 8);
    // Inside with() the server's thread is held, so messages the client sent stay queued until
    // service() runs. Clearing first means only this Write's messages are counted.
    rig.conmon.with([&](SimConMonServer& s) {
        s.clearReceived();
        // The server's thread waits: what the client sent is still queued.
        EXPECT_TRUE(f.weft->Write(0, request.data(), static_cast<uint32_t>(request.size())));
        s.service();
        // Exactly two messages with this opcode must come from one Write.
        const auto queries = s.receivedWithOpcode(0x0400);
        EXPECT_EQ(queries.size(), 2u);
        for (size_t i = 0; i < queries.size() && i < 2; ++i)
        {
            const std::vector<uint8_t>& b = queries[i].bytes;
            ASSERT_EQ(b.size(), 84u);
            // Bytes 4 and 5 are copied from the received message, so they are not checked. The
            // name DevA sits at offset 20, and zero padding runs to 52 bytes before the fixed
            // tail.
            std::vector<uint8_t> expected = { 0x03, 0x15, 0x54, 0x00, b[4], b[5], 0x00, 0x04, 0x00, 0xF0,
                                              0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                              'D', 'e', 'v', 'A' };
            expected.resize(52, 0);
            // The tail is the same for both queries except for one byte, which takes a different
            // value in the first and in the second.
            const uint8_t rest[] = { 0xFF, 0xFF, 0x00, 0x20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                     'W', 'e', 'f', 't', 'l', 'a', 'b', 's',
                                     0x07, 0x34, 0x00, uint8_t(i == 0 ? 0x61 : 0xC1), 0x00, 0x0F, 0x42, 0x40 };
            expected.insert(expected.end(), rest, rest + sizeof rest);
            EXPECT_EQ(b, expected) << "query " << i;
        }
    });
    // The request reaches the device's own port exactly once, whatever the version queries did.
    ASSERT_TRUE(waitFor([&] { return f.device.datagramsOnDevicePort() == 1; }));
    EXPECT_EQ(f.device.received().at(0), request);

    // The versions the server relays arrive as a status message by source name.
    const auto reply = serviceFor(*f.weft, 0, 1000, 10);
    EXPECT_GE(reply.size(), 10u);
    // Each poll first pumps Service and then reads the record. The relayed versions are applied
    // only while the transport is being serviced, so polling GetRecord alone would not see them.
    ASSERT_TRUE(waitFor([&] { return (serviceFor(*f.weft, 0, 5), recordOf(*f.weft, 0).weftMajor == 4); }));
    const WeftDeviceRecord r = recordOf(*f.weft, 0);
    EXPECT_EQ(r.weftMinor, 3);
    EXPECT_EQ(r.weftPatch, 0);
    EXPECT_EQ(r.weftBuild, 6u);
    EXPECT_STREQ(r.model, "Selvedge-3");
    EXPECT_TRUE(rig.logs.contains("Weft Firmware Version: 4.3.0.6"));
    EXPECT_TRUE(rig.logs.contains("Weft Model: Selvedge-3"));

    // With the versions known, a second Write sends no further query: the query is made once per
    // record.
    rig.conmon.with([&](SimConMonServer& s) {
        s.clearReceived();
        EXPECT_TRUE(f.weft->Write(0, request.data(), static_cast<uint32_t>(request.size())));
        s.service();
        EXPECT_TRUE(s.receivedWithOpcode(0x0400).empty());
    });
    EXPECT_TRUE(waitFor([&] { return f.device.datagramsOnDevicePort() == 2; }));
    // A write of zero bytes with a null pointer succeeds and sends nothing.
    EXPECT_TRUE(f.weft->Write(0, nullptr, 0)); // nothing to send
}

// After the alternate port is selected, every register read goes to the card at 127.0.0.3.
// Selecting it off again sends writes back to the device port.
TEST(WeftDatagrams, TheAlternatePortReachesTheCardAndRepliesStillArrive)
{
    WEFT_NEEDS_NAMESPACE();
    Rig rig;
    Found f(rig, true);
    ASSERT_EQ(f.count, 1);
    // The value is set on the card only, so reading 0x5A back proves the read went to the card and
    // not to the device.
    f.device.card().SetRegister(3, 0x5A);
    CMidiDevice device;
    // Selected before Open, so every datagram that Open sends already uses the alternate port. The
    // zero count on the device port checks this.
    ASSERT_TRUE(f.weft->SelectAlternatePort(0, true));
    ASSERT_TRUE(device.Open(f.weft.get(), 0));
    EXPECT_EQ(device.m_Registers[3], 0x5A);
    EXPECT_GT(f.device.datagramsOnAlternatePort(), 0u);
    EXPECT_EQ(f.device.datagramsOnDevicePort(), 0u);
    EXPECT_TRUE(recordOf(*f.weft, 0).alternatePort);
    ASSERT_TRUE(f.weft->SelectAlternatePort(0, false));
    // Back on the device port, a plain write must arrive there.
    const auto request = readRequest(0, 8);
    EXPECT_TRUE(f.weft->Write(0, request.data(), static_cast<uint32_t>(request.size())));
    EXPECT_TRUE(waitFor([&] { return f.device.datagramsOnDevicePort() == 1; }));
}

// Replies are given to records by the source address of each datagram. A primary or secondary
// address matches. Every record whose address matches gets a copy, and a datagram with an unknown
// source is dropped.
TEST(WeftDatagrams, RepliesGoByTheirSourceAddress)
{
    WEFT_NEEDS_NAMESPACE();
    Rig rig;
    Found f(rig);
    ASSERT_EQ(f.count, 1);
    CMidiWeft& weft = *f.weft;
    WeftDeviceRecord records[3] = { plainRecord("A", "127.0.0.2"), plainRecord("B", "127.0.0.2"),
                                    plainRecord("C", "127.0.0.4") };
    records[2].secondaryAddress = ip("127.0.0.3");
    weft.SetRecordsForTest(records, 3);
    for (uint16_t i = 0; i < 3; ++i)
        ASSERT_TRUE(weft.Start(i));

    struct Case
    {
        const char* what;
        const char* source;
        std::vector<uint8_t> bytes;
        std::vector<size_t> held; // per record, after one Service each
    };
    // Expected bytes held per record after one Service each. The 4100-byte datagram yields
    // nothing, while 4096 bytes arrive whole, so the largest datagram kept lies between the two.
    const std::vector<Case> cases = {
        { "from the secondary address", "127.0.0.3", { 0xF0, 1, 0xF7 }, { 0, 0, 3 } },
        { "two records on one primary", "127.0.0.2", { 0xF0, 2, 2, 0xF7 }, { 4, 4, 0 } },
        { "an unknown address", "127.0.0.9", { 0xF0, 3, 0xF7 }, { 0, 0, 0 } },
        { "an empty datagram", "127.0.0.2", {}, { 0, 0, 0 } },
        { "an oversized datagram is dropped whole", "127.0.0.2", std::vector<uint8_t>(4100, 0x42), { 0, 0, 0 } },
        { "a datagram of the largest size", "127.0.0.4", std::vector<uint8_t>(4096, 0x43), { 0, 0, 4096 } },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Waiting until the listen socket is readable ensures the datagram has arrived before
        // Service drains it. Otherwise an empty result could just mean it had not arrived yet.
        sendFrom(c.source, c.bytes);
        ASSERT_TRUE(readable(weft.listenSocketForTest()));
        for (uint16_t i = 0; i < 3; ++i)
        {
            // 8192 bytes is larger than any datagram sent here, so n is everything queued for the
            // record.
            std::vector<uint8_t> got(8192);
            uint32_t n = 0;
            ASSERT_TRUE(weft.Service(i, got.data(), static_cast<uint32_t>(got.size()), &n));
            EXPECT_EQ(n, c.held[i]) << "record " << i;
            if (n > 0 && !c.bytes.empty())
                EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.begin() + n), c.bytes);
        }
    }

    // A stopped connection: Service false, and nothing queued for it.
    ASSERT_TRUE(weft.Stop(1));
    sendFrom("127.0.0.2", { 0xF0, 5, 0xF7 });
    ASSERT_TRUE(readable(weft.listenSocketForTest()));
    uint8_t buffer[64];
    // n starts non-zero to show that a Service on a stopped connection still sets n to 0.
    uint32_t n = 9;
    EXPECT_FALSE(weft.Service(1, buffer, sizeof buffer, &n));
    EXPECT_EQ(n, 0u);
    ASSERT_TRUE(weft.Start(1));
    EXPECT_TRUE(weft.Service(1, buffer, sizeof buffer, &n));
    EXPECT_EQ(n, 0u);
    EXPECT_TRUE(weft.Service(0, buffer, sizeof buffer, &n)); // record 0 had it
    EXPECT_EQ(n, 3u);

    // A partial take keeps the rest; a full FIFO drops what does not fit.
    sendFrom("127.0.0.2", { 0xF0, 1, 2, 3, 4, 5, 0xF7 });
    ASSERT_TRUE(readable(weft.listenSocketForTest()));
    // Taking 3 of the 7 bytes leaves the other 4 for the next Service, in order.
    EXPECT_TRUE(weft.Service(0, buffer, 3, &n));
    EXPECT_EQ(n, 3u);
    EXPECT_TRUE(weft.Service(0, buffer, sizeof buffer, &n));
    EXPECT_EQ(n, 4u);
    // Each datagram taken into the FIFO as it arrives, none taken out.
    for (int i = 0; i < 5; ++i)
    {
        // Each Service with no buffer only drains the socket into record 2's FIFO. Five 4000-byte
        // datagrams are 20000 bytes, more than the FIFO keeps.
        sendFrom("127.0.0.4", std::vector<uint8_t>(4000, uint8_t(i)));
        ASSERT_TRUE(readable(weft.listenSocketForTest()));
        EXPECT_TRUE(weft.Service(2, nullptr, 0, &n));
    }
    std::vector<uint8_t> all;
    // Three reads of up to 20000 bytes each collect everything queued. The total shows that whole
    // datagrams were kept and the fifth was dropped rather than cut.
    for (int i = 0; i < 3; ++i)
    {
        std::vector<uint8_t> got(20000);
        weft.Service(2, got.data(), static_cast<uint32_t>(got.size()), &n);
        all.insert(all.end(), got.begin(), got.begin() + n);
    }
    EXPECT_EQ(all.size(), 16000u); // four whole datagrams; the fifth did not fit
}

// The simulated device misbehaves in four ways. The same transport is opened once per case. Open
// succeeds only when a genuine reply from a known address comes through, and openFailed on the
// record mirrors the result.
TEST(WeftDatagrams, DeviceFaultsLeaveTheRepliesReadable)
{
    WEFT_NEEDS_NAMESPACE();
    Rig rig;
    Found f(rig);
    ASSERT_EQ(f.count, 1);
    // The marker value that a successful Open must read from register 5.
    f.device.device().SetRegister(5, 0x33);
    struct Case
    {
        const char* what;
        SimWeftDevice::Faults faults;
        bool opens;
    };
    SimWeftDevice::Faults split, secondary, junk, silent;
    split.splitReplies = true;
    secondary.fromSecondary = true; // 127.0.0.3: not a known address of the device here
    // One case combines every kind of junk before each reply: an oversized datagram, an empty one,
    // one from a stranger, and a flood of 20.
    junk.oversizedFirst = junk.emptyFirst = junk.strangerFirst = true;
    junk.floodFirst = 20;
    silent.silent = true;
    const std::vector<Case> cases = {
        { "split replies", split, true },
        { "junk around each reply", junk, true },
        { "a reply from an address the device did not announce", secondary, false },
        { "silence", silent, false },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Faults are replaced before each case. The transport and its record carry over from one
        // case to the next, so openFailed must follow each result.
        f.device.setFaults(c.faults);
        CMidiDevice device;
        EXPECT_EQ(device.Open(f.weft.get(), 0), c.opens);
        if (c.opens)
            EXPECT_EQ(device.m_Registers[5], 0x33);
        EXPECT_EQ(recordOf(*f.weft, 0).openFailed, !c.opens);
    }
}

TEST(WeftStatus, VersionsAndModelFromTheBody)
{
    Rig rig;
    // The server object only builds version bodies here. Its layout decides what the client must
    // read.
    SimConMonServer builder; // its body layout is its own, not the client's
    CMidiWeft weft(rig.options());
    WeftDeviceRecord records[2] = { plainRecord("DevA"), plainRecord("DevB") };
    // DevB gets a different instance id, so a message carrying kDeviceId matches DevA only.
    std::memset(records[1].instanceDeviceId, 0x44, 8);
    weft.SetRecordsForTest(records, 2);

    SimConMonServer::Versions v;
    v.model = "Selvedge-3";
    const auto body = builder.versionsBody(0x60, v);
    ASSERT_EQ(body.size(), 96u);
    // By instance id (the client knows no name for it).
    weft.OnMonitoringMessage(head(96, kWeftlabs).data(), body.data(), 96, "No-Device-Name");
    WeftDeviceRecord r = recordOf(weft, 0);
    EXPECT_EQ(r.weftMajor, 4);
    EXPECT_EQ(r.weftMinor, 3);
    EXPECT_EQ(r.weftPatch, 0);
    EXPECT_EQ(r.weftBuild, 6u);
    EXPECT_STREQ(r.model, "Selvedge-3");
    EXPECT_EQ(std::memcmp(r.versionsId, v.deviceId, 8), 0);
    // DevB is untouched by a message meant for DevA.
    EXPECT_EQ(recordOf(weft, 1).weftMajor, 0);

    // By the source name; format 0x0700 has neither builds nor a model.
    SimConMonServer::Versions old = v;
    // Format 0x0700 gives minor 2 with build 0 and an empty model, even though old.model was set
    // to Other. DevA's minor stays at 3.
    old.format = 0x0700;
    old.major = 4;
    old.minor = 2;
    old.model = "Other";
    const uint8_t zero[8] = {};
    const auto oldBody = builder.versionsBody(0x60, old);
    // A zero id and process id 0 cannot match by id, so DevB is found by the source name.
    weft.OnMonitoringMessage(head(96, kWeftlabs, zero, 0).data(), oldBody.data(), 96, "DevB");
    r = recordOf(weft, 1);
    EXPECT_EQ(r.weftMinor, 2);
    EXPECT_EQ(r.weftBuild, 0u);
    EXPECT_STREQ(r.model, "");
    EXPECT_EQ(recordOf(weft, 0).weftMinor, 3);

    // The second version, from 0xC0.
    const auto second = builder.versionsBody(0xC0, v);
    weft.OnMonitoringMessage(head(96, kWeftlabs).data(), second.data(), 96, "No-Device-Name");
    r = recordOf(weft, 0);
    EXPECT_EQ(r.secondMajor, 1);
    EXPECT_EQ(r.secondMinor, 2);
    EXPECT_EQ(r.secondPatch, 3);
    EXPECT_EQ(r.secondBuild, 4u);
    EXPECT_TRUE(rig.logs.contains("TarnSPI Version 1.2.3.4"));

    // Nothing changes for: another vendor, a body too short for the version,
    // an all-zero id on a record without one, a maker body that looks like 0x60.
    WeftDeviceRecord blank = plainRecord("DevC");
    std::memset(blank.instanceDeviceId, 0, 8);
    blank.instanceProcessId = 0;
    weft.SetRecordsForTest(&blank, 1);
    auto other = body;
    other[8] = 9; // major 9
    // In turn: a maker vendor, a body of 11 bytes, and a matching vendor whose id does not pick
    // the record and whose name is unknown. Only the last message, naming DevC, sets major to 9.
    weft.OnMonitoringMessage(head(96, kMaker, zero, 0).data(), other.data(), 96, "DevC");
    weft.OnMonitoringMessage(head(11, kWeftlabs, zero, 0).data(), other.data(), 11, "DevC");
    weft.OnMonitoringMessage(head(96, kWeftlabs, zero, 0).data(), other.data(), 96, "No-Device-Name");
    EXPECT_EQ(recordOf(weft, 0).weftMajor, 0);
    weft.OnMonitoringMessage(head(96, kWeftlabs, zero, 0).data(), other.data(), 96, "DevC");
    EXPECT_EQ(recordOf(weft, 0).weftMajor, 9);
}

// Older versions replies end early: what the body holds is read and logged
// as for a full one, the rest stays unknown (0); a body that ends before
// its version says nothing.
TEST(WeftStatus, ShortVersionsBodiesGiveWhatTheyHold)
{
    SimConMonServer builder;
    SimConMonServer::Versions v;
    v.model = "Selvedge-3";
    struct Case
    {
        const char* what;
        uint16_t type, size;
        bool read;
        const char* line; // the version line logged, when read
    };
    // Sizes at the edges. For 0x60, 28 bytes give the version without its build, 47 bytes add
    // build 6, and 11 bytes give nothing. For 0xC0, 36 bytes are enough and 35 are not.
    const Case cases[] = {
        { "0x60 without builds or model", 0x60, 28, true, "Weft Firmware Version: 4.3.0.0" },
        { "0x60 with its build but no model", 0x60, 47, true, "Weft Firmware Version: 4.3.0.6" },
        { "0x60 ending inside its version", 0x60, 11, false, nullptr },
        { "0xC0 without builds", 0xC0, 36, true, "TarnSPI Version 1.2.3.0" },
        { "0xC0 ending inside its version", 0xC0, 35, false, nullptr },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // A fresh Rig per case, so the check that nothing was logged sees only this case's lines.
        Rig rig;
        CMidiWeft weft(rig.options());
        WeftDeviceRecord r = plainRecord("DevA");
        // None of these bodies reaches the model, so Kept must survive. The 0x60 cases then log it
        // as the model.
        std::strcpy(r.model, "Kept");
        weft.SetRecordsForTest(&r, 1);
        auto body = builder.versionsBody(c.type, v);
        body.resize(c.size);
        // The header length follows the cut body, so header and size agree, as they would in a
        // real short reply.
        weft.OnMonitoringMessage(head(c.size, kWeftlabs).data(), body.data(), c.size, "No-Device-Name");
        const WeftDeviceRecord got = recordOf(weft, 0);
        EXPECT_STREQ(got.model, "Kept");
        if (!c.read)
        {
            EXPECT_EQ(got.weftMajor, 0);
            EXPECT_EQ(got.secondMajor, 0);
            EXPECT_TRUE(rig.logs.lines().isEmpty()) << rig.logs.lines().joinIntoString("\n");
            continue;
        }
        EXPECT_TRUE(rig.logs.contains(c.line)) << rig.logs.lines().joinIntoString("\n");
        if (c.type == 0x60)
        {
            EXPECT_EQ(got.weftMajor, 4);
            EXPECT_EQ(got.weftMinor, 3);
            EXPECT_EQ(std::memcmp(got.versionsId, v.deviceId, 8), 0);
            EXPECT_TRUE(rig.logs.contains("Weft Model: Kept"));
        }
        else
        {
            EXPECT_EQ(got.secondMajor, 1);
            EXPECT_EQ(got.secondMinor, 2);
            EXPECT_EQ(got.secondPatch, 3);
            EXPECT_EQ(got.secondBuild, 0u);
        }
    }
}

// Status messages of maker kinds, keyed on the first body byte. Kind 1 carries bytes for the
// connection, kind 4 a text and kind 5 values. Each needs the maker's vendor, a long enough body,
// and a started record.
TEST(WeftStatus, MakerKinds)
{
    Rig rig;
    CMidiWeft weft(rig.options());
    // Two records with the same name, to show that only the first match receives the bytes.
    WeftDeviceRecord records[2] = { plainRecord("DevA"), plainRecord("DevA") };
    weft.SetRecordsForTest(records, 2);
    const std::vector<uint8_t> kind1 = { 1, 0xF0, 0x11, 0x22, 0xF7 };
    // Not started: dropped.
    weft.OnMonitoringMessage(head(5, kMaker).data(), kind1.data(), 5, "DevA");
    ASSERT_TRUE(weft.Start(0));
    ASSERT_TRUE(weft.Start(1));
    uint8_t out[16];
    uint32_t n = 0;
    EXPECT_TRUE(weft.Service(0, out, sizeof out, &n));
    EXPECT_EQ(n, 0u);
    // The same body from the module's vendor or any other maker feeds nothing.
    const uint8_t kOtherMaker[8] = { 'O', 't', 'h', 'e', 'r', 0, 0, 0 };
    for (const uint8_t* vendor : { kWeftlabs, kOtherMaker })
    {
        weft.OnMonitoringMessage(head(5, vendor).data(), kind1.data(), 5, "DevA");
        EXPECT_TRUE(weft.Service(0, out, sizeof out, &n));
        EXPECT_EQ(n, 0u) << vendor[0];
    }
    weft.OnMonitoringMessage(head(5, kMaker).data(), kind1.data(), 5, "DevA");
    EXPECT_TRUE(weft.Service(0, out, sizeof out, &n));
    // The record receives the body without its kind byte: four bytes, 0xF0 to 0xF7.
    EXPECT_EQ(std::vector<uint8_t>(out, out + n), std::vector<uint8_t>(kind1.begin() + 1, kind1.end()));
    EXPECT_TRUE(weft.Service(1, out, sizeof out, &n));
    EXPECT_EQ(n, 0u); // only the first matching record

    std::vector<uint8_t> kind4(33, 'z');
    kind4[0] = 4;
    // Size 32 is one byte short of what kind 4 needs, so the text stays empty.
    weft.OnMonitoringMessage(head(33, kMaker).data(), kind4.data(), 32, "DevA"); // short: ignored
    EXPECT_STREQ(recordOf(weft, 0).deviceText, "");
    weft.OnMonitoringMessage(head(33, kMaker).data(), kind4.data(), 33, "DevA");
    // The 33-byte body holds 32 bytes after its kind byte. The text keeps 31 of them, followed by
    // a terminator.
    EXPECT_EQ(std::string(recordOf(weft, 0).deviceText), std::string(31, 'z')); // terminated

    const std::vector<uint8_t> kind5 = { 5, 0x01, 0x02, 0x03, 0x04, 0x99 };
    weft.OnMonitoringMessage(head(6, kMaker).data(), kind5.data(), 5, "DevA");
    EXPECT_FALSE(recordOf(weft, 0).deviceValuesReceived);
    weft.OnMonitoringMessage(head(6, kMaker).data(), kind5.data(), 6, "DevA");
    const WeftDeviceRecord r = recordOf(weft, 0);
    EXPECT_TRUE(r.deviceValuesReceived);
    // The value is expected in host byte order, read straight from body bytes 1 to 4. Byte 5 is
    // the separate byte.
    uint32_t expected;
    std::memcpy(&expected, kind5.data() + 1, 4);
    EXPECT_EQ(r.deviceValue, expected);
    EXPECT_EQ(r.deviceValueByte, 0x99);
    const std::vector<uint8_t> kind9 = { 9, 1, 2 };
    // An unknown kind: only sent, with no field checked.
    weft.OnMonitoringMessage(head(3, kMaker).data(), kind9.data(), 3, "DevA");
}

TEST(WeftCompatibility, TheRule)
{
    struct Case
    {
        const char* what;
        uint8_t fpgaHigh, fpgaLow, major, minor;
        uint16_t patch;
        uint32_t build;
        const char* model;
        bool judged;
        bool answer;
    };
    // Only the last case warns. Each other case differs in one input: an unknown FPGA or firmware
    // version, an earlier judgement, another model, or other versions.
    const Case cases[] = {
        { "FPGA unknown", 0, 2, 4, 3, 0, 6, "Selvedge-3", false, true },
        { "Weft firmware unknown", 1, 2, 0, 3, 0, 6, "Selvedge-3", false, true },
        { "already judged", 1, 2, 4, 3, 0, 6, "Selvedge-3", true, true },
        { "another module", 1, 2, 4, 3, 0, 6, "Selvedge-2", false, true },
        { "4.2.7.7 with FPGA 1.2", 1, 2, 4, 2, 7, 7, "Selvedge-3", false, true },
        { "4.2.7.7 with FPGA 9.9", 9, 9, 4, 2, 7, 7, "Selvedge-3", false, true },
        { "FPGA 1.3 with 4.3.0.6", 1, 3, 4, 3, 0, 6, "Selvedge-3", false, true },
        { "FPGA 1.2 with 4.3.0.7", 1, 2, 4, 3, 0, 7, "Selvedge-3", false, true },
        { "FPGA 1.2 with 4.3.0.6", 1, 2, 4, 3, 0, 6, "Selvedge-3 Mini", false, false },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        Rig rig;
        CMidiWeft weft(rig.options());
        WeftDeviceRecord r = plainRecord("DevA");
        r.fpgaHigh = c.fpgaHigh;
        r.fpgaLow = c.fpgaLow;
        r.weftMajor = c.major;
        r.weftMinor = c.minor;
        r.weftPatch = c.patch;
        r.weftBuild = c.build;
        std::strncpy(r.model, c.model, sizeof r.model - 1);
        r.compatibilityJudged = c.judged;
        weft.SetRecordsForTest(&r, 1);
        // Each case uses a fresh Rig, so the warning count is this case's alone.
        EXPECT_EQ(weft.CheckFirmwareCompatibility(0), c.answer);
        ASSERT_EQ(rig.warningCount(), c.answer ? 0u : 1u);
        if (!c.answer)
        {
            EXPECT_EQ(rig.warnings[0].title, "TarnFirmware");
            // The words themselves, not the code's own constant for them.
            const char* const warning =
                "Tarn DI-RUZEZ FPGA Firmware 1.2 and Selvedge-3 Weft Firmware 4.3.0.6 should not be used together.\n\n"
                "Please downgrade the Selvedge-3 Weft Firmware to 4.2.7.7 before proceeding.\n\n"
                "Once the DI-RUZEZ FPGA Firmware is updated to 1.3, then update the Selvedge-3 to Firmware 4.3.0.6.";
            EXPECT_EQ(rig.warnings[0].text, warning);
            EXPECT_TRUE(rig.logs.contains("DI-RUZEZ FPGA Version 1.2   Weft Firmware Version: 4.3.0.6"));
            EXPECT_TRUE(rig.logs.contains(warning));
            // Judged once per record...
            EXPECT_TRUE(weft.CheckFirmwareCompatibility(0));
            // ... and warned once per device in the process.
            CMidiWeft again(rig.options());
            again.SetRecordsForTest(&r, 1);
            EXPECT_TRUE(again.CheckFirmwareCompatibility(0));
            EXPECT_EQ(rig.warningCount(), 1u);
            // A second device of the same name (another instance id, or
            // another process id) is warned of once as well.
            for (const int change : { 0, 1 })
            {
                WeftDeviceRecord other = r;
                if (change == 0)
                    other.instanceDeviceId[7] ^= 0x5a;
                else
                    other.instanceProcessId = static_cast<uint16_t>(other.instanceProcessId + 1);
                for (int round = 0; round < 2; ++round)
                {
                    CMidiWeft more(rig.options());
                    more.SetRecordsForTest(&other, 1);
                    EXPECT_EQ(more.CheckFirmwareCompatibility(0), round != 0) << change << round;
                    EXPECT_EQ(rig.warningCount(), 2u + static_cast<size_t>(change)) << change << round;
                }
            }
        }
        // Index 5 is past the single record, and the call must still answer true (compatible).
        EXPECT_FALSE(weft.CheckFirmwareCompatibility(5) == false);
    }
}

// The application's wiring: the warning a scan or a worker judges is shown
// by the prompter on the message thread, once per device for as long as the
// application's factory lives, whichever of its transports judged.
TEST(WeftCompatibility, TheApplicationShowsTheWarningOnTheMessageThreadOncePerDevice)
{
    // Records each message shown, whether it was a warning and whether it came on the message
    // thread. onDismiss runs at once so nothing stays pending.
    struct ThreadPrompter final : tarn::Prompter
    {
        void showMessage(Icon icon, const juce::String& title, const juce::String& message,
                         std::function<void()> onDismiss) override
        {
            shown.push_back({ icon == Icon::warning, title, message,
                              juce::MessageManager::getInstance()->isThisTheMessageThread() });
            if (onDismiss)
                onDismiss();
        }
        // The warning path must never ask a question, so any call here fails the test.
        void askOkCancel(Icon, const juce::String&, const juce::String&, const juce::String&, const juce::String&,
                         std::function<void(bool)>) override
        {
            ADD_FAILURE() << "no question is asked";
        }
        struct Shown
        {
            bool warning;
            juce::String title, message;
            bool onMessageThread;
        };
        std::vector<Shown> shown;
    } spy;
    // The application's services, whose boxes are the spy.
    tarn::app::StartupServices::Parts parts;
    parts.prompter = &spy;
    tarn::app::StartupServices warningServices(parts);
    WeftDeviceRecord r = plainRecord("DevA");
    r.fpgaHigh = 1;
    r.fpgaLow = 2;
    r.weftMajor = 4;
    r.weftMinor = 3;
    r.weftBuild = 6;
    std::strcpy(r.model, "Selvedge-3");
    // Each call wires the factory's warning to a service's weftWarning as the application does,
    // makes a transport from it and judges on a worker thread. After join, the answer is read
    // safely.
    const auto judgeOnAWorker = [&](tarn::app::TransportFactory& factory,
                                    tarn::app::StartupServices* services = nullptr) {
        // As the application sets it.
        factory.setWeftWarning((services != nullptr ? *services : warningServices).services().weftWarning);
        std::unique_ptr<CWeftTransport> made = factory.makeMidiWeft();
        auto* weft = dynamic_cast<CMidiWeft*>(made.get());
        EXPECT_NE(weft, nullptr);
        // Returning true when the cast fails keeps the EXPECT_FALSE in the caller failing as well.
        if (weft == nullptr)
            return true;
        weft->SetRecordsForTest(&r, 1);
        bool answer = true;
        std::thread worker([&] { answer = weft->CheckFirmwareCompatibility(0); });
        worker.join();
        return answer;
    };

    {
        tarn::app::TransportFactory factory;
        EXPECT_FALSE(judgeOnAWorker(factory));
        // The worker only posts the warning. Until the dispatch loop runs, nothing has been shown.
        EXPECT_TRUE(spy.shown.empty()); // not shown on the worker
        // 50 ms of the dispatch loop delivers the posted warning on the message thread.
        juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
        ASSERT_EQ(spy.shown.size(), 1u);
        EXPECT_TRUE(spy.shown[0].onMessageThread);
        EXPECT_TRUE(spy.shown[0].warning);
        EXPECT_EQ(spy.shown[0].title, "TarnFirmware");
        EXPECT_EQ(spy.shown[0].message, CMidiWeft::kWarningText);

        // The next scan's transport on the same device stays quiet.
        EXPECT_TRUE(judgeOnAWorker(factory));
        juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
        EXPECT_EQ(spy.shown.size(), 1u);
    }
    // Another run of the application warns again.
    tarn::app::TransportFactory later;
    EXPECT_FALSE(judgeOnAWorker(later));
    juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
    EXPECT_EQ(spy.shown.size(), 2u);

    // A warning judged while a run's services lived, that reaches the
    // message thread after they have gone, shows nothing.
    tarn::app::TransportFactory lastRun;
    {
        tarn::app::StartupServices ending(parts);
        EXPECT_FALSE(judgeOnAWorker(lastRun, &ending));
    }
    juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
    EXPECT_EQ(spy.shown.size(), 2u);
}

// Service returns within bounded time even when the library's event loop has a timer far off, a
// descriptor that never stops being readable, or a flood of datagrams.
TEST(WeftPump, ServiceIsBoundedWhateverTheLibraryWaitsFor)
{
    WEFT_NEEDS_NAMESPACE();
    Rig rig;
    Found f(rig);
    ASSERT_EQ(f.count, 1);
    ASSERT_TRUE(f.weft->Start(0));
    aud_event_loop_t* loop = aud_env_get_event_loop(wapi_get_env(f.weft->wapiForTest()));
    ASSERT_NE(loop, nullptr);

    // A timer due in 900 ms: the library would have select() wait that long.
    const aud_time_t later = aud_time_from_ms(900);
    aud_timer_t* timer = nullptr;
    ASSERT_EQ(aud_timer_start_oneshot(loop, [](int, aud_timer_t*) {}, nullptr, &later, nullptr, &timer), AUD_SUCCESS);
    const auto request = readRequest(0, 8);
    ASSERT_TRUE(f.weft->Write(0, request.data(), static_cast<uint32_t>(request.size())));
    auto t0 = std::chrono::steady_clock::now();
    uint8_t out[256];
    uint32_t n = 0;
    std::vector<uint8_t> reply;
    // Each call returns at once; the reply comes meanwhile and is read.
    while (reply.size() < 10 && std::chrono::steady_clock::now() - t0 < std::chrono::milliseconds(300))
    {
        const auto call = std::chrono::steady_clock::now();
        EXPECT_TRUE(f.weft->Service(0, out, sizeof out, &n));
        EXPECT_LT(std::chrono::steady_clock::now() - call, std::chrono::milliseconds(250));
        reply.insert(reply.end(), out, out + n);
    }
    EXPECT_GE(reply.size(), 10u);
    // Well under the library timer's 900 ms, with room for a loaded machine.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(450));

    // A descriptor that stays readable, never read by its watcher.
    int pair[2];
    // One byte written and never read keeps pair[0] readable for every select.
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, pair), 0);
    ASSERT_EQ(::write(pair[1], "x", 1), 1);
    ASSERT_EQ(aud_event_loop_watch_socket(loop, pair[0], 0, [](int, int, int, void*) {}, nullptr, AUD_WATCH_MODE_ADD),
              AUD_SUCCESS);
    t0 = std::chrono::steady_clock::now();
    // Service and WeftService together must return, instead of spinning on the readable
    // descriptor.
    EXPECT_TRUE(f.weft->Service(0, out, sizeof out, &n));
    f.weft->WeftService();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(400));
    // Passing no callback for pair[0] comes before both ends are closed.
    aud_event_loop_watch_socket(loop, pair[0], 0, nullptr, nullptr, AUD_WATCH_MODE_ANY);
    ::close(pair[0]);
    ::close(pair[1]);

    // A flood on the reply port.
    std::atomic<bool> flooding { true };
    // Datagrams from an address no record has, sent without pause until the flag clears.
    std::thread flood([&] {
        while (flooding)
            sendFrom("127.0.0.9", { 0xF0, 0xF7 });
    });
    EXPECT_TRUE(readable(f.weft->listenSocketForTest())) << "the flood did not begin";
    t0 = std::chrono::steady_clock::now();
    // Five Service calls under a flood that never ends must still finish, within 2.5 s in total.
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(f.weft->Service(0, out, sizeof out, &n));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(2500));
    flooding = false;
    flood.join();
    aud_timer_delete(timer);
}

} // namespace

namespace
{

// The socket failures of the datagram link: a send that fails is a failed
// write (never a success), a receive error is logged and ends the drain,
// and a listen socket that select refuses ends it at once.
TEST(WeftDatagramLink, SocketFailuresAreFailuresAndReceiveErrorsAreLogged)
{
    WEFT_NEEDS_NAMESPACE();
    tarn::test::CapturingLogger logs;
    tarn::weft::WeftDatagramLink link;
    // Sends go to 5645, one port off the listen port. UDP needs no receiver for sendto to succeed
    // on loopback.
    ASSERT_TRUE(link.open(5646));
    const uint8_t bytes[] = {0xF0, 0x00, 0xF7};
    EXPECT_TRUE(link.send(htonl(INADDR_LOOPBACK), 5645, bytes, sizeof bytes));
    // The broadcast address without SO_BROADCAST: the kernel refuses it.
    EXPECT_FALSE(link.send(htonl(INADDR_BROADCAST), 5645, bytes, sizeof bytes));
    // Exactly one logged error, from the refused broadcast send only.
    EXPECT_EQ(logs.countStartingWith("CMidiWeft::Write sendto error: "), 1);

    // A listen socket that reads as ready yet fails its receive: a TCP
    // listener with a connection waiting, in the listen socket's place.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at {};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    socklen_t atLength = sizeof at;
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&at), &atLength), 0);
    const int client = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    // dup2 puts the TCP listener on the link's own descriptor number. select sees the waiting
    // connection as readable, and recvfrom on a listening socket fails with ENOTCONN.
    ASSERT_GE(::dup2(listener, link.listenSocket()), 0);
    int delivered = 0;
    link.drain([&](uint32_t, const uint8_t*, size_t) { ++delivered; });
    EXPECT_EQ(delivered, 0);
    // The error is logged once, and drain stops rather than retrying the same descriptor.
    EXPECT_EQ(logs.count("CMidiWeft::Service recvfrom error: " + juce::String(ENOTCONN)), 1);

    // A descriptor select refuses: the drain ends at once, with nothing.
    ::close(link.listenSocket());
    link.drain([&](uint32_t, const uint8_t*, size_t) { ++delivered; });
    EXPECT_EQ(delivered, 0);
    ::close(client);
    ::close(listener);
}

} // namespace
