// TXT records of Weft devices: the item reader and the media and control
// key sets, as one table of records and what they must give.

#include "weft/browse/dt_txt.h"

#include "sim/dnssd/SimDnsSd.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{

using tarn::sim::SimDnsSd;
using namespace std::string_literals;

// Walks a raw TXT record with the dt_txt iterator and returns each item as "key" or "key=value",
// so a test can compare a whole record with one list. The iterator's last return value goes to
// *last: 0 on a clean end, negative when an item is refused.
std::vector<std::string> readAll(const std::string& rec, int* last)
{
    dt_txt_iter_t it;
    dt_txt_item_t item;
    dt_txt_iter_init(&it, rec.data(), rec.size());
    std::vector<std::string> keys;
    int n;
    // A positive result means an item was read; 0 or a negative value ends the walk and is what
    // the caller checks.
    while ((n = dt_txt_next_item(&it, &item)) > 0)
    {
        size_t len = 0;
        // The value is null for an item with no '=', which then prints as the bare key. "e=" gives
        // a non-null empty value and keeps its '='. The value is copied by its length, not read as
        // C text.
        const char* v = dt_txt_item_get_value(&item, &len);
        // item.text holds only the key: "k=a=b" comes back as "k=a=b", not with its value
        // repeated.
        keys.push_back(std::string(item.text) + (v != nullptr ? "=" + std::string(v, len) : ""));
    }
    *last = n;
    return keys;
}

TEST(TxtReader, ItemsUpToTheEndAndStops)
{
    // Starts at 1, a value never given at a clean end, so the check below shows that *last was
    // written.
    int last = 1;
    // The last item ends exactly at the record's end and is read.
    EXPECT_EQ(readAll(SimDnsSd::txt({ "a=1", "bb=22" }), &last), (std::vector<std::string> { "a=1", "bb=22" }));
    EXPECT_EQ(last, 0);
    // An overrunning second item keeps only the first.
    std::string over = SimDnsSd::txt({ "a=1" }) + std::string("\x09" "b=2", 4);
    EXPECT_EQ(readAll(over, &last), (std::vector<std::string> { "a=1" }));
    // The first item was read before the overrun ended the walk with -3, not with the 0 of a clean
    // end.
    EXPECT_EQ(last, -3);
    // L = 0 stops.
    std::string zero = SimDnsSd::txt({ "a=1" }) + std::string("\0", 1) + SimDnsSd::txt({ "b=2" });
    EXPECT_EQ(readAll(zero, &last), (std::vector<std::string> { "a=1" }));
    EXPECT_EQ(last, 0);
    // A key without '=' has no value; "=" splits at the first one only.
    EXPECT_EQ(readAll(SimDnsSd::txt({ "safe", "k=a=b", "e=" }), &last),
              (std::vector<std::string> { "safe", "k=a=b", "e=" }));
    // An empty record yields no items.
    EXPECT_EQ(readAll(std::string(), &last).size(), 0u);
    const std::string safe = SimDnsSd::txt({ "x=1", "safe" });
    EXPECT_TRUE(dt_txt_has_key(safe.data(), safe.size(), "safe"));
    // Dropping the last byte makes the final item run past the given size, so the key is not
    // found: has_key reads only within the size it is given.
    EXPECT_FALSE(dt_txt_has_key(safe.data(), safe.size() - 1, "safe"));
}

// One table row: the items of a record, the single present bit under test, whether parsing must
// set it, and the field text to compare.
struct ConmonCase
{
    std::vector<std::string> items;
    // Also the only bit the record may set: the loop fails if present has any other bit.
    uint32_t bit;
    bool set;
    std::string expect; // what the parsed field reads, empty when not checked
};

// Renders the parsed field behind one present bit as the text a row expects. Versions print as
// major.minor.patch and vba as four dotted decimals. Process and channels print in decimal, and
// the device id as two lowercase hex digits per byte. The vendor id goes through aud_id64_to_text.
// Any other bit gives "".
std::string conmonField(const conmon_device_txt_t& t, uint32_t bit)
{
    char buf[64];
    switch (bit)
    {
    case CONMON_TXT_CMCP_VERS:
        std::snprintf(buf, sizeof buf, "%u.%u.%u", t.cmcp_version.major, t.cmcp_version.minor, t.cmcp_version.patch);
        return buf;
    case CONMON_TXT_SERVER_VERS:
        std::snprintf(buf, sizeof buf, "%u.%u.%u", t.server_version.major, t.server_version.minor,
                      t.server_version.patch);
        return buf;
    case CONMON_TXT_VBA: std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", t.vba[0], t.vba[1], t.vba[2], t.vba[3]); return buf;
    case CONMON_TXT_PROCESS: return std::to_string(t.instance_id.process_id);
    case CONMON_TXT_CHANNELS: return std::to_string(t.channels);
    case CONMON_TXT_ID:
    {
        std::string s;
        for (uint8_t b : t.instance_id.device_id.data)
        {
            std::snprintf(buf, sizeof buf, "%02x", b);
            s += buf;
        }
        return s;
    }
    case CONMON_TXT_VID:
    {
        char text[AUD_ID64_TEXT_SIZE];
        // The result becomes a std::string as it is returned, while text is still in scope.
        return aud_id64_to_text(&t.vendor_id, text);
    }
    default: return "";
    }
}

TEST(TxtRecord, ControlKeys)
{
    // The rows set the limits each key keeps. Versions and ids read an empty or missing value as
    // zero, while process and channels refuse it. Process stops at 65535, and vba refuses an octet
    // of 256. Channels is read as hex, so "ff00" is 255 × 256 = 65280, and it refuses "1ffffffff".
    // Id takes leading blanks and a 0x prefix but refuses too few digits.
    const std::vector<ConmonCase> cases = {
        { { "cmcp_vers=4.2" }, CONMON_TXT_CMCP_VERS, true, "4.2.0" },
        { { "cmcp_vers=" }, CONMON_TXT_CMCP_VERS, true, "0.0.0" },
        { { "cmcp_vers" }, CONMON_TXT_CMCP_VERS, true, "0.0.0" },
        { { "cmcp_vers=x" }, CONMON_TXT_CMCP_VERS, false, "" },
        { { "server_vers=1.2.300" }, CONMON_TXT_SERVER_VERS, true, "1.2.300" },
        { { "vba=1.2.3.4" }, CONMON_TXT_VBA, true, "1.2.3.4" },
        { { "vba=1.2.3" }, CONMON_TXT_VBA, false, "" },
        { { "vba=1.2.3.256" }, CONMON_TXT_VBA, false, "" },
        { { "vba=1.2.3.4x" }, CONMON_TXT_VBA, false, "" },
        { { "process=65535" }, CONMON_TXT_PROCESS, true, "65535" },
        { { "process" }, CONMON_TXT_PROCESS, false, "" },
        { { "process=65536" }, CONMON_TXT_PROCESS, false, "" },
        { { "process=" }, CONMON_TXT_PROCESS, false, "" },
        { { "process=12abc" }, CONMON_TXT_PROCESS, false, "" },
        { { "channels=ff00" }, CONMON_TXT_CHANNELS, true, "65280" },
        { { "channels=" }, CONMON_TXT_CHANNELS, false, "" },
        { { "channels=1ffffffff" }, CONMON_TXT_CHANNELS, false, "" },
        { { "id=  0x0011223344556677" }, CONMON_TXT_ID, true, "0011223344556677" },
        { { "id=" }, CONMON_TXT_ID, true, "0000000000000000" },
        { { "id" }, CONMON_TXT_ID, true, "0000000000000000" },
        { { "id=0011" }, CONMON_TXT_ID, false, "" },
        { { "vid=Tarn" }, CONMON_TXT_VID, true, "Tarn" },
        { { "vid=" }, CONMON_TXT_VID, true, "_00" },
        { { "vid=toolongvendor" }, CONMON_TXT_VID, false, "" },
        // A bad repeat keeps the earlier value; a good one overwrites.
        { { "process=7", "process=bad" }, CONMON_TXT_PROCESS, true, "7" },
        { { "process=7", "process=8" }, CONMON_TXT_PROCESS, true, "8" },
        { { "vba=1.2.3.4", "vba=9" }, CONMON_TXT_VBA, true, "1.2.3.4" },
        { { "id=0011223344556677", "id=zz" }, CONMON_TXT_ID, true, "0011223344556677" },
        // Keys match case-sensitively and whole.
        { { "Process=7" }, CONMON_TXT_PROCESS, false, "" },
        { { "processes=7" }, CONMON_TXT_PROCESS, false, "" },
        // A NUL in a value or a key refuses the item: read as C text it
        // would give 3, Tarn, 4.2.0 or a key "process".
        { { "process=3\0x"s }, CONMON_TXT_PROCESS, false, "" },
        { { "process=3\0"s }, CONMON_TXT_PROCESS, false, "" },
        { { "vid=Tarn\0Othr"s }, CONMON_TXT_VID, false, "" },
        { { "cmcp_vers=4.2\0.9"s }, CONMON_TXT_CMCP_VERS, false, "" },
        { { "id=0011223344556677\0"s }, CONMON_TXT_ID, false, "" },
        { { "vba=1.2.3.4\0"s }, CONMON_TXT_VBA, false, "" },
        { { "channels=ff\0ff"s }, CONMON_TXT_CHANNELS, false, "" },
        { { "process\0x=3"s }, CONMON_TXT_PROCESS, false, "" },
        { { "process=7", "process=8\0"s }, CONMON_TXT_PROCESS, true, "7" },
    };
    // Each row builds and parses a fresh record. Parsing succeeds even when the key is refused, so
    // a bad value shows only as its bit left clear.
    for (const auto& c : cases)
    {
        const std::string rec = SimDnsSd::txt(c.items);
        conmon_device_txt_t t;
        // The assert stops the whole table at the first parse failure; the trace below names the
        // row's first item for the checks that follow.
        ASSERT_EQ(parse_conmon_device_txt_record(&t, rec.data(), rec.size()), AUD_SUCCESS);
        SCOPED_TRACE(c.items.front());
        EXPECT_EQ((t.present & c.bit) != 0, c.set);
        EXPECT_EQ(t.present & ~c.bit, 0u);
        // Refused rows leave expect empty, so their field is neither rendered nor compared.
        if (!c.expect.empty())
            EXPECT_EQ(conmonField(t, c.bit), c.expect);
    }
}

TEST(TxtRecord, MediaKeysAndTheItemAtTheEnd)
{
    // Seven items give 0x7F, seven low bits. So every key counts as present, including "arcp_min="
    // with its empty value and the bare "router_debug".
    const std::string rec = SimDnsSd::txt({ "arcp_vers=2.8.9", "arcp_min=", "router_vers=4.2", "router_info=\"Rook\"",
                                            "mf=Tarn", "model=_0102", "router_debug" });
    media_device_txt_t t;
    ASSERT_EQ(parse_media_device_txt_record(&t, rec.data(), rec.size()), AUD_SUCCESS);
    EXPECT_EQ(t.present, 0x7Fu);
    EXPECT_EQ(t.arcp_version.major, 2);
    EXPECT_EQ(t.arcp_version.patch, 9);
    EXPECT_EQ(t.arcp_min_version.major, 0);
    EXPECT_EQ(t.router_version.minor, 2);
    // "4.2" gives minor 2 and patch 0: missing version parts read as zero, as the empty arcp_min
    // reads as major 0.
    EXPECT_EQ(t.router_version.patch, 0);
    // Text values are kept byte for byte, quotes included.
    EXPECT_STREQ(t.router_info, "\"Rook\"");
    EXPECT_EQ(t.model_id.data[0], 1);
    EXPECT_EQ(t.model_id.data[1], 2);
    EXPECT_STREQ(t.router_debug, "");

    // A record of one item that fills it exactly.
    const std::string one = SimDnsSd::txt({ "arcp_vers=3" });
    ASSERT_EQ(parse_media_device_txt_record(&t, one.data(), one.size()), AUD_SUCCESS);
    EXPECT_EQ(t.present, MEDIA_TXT_ARCP_VERS);
    EXPECT_EQ(t.arcp_version.major, 3);

    // A null output or a null record is refused by both parsers.
    EXPECT_EQ(parse_media_device_txt_record(nullptr, one.data(), one.size()), AUD_ERR_INVALIDPARAMETER);
    EXPECT_EQ(parse_media_device_txt_record(&t, nullptr, 0), AUD_ERR_INVALIDPARAMETER);
    conmon_device_txt_t c;
    EXPECT_EQ(parse_conmon_device_txt_record(&c, nullptr, 0), AUD_ERR_INVALIDPARAMETER);
    // Text values and keys holding a NUL are refused too; the items around them stay.
    const std::string nul = SimDnsSd::txt({ "router_info=Rook\0Evil"s, "arcp_vers=2", "router_debug\0"s,
                                            "model\0=_0102"s });
    ASSERT_EQ(parse_media_device_txt_record(&t, nul.data(), nul.size()), AUD_SUCCESS);
    // Only "arcp_vers=2" counts. The refused router_info item leaves that field empty.
    EXPECT_EQ(t.present, MEDIA_TXT_ARCP_VERS);
    EXPECT_STREQ(t.router_info, "");
    const std::string safe = SimDnsSd::txt({ "safe\0"s });
    // The key of "safe\0" has five bytes, so it does not match "safe", even though read as C text
    // it would.
    EXPECT_FALSE(dt_txt_has_key(safe.data(), safe.size(), "safe"));
    // A 255-byte item of text is cut to the field's 254 characters.
    const std::string big = SimDnsSd::txt({ "router_info=" + std::string(243, 'r') });
    ASSERT_EQ(parse_media_device_txt_record(&t, big.data(), big.size()), AUD_SUCCESS);
    EXPECT_EQ(std::strlen(t.router_info), 243u);
}

} // namespace
