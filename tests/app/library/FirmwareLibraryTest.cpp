#include "app/library/FirmwareLibrary.h"
#include "base/Text.h"

#include "tests/common/CapturingLogger.h"
#include "tests/common/TempFolder.h"

#include <gtest/gtest.h>

#include <openssl/sha.h>

#include <fstream>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <optional>
#include <set>
#include <thread>

namespace
{

using Digest = std::array<uint8_t, 32>;

// A fresh folder under the system's temporary folder, removed afterwards.
class TempFolder
{
public:
    TempFolder()
        : dir(tarn::test::uniqueTempFolder("FirmwareLibraryTest"))
    {
        dir.createDirectory();
    }
    ~TempFolder() { dir.deleteRecursively(); }

    const juce::File& path() const { return dir; }

    juce::File write(const juce::String& name, const juce::String& contents) const
    {
        auto f = dir.getChildFile(name);
        f.replaceWithText(contents, false, false, nullptr);
        return f;
    }

private:
    juce::File dir;
};

const juce::Time june8th2020 { 2020, 5, 8, 12, 30, 0, 0, true };

juce::File writeFirmware(const juce::File& folder, const juce::String& name, const juce::String& contents)
{
    auto f = folder.getChildFile(name);
    f.replaceWithText(contents, false, false, nullptr);
    f.setLastModificationTime(june8th2020);
    return f;
}

Digest sha256OfText(const juce::String& text)
{
    // One-shot from the crypto library, apart from the library's streamed reading.
    Digest d {};
    const auto bytes = text.toStdString();
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), d.data());
    return d;
}

Digest filled(uint8_t value)
{
    Digest d;
    d.fill(value);
    return d;
}

juce::String hexOf(const Digest& d)
{
    return juce::String::toHexString(d.data(), static_cast<int>(d.size()), 0);
}

// The catalogue of the tests: a root with the given children.
juce::String catalogue(const juce::String& children, const juce::String& rootAttributes = {})
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<TarnFirmware" + rootAttributes + ">\n" + children
           + "</TarnFirmware>\n";
}

juce::String element(const juce::String& id, const juce::String& hi, const juce::String& lo, const juce::String& pcb,
                     const juce::String& file, const juce::String& url, const juce::String& sha = {},
                     const juce::String& date = "Jun 08, 2020")
{
    juce::XmlElement e("Firmware");
    e.setAttribute("DeviceID", id);
    e.setAttribute("FWRevHI", hi);
    e.setAttribute("FWRevLO", lo);
    e.setAttribute("PCBRev", pcb);
    e.setAttribute("Filename", file);
    e.setAttribute("Date", date);
    e.setAttribute("URL", url);
    e.setAttribute("SHA256", sha);
    return e.toString(juce::XmlElement::TextFormat().singleLine().withoutHeader()) + "\n";
}

FirmwareEntry& addEntry(FirmwareEntryList& list, uint8_t id, uint8_t hi, uint8_t lo, uint8_t pcb)
{
    auto e = std::make_unique<FirmwareEntry>();
    e->deviceId = id;
    e->revHi = hi;
    e->revLo = lo;
    e->pcbRev = pcb;
    e->setFileName("old.bin");
    e->setDateText("Jan 01, 2001");
    e->setArchiveName("old.zip");
    e->present = 1;
    e->computedDigest = filled(0x11);
    e->expectedDigest = filled(0x22);
    list.push_back(std::move(e));
    return *list.back();
}

void expectSameEntry(const FirmwareEntry& a, const FirmwareEntry& b)
{
    EXPECT_EQ(a.deviceId, b.deviceId);
    EXPECT_EQ(a.revHi, b.revHi);
    EXPECT_EQ(a.revLo, b.revLo);
    EXPECT_EQ(a.pcbRev, b.pcbRev);
    EXPECT_EQ(a.fileName(), b.fileName());
    EXPECT_EQ(a.dateText(), b.dateText());
    EXPECT_EQ(a.archiveName(), b.archiveName());
    EXPECT_EQ(a.present, b.present);
    EXPECT_EQ(a.expectedDigest, b.expectedDigest);
    EXPECT_EQ(a.computedDigest, b.computedDigest);
}

// ---------------------------------------------------------------------------
// Local firmware library

struct NameCase
{
    const char* file;
    bool listed;
    int id, hi, lo, pcb;
};

TEST(FirmwareLibraryLocal, FileNamesGiveDeviceRevisionAndPcb)
{
    const NameCase cases[] = {
        { "QCTB0107A.bin", true, 20, 1, 7, 1 },
        { "QCTB0107B.bin", true, 20, 1, 7, 2 },
        { "CAF012A.bin", true, 38, 12, 0, 1 },
        { "CAF012NC.bin", true, 38, 12, 0, 0 },
        { "CA8012C.bin", true, 39, 12, 0, 3 },
        { "QCDN_0203C.bin", true, 21, 2, 3, 3 },
        { "QMDI_0105B.bin", true, 2, 1, 5, 2 },
        { "QCTB0012A.bin", true, 20, 12, 0, 1 },   // below 100: all revision high
        { "MXX00210D.bin", true, 51, 2, 10, 4 },
        { "DUMA0304C.bin", true, 49, 3, 4, 3 },
        { "QCHD0101A.bin", true, 24, 1, 1, 1 },
        { "QCMA0102A.bin", true, 19, 1, 2, 1 },
        { "QCB30107A.bin", true, 22, 1, 7, 1 },
        { "ROOK0203B.bin", true, 97, 2, 3, 2 },
        { "KBT00101A.bin", true, 96, 1, 1, 1 },
        { "D40E0612A.bin", true, 40, 6, 12, 1 },
        { "QCUS_1_07.bin", true, 50, 1, 7, 0 },
        { "QCUS_0107.bin", true, 50, 107, 7, 0 },  // the first number runs into the second field
        { "QCTB01.bin", true, 20, 1, 0, 0xC0 },    // too short: the missing letter reads as code 0
        { "QCTB.bin", true, 20, 0, 0, 0xC0 },
        { "CAF0.bin", true, 38, 0, 0, 0xC0 },
        { "QCTB0107N.bin", true, 20, 1, 7, 14 },   // "N" without "C" is a letter
        { "QCTB-107A.bin", true, 20, 142, 29, 1 }, // -107 keeps its low 16 bits: 65429
        { "QCTB99999999999A.bin", true, 20, 143, 35, 0xF9 }, // saturates at INT_MAX: 65535
        { "QCTB0107A.BIN", true, 20, 1, 7, 1 },    // the framework's wildcard ignores case
        { "qctb0107A.bin", false, 0, 0, 0, 0 },
        { "ABCD0107A.bin", false, 0, 0, 0, 0 },
        { "QCT.bin", false, 0, 0, 0, 0 },
        { "QCTB0107A.bin.txt", false, 0, 0, 0, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.file);
        TempFolder folder;
        const juce::String contents = juce::String("firmware image of ") + c.file;
        writeFirmware(folder.path(), c.file, contents);

        tarn::test::CapturingLogger logger;
        FirmwareEntryList entries;
        FirmwareLibrary::listLocalFiles(folder.path(), entries);

        if (! c.listed)
        {
            EXPECT_TRUE(entries.empty());
            EXPECT_TRUE(logger.lines().isEmpty()); // unknown names are skipped silently
            continue;
        }
        ASSERT_EQ(entries.size(), 1u);
        const auto& e = *entries[0];
        EXPECT_EQ(e.deviceId, c.id);
        EXPECT_EQ(e.revHi, c.hi);
        EXPECT_EQ(e.revLo, c.lo);
        EXPECT_EQ(e.pcbRev, c.pcb);
        EXPECT_EQ(e.fileName(), juce::String(c.file));
        // The name's stem, as a plain name (a file object wants an absolute path).
        const juce::String name(c.file);
        const juce::String stem = name.containsChar('.') ? name.upToLastOccurrenceOf(".", false, false) : name;
        EXPECT_EQ(e.archiveName(), stem + ".bin");
        EXPECT_EQ(e.dateText(), "Jun 08, 2020");
        EXPECT_EQ(e.present, 1);
        EXPECT_EQ(e.computedDigest, sha256OfText(contents));
        EXPECT_EQ(e.expectedDigest, e.computedDigest);
        EXPECT_EQ(logger.lines(), juce::StringArray("Found [" + juce::String(c.file) + "]"));
    }
}

TEST(FirmwareLibraryLocal, ListingIsSortedAndTheFirstFileOfAnOfferWins)
{
    TempFolder folder;
    // Created in reverse order; the listing must not depend on that.
    writeFirmware(folder.path(), "QCTB0107B.bin", "pcb 2");
    writeFirmware(folder.path(), "QCTB0107A.bin", "pcb 1");
    writeFirmware(folder.path(), "DUMA0304D.bin", "pcb 4");
    writeFirmware(folder.path(), "DUMA0304C.bin", "pcb 3");
    folder.path().getChildFile("sub").createDirectory();
    writeFirmware(folder.path().getChildFile("sub"), "ROOK0203B.bin", "not listed: subfolder");
    folder.path().getChildFile("QCHD0101A.bin").createDirectory(); // a folder, not a file

    tarn::test::CapturingLogger logger;
    FirmwareEntryList entries;
    FirmwareLibrary::listLocalFiles(folder.path(), entries);

    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0]->fileName(), "DUMA0304C.bin");
    EXPECT_EQ(entries[1]->fileName(), "DUMA0304D.bin");
    EXPECT_EQ(entries[2]->fileName(), "QCTB0107A.bin");
    EXPECT_EQ(entries[3]->fileName(), "QCTB0107B.bin");
    EXPECT_EQ(logger.lines(), juce::StringArray({ "Found [DUMA0304C.bin]", "Found [DUMA0304D.bin]",
                                                  "Found [QCTB0107A.bin]", "Found [QCTB0107B.bin]" }));

    // The other order: with the PCB 2 file already listed, the PCB 1 file is
    // the same offer and is not added.
    TempFolder first, second;
    writeFirmware(first.path(), "QCTB0107B.bin", "pcb 2");
    writeFirmware(second.path(), "QCTB0107A.bin", "pcb 1");
    FirmwareEntryList reversed;
    FirmwareLibrary::listLocalFiles(first.path(), reversed);
    FirmwareLibrary::listLocalFiles(second.path(), reversed);
    ASSERT_EQ(reversed.size(), 1u);
    EXPECT_EQ(reversed[0]->pcbRev, 2);

    // A support folder that does not exist yet lists nothing.
    FirmwareEntryList none;
    FirmwareLibrary::listLocalFiles(folder.path().getChildFile("missing"), none);
    EXPECT_TRUE(none.empty());
}

TEST(FirmwareLibraryLocal, NamesThatAreNotUtf8AreSkippedAndControlCharactersEscaped)
{
    TempFolder folder;
    const std::string dir = folder.path().getFullPathName().toStdString();
    auto writeRaw = [&dir](const std::string& name) { std::ofstream(dir + "/" + name) << "image"; };
    writeRaw("QCTB0107\xC0\xAF.bin");           // an overlong '/': never made into a framework string
    writeRaw("DUMA0304\xED\xA0\x80.bin");       // a surrogate
    writeRaw("DUMA0304C\x1B[2K\r\nforged.bin"); // would forge a log line
    writeFirmware(folder.path(), "QCTB0107A.bin", "good");

    tarn::test::CapturingLogger logger;
    FirmwareEntryList entries;
    FirmwareLibrary::listLocalFiles(folder.path(), entries);

    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0]->fileName(), juce::String::fromUTF8("DUMA0304C\x1B[2K\r\nforged.bin"));
    EXPECT_EQ(entries[1]->fileName(), "QCTB0107A.bin");
    const juce::StringArray lines = logger.lines();
    ASSERT_EQ(lines.size(), 4);
    int skipped = 0;
    for (const auto& line : lines)
    {
        SCOPED_TRACE(line);
        EXPECT_FALSE(line.containsAnyOf("\r\n\x1b"));
        skipped += line.startsWith("Skipped [") && line.endsWith("]: the file name is not UTF-8") ? 1 : 0;
    }
    EXPECT_EQ(skipped, 2);
    EXPECT_TRUE(lines.contains("Skipped [QCTB0107\\xc0\\xaf.bin]: the file name is not UTF-8"));
    EXPECT_TRUE(lines.contains("Found [QCTB0107A.bin]"));
    EXPECT_TRUE(lines.contains("Found [DUMA0304C\\x1b[2K\\x0d\\x0aforged.bin]"));
}

// Names the listing skips before they become paths, each with its escaped
// log line: one that is not UTF-8, and one the framework would not take as a
// plain file name (a backslash, which its debug checks stop on, or a
// leading "~", which it reads as a home folder).
TEST(FirmwareLibraryLocal, NamesThatAreNotPlainFileNamesAreSkippedBeforeTheyBecomePaths)
{
    struct Case
    {
        const char* what;
        std::string name;
        const char* logged; // nullptr: listed
    };
    const Case cases[] = {
        {"plain", "QCTB0107A.bin", nullptr},
        {"a backslash", "QCTB0108A\\x.bin", "Skipped [QCTB0108A\\x.bin]: the file name is not a plain file name"},
        {"a backslash first", "\\QCTB0109A.bin", "Skipped [\\QCTB0109A.bin]: the file name is not a plain file name"},
        {"a leading tilde", "~root.bin", "Skipped [~root.bin]: the file name is not a plain file name"},
        {"a leading tilde and a backslash", "~QCTB\\0108A.bin",
         "Skipped [~QCTB\\0108A.bin]: the file name is not a plain file name"},
        {"a backslash and a control", "DUMA0304C\\\x1b.bin",
         "Skipped [DUMA0304C\\\\x1b.bin]: the file name is not a plain file name"},
        {"not UTF-8", "QCTB0107\xC0\xAF.bin", "Skipped [QCTB0107\\xc0\\xaf.bin]: the file name is not UTF-8"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        TempFolder folder;
        std::ofstream(folder.path().getFullPathName().toStdString() + "/" + c.name) << "image";
        tarn::test::CapturingLogger logger;
        FirmwareEntryList entries;
        FirmwareLibrary::listLocalFiles(folder.path(), entries);
        EXPECT_EQ(entries.size(), c.logged == nullptr ? 1u : 0u);
        if (c.logged != nullptr)
            EXPECT_EQ(logger.lines(), juce::StringArray(juce::String::fromUTF8(c.logged))) << logger.lines().joinIntoString("\n");
    }
}

// The digests of the local listing and of the catalogue text agree with the
// system's own sha256sum.
TEST(FirmwareLibraryLocal, DigestsAgreeWithSha256sum)
{
    TempFolder folder;
    juce::MemoryBlock image(70000);
    auto* bytes = static_cast<uint8_t*>(image.getData());
    for (size_t i = 0; i < image.getSize(); ++i)
        bytes[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
    auto file = folder.path().getChildFile("ROOK0203B.bin");
    ASSERT_TRUE(file.replaceWithData(image.getData(), image.getSize()));

    juce::ChildProcess tool;
    ASSERT_TRUE(tool.start(juce::StringArray { "sha256sum", file.getFullPathName() }));
    const auto output = tool.readAllProcessOutput();
    ASSERT_EQ(tool.getExitCode(), 0u);
    const auto hex = output.substring(0, 64);
    ASSERT_TRUE(hex.containsOnly("0123456789abcdef")) << output;

    FirmwareEntryList entries;
    FirmwareLibrary::listLocalFiles(folder.path(), entries);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(hexOf(entries[0]->computedDigest), hex);
    EXPECT_EQ(entries[0]->expectedDigest, entries[0]->computedDigest);

    // The same digest written in upper case in a catalogue updates the entry
    // with identical bytes.
    entries[0]->expectedDigest = {};
    const auto xml = folder.write("TarnFirmware.xml",
                                  catalogue(element("97", "2", "3", "2", "ROOK0203B.bin", "ROOK0203B.zip",
                                                    hex.toUpperCase())));
    FirmwareLibrary::parseCatalogue(xml, entries, false);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0]->expectedDigest, entries[0]->computedDigest);
}

// ---------------------------------------------------------------------------
// Catalogue merge

struct Identity
{
    uint8_t id, hi, lo, pcb;
};

struct MergeCase
{
    const char* what;
    std::vector<Identity> initial;
    const char *id, *hi, *lo, *pcb; // the element's attributes, as written
    int updatedIndex;               // -1: the element is added
};

TEST(FirmwareLibraryCatalogue, MergeFollowsTheSameOfferRule)
{
    const MergeCase cases[] = {
        { "id 38 merges only into the exact PCB", { { 38, 12, 0, 1 }, { 38, 12, 0, 2 } }, "38", "12", "0", "2", 1 },
        { "id 38 does not merge into a higher PCB", { { 38, 12, 0, 3 } }, "38", "12", "0", "2", -1 },
        { "id 39 merges only into the exact PCB", { { 39, 1, 0, 2 }, { 39, 1, 0, 1 } }, "39", "1", "0", "1", 1 },
        { "id 20 merges into the first PCB at or above",
          { { 20, 1, 7, 1 }, { 20, 1, 7, 3 }, { 20, 1, 7, 2 } }, "20", "1", "7", "2", 1 },
        { "id 20 PCB 1 merges into a PCB 2 entry", { { 20, 1, 7, 2 } }, "20", "1", "7", "1", 0 },
        { "id 20 does not merge into a lower PCB", { { 20, 1, 7, 1 } }, "20", "1", "7", "2", -1 },
        { "another revision low is another offer", { { 20, 1, 7, 2 } }, "20", "1", "8", "2", -1 },
        { "another revision high is another offer", { { 20, 1, 7, 2 } }, "20", "2", "7", "2", -1 },
        { "another id is another offer", { { 21, 1, 7, 2 } }, "20", "1", "7", "2", -1 },
        { "numbers count modulo 256", { { 20, 1, 7, 2 } }, "276", "257", "263", "258", 0 },
        { "numbers are leading decimals", { { 20, 1, 7, 2 } }, " 20x", "+1", "7.5", "2 ", 0 },
        { "missing numbers are an offer for id 0", { { 20, 1, 7, 2 } }, "", "", "", "", -1 },
    };

    const juce::String sha = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        TempFolder folder;
        FirmwareEntryList entries;
        for (const auto& i : c.initial)
            addEntry(entries, i.id, i.hi, i.lo, i.pcb);
        FirmwareEntryList before;
        for (const auto& i : c.initial)
            addEntry(before, i.id, i.hi, i.lo, i.pcb);

        const auto xml = folder.write("TarnFirmware.xml",
                                      catalogue(element(c.id, c.hi, c.lo, c.pcb, "new.bin", "new.zip", sha)));
        tarn::test::CapturingLogger logger;
        const auto result = FirmwareLibrary::parseCatalogue(xml, entries, false);
        EXPECT_TRUE(result.parsed);

        const Digest expected = FirmwareLibrary::digestFromText(sha);
        EXPECT_EQ(expected[0], 0x00);
        EXPECT_EQ(expected[15], 0xff);

        if (c.updatedIndex >= 0)
        {
            ASSERT_EQ(entries.size(), c.initial.size());
            EXPECT_EQ(result.updated, 1);
            EXPECT_EQ(result.added, 0);
            EXPECT_EQ(logger.lines(), juce::StringArray({ "Parsing [TarnFirmware.xml].", "Updating [new.bin]" }));
            for (size_t k = 0; k < entries.size(); ++k)
            {
                auto want = *before[k];
                if (static_cast<int>(k) == c.updatedIndex)
                {
                    // Texts and expected digest replaced; numbers, present flag
                    // and computed digest kept.
                    want.setFileName("new.bin");
                    want.setDateText("Jun 08, 2020");
                    want.setArchiveName("new.zip");
                    want.expectedDigest = expected;
                }
                expectSameEntry(*entries[k], want);
            }
        }
        else
        {
            ASSERT_EQ(entries.size(), c.initial.size() + 1);
            EXPECT_EQ(result.added, 1);
            EXPECT_EQ(logger.lines(), juce::StringArray({ "Parsing [TarnFirmware.xml].", "Adding [new.bin]" }));
            for (size_t k = 0; k < before.size(); ++k)
                expectSameEntry(*entries[k], *before[k]);
            const auto& added = *entries.back();
            const auto byte = [](const char* text) {
                return static_cast<uint8_t>(FirmwareLibrary::leadingNumber(text));
            };
            FirmwareEntry want;
            want.deviceId = byte(c.id);
            want.revHi = byte(c.hi);
            want.revLo = byte(c.lo);
            want.pcbRev = byte(c.pcb);
            want.setFileName("new.bin");
            want.setDateText("Jun 08, 2020");
            want.setArchiveName("new.zip");
            want.present = 0;
            want.expectedDigest = expected;
            expectSameEntry(added, want);
        }
    }
}

TEST(FirmwareLibraryCatalogue, DuplicateElementIsAddedThenUpdated)
{
    TempFolder folder;
    const auto xml = folder.write(
        "TarnFirmware.xml",
        catalogue(element("20", "1", "7", "2", "QCTB0107B.bin", "QCTB0107B.zip", juce::String::repeatedString("ab", 32),
                          "May 01, 2020")
                  + element("20", "1", "7", "2", "QCTB0107B_r2.bin", "QCTB0107B_r2.zip",
                            juce::String::repeatedString("cd", 32), "Jun 08, 2020")));

    tarn::test::CapturingLogger logger;
    FirmwareEntryList entries;
    const auto result = FirmwareLibrary::parseCatalogue(xml, entries, false);

    EXPECT_EQ(logger.lines(), juce::StringArray({ "Parsing [TarnFirmware.xml].", "Adding [QCTB0107B.bin]",
                                                  "Updating [QCTB0107B_r2.bin]" }));
    EXPECT_EQ(result.added, 1);
    EXPECT_EQ(result.updated, 1);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0]->fileName(), "QCTB0107B_r2.bin");
    EXPECT_EQ(entries[0]->archiveName(), "QCTB0107B_r2.zip");
    EXPECT_EQ(entries[0]->dateText(), "Jun 08, 2020");
    EXPECT_EQ(entries[0]->expectedDigest, filled(0xcd));
    EXPECT_EQ(entries[0]->computedDigest, Digest {});
    EXPECT_EQ(entries[0]->present, 0);
}

struct DigestCase
{
    const char* text;
    std::vector<std::pair<int, int>> bytes; // (index, value); unnamed bytes are `rest`
    int rest;
};

TEST(FirmwareLibraryCatalogue, DigestTextRule)
{
    const auto lower = juce::String::repeatedString("0123456789abcdef", 4);
    const DigestCase cases[] = {
        { "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef",
          { { 0, 0x01 }, { 1, 0x23 }, { 7, 0xef }, { 31, 0xef } }, -1 },
        { "0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF",
          { { 0, 0x01 }, { 1, 0x23 }, { 7, 0xef }, { 31, 0xef } }, -1 },
        { "ab", { { 0, 0xab } }, 0xEF },              // past the end: 16 * -1 - 1
        { "", {}, 0xEF },
        { "0g", { { 0, 0xFF } }, 0xEF },              // 16 * 0 - 1
        { "g0", { { 0, 0xF0 } }, 0xEF },              // 16 * -1 + 0
        { "a", { { 0, 0x9F } }, 0xEF },               // 16 * 10 - 1
        // The characters next to the digits' ranges, signs and blanks are no digits.
        { "/0:0@0G0`0g0", { { 0, 0xF0 }, { 1, 0xF0 }, { 2, 0xF0 }, { 3, 0xF0 }, { 4, 0xF0 }, { 5, 0xF0 } }, 0xEF },
        { "-1+1 10x", { { 0, 0xF1 }, { 1, 0xF1 }, { 2, 0xF1 }, { 3, 0xFF } }, 0xEF },
        { "9FfA", { { 0, 0x9F }, { 1, 0xFA } }, 0xEF },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        const auto d = FirmwareLibrary::digestFromText(c.text);
        if (c.rest < 0)
        {
            EXPECT_EQ(hexOf(d), juce::String(c.text).toLowerCase());
            EXPECT_EQ(d, FirmwareLibrary::digestFromText(lower));
        }
        for (int k = 0; k < 32; ++k)
        {
            int want = c.rest;
            for (const auto& [index, value] : c.bytes)
                if (index == k)
                    want = value;
            if (want >= 0)
            {
                EXPECT_EQ(d[static_cast<size_t>(k)], want) << "byte " << k;
            }
        }
    }
}

struct VersionCase
{
    std::optional<const char*> version; // nullopt: no attribute
    bool createXml;
    int64_t value;
    bool offered;
    bool refused; // logged as not a version number
};

TEST(FirmwareLibraryCatalogue, VersionValueAndAppUpdateOffer)
{
    const VersionCase cases[] = {
        { "1.0.9", false, 65545, true, false },
        { "1.0.8", false, 65544, false, false },
        { "1.1", false, 65793, true, false }, // counts as 1.1.1
        { "1.0.7", false, 65543, false, false },
        { "0.9.99", false, 2403, false, false },
        { "2", false, 131072, true, false },
        { "1.0.9", true, 65545, false, false }, // CREATEXML never offers
        { std::nullopt, false, 0, false, false },
        { "", false, 0, false, false },
        { "abc", false, 0, false, true },
        { "../../1.2", false, 0, false, true },
        { "1.0.9/../x", false, 0, false, true },
        { "-1.0.9", false, 0, false, true },
        { "1.0.9;rm", false, 0, false, true },
        // A part is one byte: 1.0.264 must not pass for 1.1.8.
        { "1.0.264", false, 0, false, true },
        { "1.256", false, 0, false, true },
        { "1.0.255", false, 65791, true, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.version.value_or("(absent)"));
        TempFolder folder;
        const juce::String root = c.version ? juce::String(" Version=\"") + *c.version + "\"" : juce::String();
        const auto xml = folder.write("TarnFirmware.xml",
                                      catalogue(element("20", "1", "7", "2", "QCTB0107B.bin", "QCTB0107B.zip"), root));

        tarn::test::CapturingLogger logger;
        FirmwareEntryList entries;
        juce::StringArray offers;
        size_t entriesWhenOffered = 99;
        const auto result = FirmwareLibrary::parseCatalogue(xml, entries, c.createXml,
                                                            [&](const juce::String& v) {
                                                                offers.add(v);
                                                                entriesWhenOffered = entries.size();
                                                            });
        EXPECT_EQ(result.versionValue, c.value);
        EXPECT_EQ(result.offerAppUpdate, c.offered);
        EXPECT_EQ(offers.size(), c.offered ? 1 : 0);
        if (c.offered)
        {
            EXPECT_EQ(offers[0], juce::String(*c.version));
            EXPECT_EQ(entriesWhenOffered, 0u); // offered before the merge
        }
        EXPECT_EQ(logger.containsSubstring("Ignoring catalogue Version ["), c.refused);
        EXPECT_EQ(entries.size(), 1u); // the offers are read whatever the version
    }

    EXPECT_EQ(FirmwareLibrary::versionValue("1.2.3"), 65536 + 2 * 256 + 3);
    EXPECT_EQ(FirmwareLibrary::versionValue("1.2.3.4"), 65536 + 2 * 256 + 4);
}

TEST(FirmwareLibraryCatalogue, UpdateThresholdIsTheProjectsVersion)
{
    // The offer follows the program's own version: a 1.0.9 catalogue is an
    // update for 1.0.8 and not for 1.0.9 or 1.1.0.
    const int64_t catalogue = FirmwareLibrary::versionValue("1.0.9");
    EXPECT_TRUE(FirmwareLibrary::offersApplicationUpdate(catalogue, FirmwareLibrary::versionValue("1.0.8"), false));
    EXPECT_FALSE(FirmwareLibrary::offersApplicationUpdate(catalogue, FirmwareLibrary::versionValue("1.0.9"), false));
    EXPECT_FALSE(FirmwareLibrary::offersApplicationUpdate(catalogue, FirmwareLibrary::versionValue("1.1.0"), false));
    EXPECT_FALSE(FirmwareLibrary::offersApplicationUpdate(catalogue, FirmwareLibrary::versionValue("1.0.8"), true));

    // The product compares with the version generated from project(VERSION).
    EXPECT_EQ(FirmwareLibrary::ownVersionValue, FirmwareLibrary::versionValue(tarn::app::applicationVersion));
    EXPECT_EQ(FirmwareLibrary::ownVersionValue, tarn::app::applicationVersionNumber);
}

// Only the root's children are offers: whatever an offer holds (elements,
// text, elements that look like offers) is skipped, and every offer is read.
TEST(FirmwareLibraryCatalogue, OffersWithChildElementsAndTextAreAllRead)
{
    TempFolder folder;
    const auto xml = folder.write("TarnFirmware.xml", R"(<?xml version="1.0"?>
<TarnFirmware Version="1.0.8">
  <Firmware DeviceID="20" FWRevHI="1" FWRevLO="9" PCBRev="1" Filename="QCTB0109A.bin" URL="QCTB0109A.zip">
    <Notes lang="en">Fixes <b>the</b> clock.</Notes>
    <Firmware DeviceID="99" FWRevHI="9" Filename="NESTED.bin" URL="NESTED.zip"/>
    release text
  </Firmware>
  <Firmware DeviceID="24" FWRevHI="2" FWRevLO="0" PCBRev="1" Filename="QCHD0200A.bin" URL="QCHD0200A.zip"><a><b><c>deep</c></b></a></Firmware>
  <Firmware DeviceID="49" FWRevHI="7" FWRevLO="5" PCBRev="1" Filename="DUMA0705A.bin" URL="DUMA0705A.zip"/>
</TarnFirmware>
)");
    FirmwareEntryList entries;
    tarn::test::CapturingLogger logger;
    const auto result = FirmwareLibrary::parseCatalogue(xml, entries, false);
    EXPECT_TRUE(result.parsed);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0]->fileName(), "QCTB0109A.bin");
    EXPECT_EQ(entries[1]->fileName(), "QCHD0200A.bin");
    EXPECT_EQ(entries[2]->fileName(), "DUMA0705A.bin");
    EXPECT_EQ(entries[2]->deviceId, 49);
    EXPECT_FALSE(logger.containsSubstring("NESTED.bin"));

    // The depth limit is far above a catalogue's, and refuses only beyond it.
    for (const int depth : { 32, 33 })
    {
        SCOPED_TRACE(depth);
        std::string nested = "<r><F DeviceID=\"20\" Filename=\"a.bin\" URL=\"a.zip\">";
        for (int i = 3; i <= depth; ++i)
            nested += "<d>";
        for (int i = 3; i <= depth; ++i)
            nested += "</d>";
        nested += "</F></r>";
        const auto deep = folder.write("deep.xml", juce::String(nested));
        FirmwareEntryList read;
        EXPECT_EQ(FirmwareLibrary::parseCatalogue(deep, read, false).parsed, depth == 32);
        EXPECT_EQ(read.size(), depth == 32 ? 1u : 0u);
    }
}

TEST(FirmwareLibraryCatalogue, MalformedDocumentChangesNothing)
{
    const char* documents[] = {
        "",
        "not a catalogue at all",
        "<TarnFirmware Version=\"9.9.9\"><F DeviceID=\"20\" FWRevHI=\"1\" FWRevLO=\"7\" Filename=\"a.bin\" URL=\"a.zip\"/>",
        "<TarnFirmware Version=\"9.9.9\"><F DeviceID=\"20\" Filename=\"a.bin\" URL=\"a.zip\"></TarnFirmware>",
        "<?xml version=\"1.0\"",
        "<TarnFirmware Version=\"9.9.9\" <F/></TarnFirmware>",
        // A document type declaration is refused whatever it declares: none
        // at all, or an external one the reader would never fetch.
        "<!DOCTYPE TarnFirmware><TarnFirmware Version=\"9.9.9\"><F DeviceID=\"20\" FWRevHI=\"1\" FWRevLO=\"9\" "
        "Filename=\"a.bin\" URL=\"a.zip\"/></TarnFirmware>",
        "<?xml version=\"1.0\"?>\n<!DOCTYPE TarnFirmware SYSTEM \"http://127.0.0.1:9/catalogue.dtd\">\n"
        "<TarnFirmware Version=\"9.9.9\"><F DeviceID=\"20\" FWRevHI=\"1\" FWRevLO=\"9\" Filename=\"a.bin\" "
        "URL=\"a.zip\"/></TarnFirmware>",
    };

    for (int i = 0; i <= static_cast<int>(std::size(documents)); ++i)
    {
        SCOPED_TRACE(i);
        TempFolder folder;
        // The last round reads a file that does not exist.
        const auto xml = i < static_cast<int>(std::size(documents))
                             ? folder.write("TarnFirmware.xml", documents[i])
                             : folder.path().getChildFile("TarnFirmware.xml");

        FirmwareEntryList entries;
        addEntry(entries, 20, 1, 7, 2);
        FirmwareEntryList before;
        addEntry(before, 20, 1, 7, 2);

        tarn::test::CapturingLogger logger;
        bool offered = false;
        const auto result = FirmwareLibrary::parseCatalogue(xml, entries, false,
                                                            [&](const juce::String&) { offered = true; });
        EXPECT_FALSE(result.parsed);
        EXPECT_FALSE(result.offerAppUpdate);
        EXPECT_FALSE(offered);
        ASSERT_EQ(entries.size(), 1u);
        expectSameEntry(*entries[0], *before[0]);
        EXPECT_FALSE(logger.contains("Parsing [TarnFirmware.xml]."));
        EXPECT_FALSE(logger.containsSubstring("Adding ["));
        EXPECT_FALSE(logger.containsSubstring("Updating ["));
    }
}

struct NameSafetyCase
{
    const char* fileName;
    const char* url;
    bool accepted;
};

TEST(FirmwareLibraryCatalogue, UnsafeFileNamesAreSkipped)
{
    const NameSafetyCase cases[] = {
        { "QCTB0107B.bin", "QCTB0107B.zip", true },
        { "Firmware 1.7 (B).bin", "QCTB 0107B.zip", true },
        { "F\xc3\xbc" "nf.bin", "f\xc3\xbc" "nf.zip", true },
        { "../QCTB0107B.bin", "QCTB0107B.zip", false },
        { "..", "QCTB0107B.zip", false },
        { "a..b.bin", "QCTB0107B.zip", false },
        { "sub/QCTB0107B.bin", "QCTB0107B.zip", false },
        { "sub\\QCTB0107B.bin", "QCTB0107B.zip", false },
        { "/etc/passwd", "QCTB0107B.zip", false },
        { ".hidden.bin", "QCTB0107B.zip", false },
        { "", "QCTB0107B.zip", false },
        { "QCTB&#x1;.bin", "QCTB0107B.zip", false },   // control characters, written as XML references
        { "QCTB&#x7f;.bin", "QCTB0107B.zip", false },
        { "QCTB&#10;.bin", "QCTB0107B.zip", false },
        // C1 controls, the separators and the bidirectional controls, as
        // references and as raw UTF-8: each can forge or disguise a line
        { "QCTB&#x85;.bin", "QCTB0107B.zip", false },
        { "QCTB&#x9b;2J.bin", "QCTB0107B.zip", false },
        { "QCTB\xe2\x80\xa8.bin", "QCTB0107B.zip", false },
        { "QCTB&#x2029;.bin", "QCTB0107B.zip", false },
        { "gpj.\xe2\x80\xae" "nib.bin", "QCTB0107B.zip", false },
        { "QCTB0107B.bin", "a\xe2\x80\xaa.zip", false },
        { "QCTB0107B.bin", "a&#x202b;.zip", false },
        { "QCTB0107B.bin", "a&#x202c;.zip", false },
        { "QCTB0107B.bin", "a&#x202d;.zip", false },
        { "QCTB&#x2066;.bin", "QCTB0107B.zip", false },
        { "QCTB&#x2069;.bin", "QCTB0107B.zip", false },
        { "QCTB&#x200e;.bin", "QCTB0107B.zip", false },
        { "QCTB&#x200f;.bin", "QCTB0107B.zip", false },
        { "QCTB&#x61c;.bin", "QCTB0107B.zip", false },
        // their neighbours are plain
        { "Fw\xc2\xa0.bin", "Fw\xe2\x80\x90.zip", true },
        { "Fw\xe2\x80\xaf.bin", "Fw\xe2\x81\xa5.zip", true },
        { "QCTB0107B.bin", "../../QCTB0107B.zip", false },
        { "QCTB0107B.bin", "firmware/QCTB0107B.zip", false },
        { "QCTB0107B.bin", "", false },
        { "QCTB0107B.bin", ".zip", false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(juce::String::fromUTF8(c.fileName) + " | " + juce::String::fromUTF8(c.url));
        TempFolder folder;
        // Written by hand so that character references reach the parser as written.
        const juce::String bad = juce::String("<F DeviceID=\"20\" FWRevHI=\"1\" FWRevLO=\"7\" PCBRev=\"2\" Filename=\"")
                                 + juce::String::fromUTF8(c.fileName) + "\" URL=\"" + juce::String::fromUTF8(c.url)
                                 + "\" Date=\"Jun 08, 2020\" SHA256=\"\"/>\n";
        // The element after it is read as usual.
        const auto xml = folder.write("TarnFirmware.xml",
                                      catalogue(bad + element("21", "2", "3", "3", "QCDN_0203C.bin", "QCDN_0203C.zip")));

        FirmwareEntryList entries;
        addEntry(entries, 20, 1, 7, 2); // the same offer as the element under test
        tarn::test::CapturingLogger logger;
        const auto result = FirmwareLibrary::parseCatalogue(xml, entries, false);

        // A reference to a character XML does not allow makes the whole
        // document ill-formed: nothing of it is read.
        if (juce::String::fromUTF8(c.fileName).contains("&#x1;"))
        {
            EXPECT_FALSE(result.parsed);
            ASSERT_EQ(entries.size(), 1u);
            EXPECT_EQ(entries[0]->fileName(), "old.bin");
            continue;
        }
        ASSERT_EQ(entries.size(), 2u);
        EXPECT_EQ(entries[1]->fileName(), "QCDN_0203C.bin");
        if (c.accepted)
        {
            EXPECT_EQ(result.skipped, 0);
            EXPECT_EQ(entries[0]->fileName(), juce::String::fromUTF8(c.fileName));
            EXPECT_EQ(entries[0]->archiveName(), juce::String::fromUTF8(c.url));
        }
        else
        {
            EXPECT_EQ(result.skipped, 1);
            EXPECT_EQ(entries[0]->fileName(), "old.bin"); // not overwritten
            EXPECT_EQ(entries[0]->archiveName(), "old.zip");
            EXPECT_TRUE(logger.containsSubstring("Skipping catalogue entry ["));
            for (const auto& line : logger.lines())
                for (auto p = line.getCharPointer(); ! p.isEmpty(); ++p)
                    EXPECT_FALSE(tarn::isControlCharacter(static_cast<uint32_t>(*p))) << line;
        }
    }

    // Text standing inside the root has no file name either.
    TempFolder folder;
    const auto xml = folder.write("TarnFirmware.xml",
                                  catalogue("stray text\n" + element("20", "1", "7", "2", "a.bin", "a.zip")));
    FirmwareEntryList entries;
    const auto result = FirmwareLibrary::parseCatalogue(xml, entries, false);
    EXPECT_EQ(result.skipped, 1);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0]->deviceId, 20);
}

// A file belongs to one offer: an element whose Filename the family table
// reads as another offer, or that is another listed offer's file (names
// folded for case), is skipped with one line naming both, and no entry is
// pointed at it.
TEST(FirmwareLibraryCatalogue, AnElementNamingAnotherOffersFileIsSkipped)
{
    struct Case
    {
        const char* what;
        juce::String elements;
        juce::String lastLine; // empty: the element is merged
    };
    const char* const m48Skipped = "Skipping catalogue entry [%s] for device 51, firmware 2.7, PCB 3: the file belongs to %s.";
    const auto skipped = [](const char* line, const char* file, const char* owner) {
        return juce::String(line).replaceFirstOccurrenceOf("%s", file).replaceFirstOccurrenceOf("%s", owner);
    };
    const auto m48 = [](const char* file) { return element("51", "2", "7", "3", file, "MXX00207C.zip"); };
    const Case cases[] = {
        {"another family by the name: the Cantor 16's DI-DI file", m48("QCTB0108A.bin"),
         skipped(m48Skipped, "QCTB0108A.bin", "device 20, firmware 1.8, PCB 1")},
        {"another revision by the name", m48("MXX00208C.bin"),
         skipped(m48Skipped, "MXX00208C.bin", "device 51, firmware 2.8, PCB 3")},
        {"another PCB by the name (one the family's rule does not take)", m48("MXX00207B.bin"),
         skipped(m48Skipped, "MXX00207B.bin", "device 51, firmware 2.7, PCB 2")},
        {"a Cantor 16 file of another PCB", element("38", "12", "0", "2", "CAF012A.bin", "CAF012A.zip"),
         "Skipping catalogue entry [CAF012A.bin] for device 38, firmware 12.0, PCB 2: the file belongs to device 38, "
         "firmware 12.0, PCB 1."},
        {"another listed offer's file, in other case", m48("qctb0108a.bin"),
         skipped(m48Skipped, "qctb0108a.bin", "device 20, firmware 1.8, PCB 1")},
        {"a new offer on a listed offer's file", element("51", "2", "8", "3", "m48 2.8.bin", "m.zip")
                                                     + element("51", "2", "9", "3", "M48 2.8.BIN", "n.zip"),
         "Skipping catalogue entry [M48 2.8.BIN] for device 51, firmware 2.9, PCB 3: the file belongs to device 51, "
         "firmware 2.8, PCB 3."},
        {"its own file", m48("MXX00207C.bin"), {}},
        {"a name of no family that no offer has", m48("M48 firmware 2.7.bin"), {}},
        {"the file of the entry it merges into (PCB 2 for PCB 1)",
         element("20", "1", "7", "1", "QCTB0107B.bin", "QCTB0107B.zip"), {}},
        {"a PCB the family's rule takes as the same offer", m48("MXX00207D.bin"), {}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        TempFolder folder;
        for (const char* local : {"MXX00207C.bin", "QCTB0107B.bin", "QCTB0108A.bin"})
            writeFirmware(folder.path(), local, juce::String("image of ") + local);
        FirmwareEntryList entries;
        FirmwareLibrary::listLocalFiles(folder.path(), entries);
        ASSERT_EQ(entries.size(), 3u);
        std::vector<FirmwareEntry> before;
        for (const auto& e : entries)
            before.push_back(*e);

        const auto xml = folder.write("TarnFirmware.xml", catalogue(c.elements));
        tarn::test::CapturingLogger logger;
        const auto result = FirmwareLibrary::parseCatalogue(xml, entries, false);
        ASSERT_TRUE(result.parsed);
        if (c.lastLine.isEmpty())
        {
            EXPECT_EQ(result.skipped, 0);
            EXPECT_EQ(result.updated, 1);
            continue;
        }
        EXPECT_EQ(result.skipped, 1);
        EXPECT_EQ(logger.lines()[logger.lines().size() - 1], c.lastLine);
        EXPECT_EQ(logger.countStartingWith("Skipping catalogue entry ["), 1);
        for (size_t k = 0; k < before.size(); ++k)
            expectSameEntry(*entries[k], before[k]); // the local offers keep their own files
        // No two offers name one file.
        std::set<juce::String> names;
        for (const auto& e : entries)
            EXPECT_TRUE(names.insert(e->fileName().toLowerCase()).second) << e->fileName();
    }

    // Many such elements: the first one's line and one that counts the rest.
    TempFolder folder;
    writeFirmware(folder.path(), "QCTB0108A.bin", "image");
    FirmwareEntryList entries;
    FirmwareLibrary::listLocalFiles(folder.path(), entries);
    juce::String many;
    for (int i = 1; i <= 500; ++i)
        many << element("51", "2", juce::String(i % 100), "3", "QCTB0108A.bin", "x.zip");
    tarn::test::CapturingLogger logger;
    const auto result = FirmwareLibrary::parseCatalogue(folder.write("TarnFirmware.xml", catalogue(many)), entries, false);
    EXPECT_EQ(result.skipped, 500);
    EXPECT_EQ(logger.lines(), juce::StringArray({ "Parsing [TarnFirmware.xml].",
                                                  "Skipping catalogue entry [QCTB0108A.bin] for device 51, firmware 2.1, "
                                                  "PCB 3: the file belongs to device 20, firmware 1.8, PCB 1.",
                                                  "Skipping 499 more catalogue entries: their files belong to other offers." }));
}

// ---------------------------------------------------------------------------
// The kept catalogue

TEST(FirmwareLibraryCatalogue, PreviousCatalogueIsKeptBeforeADownload)
{
    TempFolder folder;
    folder.write("TarnFirmware.xml", "previous run");
    folder.write("TarnFirmware.xml.old", "the run before");

    FirmwareLibrary::keepPreviousCatalogue(folder.path());
    EXPECT_FALSE(folder.path().getChildFile("TarnFirmware.xml").exists());
    EXPECT_EQ(folder.path().getChildFile("TarnFirmware.xml.old").loadFileAsString(), "previous run");

    // Nothing to keep: the older copy stays.
    FirmwareLibrary::keepPreviousCatalogue(folder.path());
    EXPECT_EQ(folder.path().getChildFile("TarnFirmware.xml.old").loadFileAsString(), "previous run");
}

// ---------------------------------------------------------------------------
// Entries stay where they are

TEST(FirmwareLibraryCatalogue, EntriesKeepTheirAddressesAcrossReads)
{
    TempFolder folder;
    writeFirmware(folder.path(), "QCTB0107B.bin", "local 1.7");
    writeFirmware(folder.path(), "CAF012A.bin", "local 12.0");

    FirmwareEntryList entries;
    FirmwareLibrary::listLocalFiles(folder.path(), entries);
    ASSERT_EQ(entries.size(), 2u);

    juce::String first;
    first << element("20", "1", "7", "2", "QCTB0107B.bin", "QCTB0107B.zip")   // updates the local file
          << element("20", "1", "8", "2", "QCTB0108B.bin", "QCTB0108B.zip")   // added
          << element("38", "12", "0", "1", "CAF012A.bin", "CAF012A.zip");     // updates the local file
    const auto xml = folder.write("TarnFirmware.xml", catalogue(first));
    FirmwareLibrary::parseCatalogue(xml, entries, false);
    ASSERT_EQ(entries.size(), 3u);

    std::vector<const FirmwareEntry*> addresses;
    for (const auto& e : entries)
        addresses.push_back(e.get());

    // A second, larger read: the same offers again and many new ones, enough
    // to make the list grow its storage.
    juce::String second = first;
    // Each named as the family's files are: its name is its own offer's.
    for (int i = 0; i < 100; ++i)
    {
        const int revision = 101 + i; // 1.1 to 2.0
        const juce::String name = "KBT0" + juce::String(revision).paddedLeft('0', 4) + "A";
        second << element("96", juce::String(revision / 100), juce::String(revision % 100), "1", name + ".bin",
                          name + ".zip");
    }
    folder.write("TarnFirmware.xml", catalogue(second));
    const auto result = FirmwareLibrary::parseCatalogue(xml, entries, false);
    EXPECT_EQ(result.updated, 3);
    EXPECT_EQ(result.added, 100);

    ASSERT_EQ(entries.size(), 103u);
    for (size_t k = 0; k < addresses.size(); ++k)
        EXPECT_EQ(entries[k].get(), addresses[k]) << k;
    EXPECT_EQ(entries[0]->fileName(), "CAF012A.bin");
    EXPECT_EQ(entries[0]->archiveName(), "CAF012A.zip");
    EXPECT_EQ(entries[0]->present, 1);
    EXPECT_EQ(entries[1]->archiveName(), "QCTB0107B.zip");
    EXPECT_EQ(entries[2]->fileName(), "QCTB0108B.bin");
    EXPECT_EQ(entries[3]->fileName(), "KBT00101A.bin");
}

// ---------------------------------------------------------------------------
// Helpers whose rules other code relies on

TEST(FirmwareLibraryHelpers, LeadingNumberSaturates)
{
    const std::pair<const char*, int32_t> cases[] = {
        { "", 0 },
        { "abc", 0 },
        { "  12x", 12 },
        { "\t\n 5", 5 },
        { "+7", 7 },
        { "-3", -3 },
        { "- 3", 0 },
        { "0107A", 107 },
        { "2147483647", INT_MAX },
        { "2147483648", INT_MAX },
        { "-2147483648", INT_MIN },
        { "-2147483649", INT_MIN },
        { "99999999999999999999999", INT_MAX },
        // Only one sign, right before the digits; only the C white space.
        { "+-5", 0 },
        { "-+5", 0 },
        { "--5", 0 },
        { "+ 5", 0 },
        { "+", 0 },
        { "-", 0 },
        { "\v\f\r7", 7 },
        { "\xc2\xa0" "5", 0 },       // a no-break space is not white space
        { "\xd9\xa1\xd9\xa2", 0 }, // nor are other scripts' digits digits
        // The digits that follow, as far as they go, leading zeros and all.
        { "0x1F", 0 },
        { "1.5", 1 },
        { "12 34", 12 },
        { "-0", 0 },
        { "00000000000000000000042", 42 },
        { "-00000000002147483648", INT_MIN },
        { "  -2147483647", -2147483647 },
        { "4294967296", INT_MAX },
        { "-99999999999999999999999", INT_MIN },
    };
    for (const auto& [text, value] : cases)
        EXPECT_EQ(FirmwareLibrary::leadingNumber(text), value) << '"' << text << '"';
    // A view ends where it says, whatever follows it.
    EXPECT_EQ(FirmwareLibrary::leadingNumber(std::string_view("12345", 2)), 12);
    EXPECT_EQ(FirmwareLibrary::leadingNumber(std::string_view("-5", 1)), 0);
    EXPECT_EQ(FirmwareLibrary::leadingNumber(std::string_view("  7", 2)), 0);
}

TEST(FirmwareLibraryHelpers, DatesUseEnglishMonthNames)
{
    const char* months[] = { "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec" };
    for (int m = 1; m <= 12; ++m)
        EXPECT_EQ(FirmwareLibrary::formatEnglishDate(2021, m, 5), juce::String(months[m - 1]) + " 05, 2021");
    EXPECT_EQ(FirmwareLibrary::formatEnglishDate(2004, 10, 31), "Oct 31, 2004");
    EXPECT_EQ(FirmwareLibrary::formatEnglishDate(juce::Time(1999, 10, 30, 0, 0, 0, 0, true)), "Nov 30, 1999");
}

} // namespace

namespace
{

// A catalogue of n offers for one family whose file names carry a tag, so
// that the offers read tell which file they came from.
juce::String taggedCatalogue(const char* tag, int n)
{
    std::string text = "<?xml version=\"1.0\"?>\n<TarnFirmware Version=\"1.0.0\">\n";
    for (int i = 0; i < n; ++i)
        text += "<F DeviceID=\"20\" FWRevHI=\"" + std::to_string(i / 100) + "\" FWRevLO=\"" + std::to_string(i % 100)
                + "\" PCBRev=\"1\" Filename=\"" + tag + std::to_string(i) + ".bin\" URL=\"" + tag + std::to_string(i)
                + ".zip\" Date=\"Jun 08, 2020\" SHA256=\"" + std::string(64, 'a') + "\"/>\n";
    return juce::String(text + "</TarnFirmware>\n");
}

// The tags of the offers read ("old", "new"), each counted once.
std::set<std::string> tagsOf(const FirmwareLibrary::CatalogueRead& read)
{
    std::set<std::string> tags;
    for (const auto& offer : read->offers)
        tags.insert(offer.entry->fileName().substring(0, 3).toStdString());
    return tags;
}

} // namespace

// The catalogue is read from the one file it opened: a rename of the next
// download over its name, before its first block or between blocks, gives
// the old offers whole, and the next read the new ones; reads racing
// renames give one catalogue or the other, never a mix.
TEST(FirmwareLibraryCatalogue, ACatalogueReplacedWhileItIsReadGivesTheOldOrTheNewOffersNeverAMix)
{
    TempFolder folder;
    const juce::File path = folder.write("TarnFirmware.xml", taggedCatalogue("old", 3000)); // several blocks
    ASSERT_GT(path.getSize(), 3 * 65536);
    const juce::File next = folder.write("TarnFirmware.xml.download", taggedCatalogue("new", 2500));

    for (const int renameAt : { 1, 2 })
    {
        SCOPED_TRACE(renameAt);
        int asked = 0;
        const auto read = FirmwareLibrary::readCatalogueFile(path, [&] {
            if (++asked == renameAt)
                EXPECT_TRUE(next.moveFileTo(path));
            return true;
        });
        ASSERT_TRUE(read.has_value());
        EXPECT_GT(asked, 3);
        EXPECT_EQ(read->offers.size(), 3000u);
        EXPECT_EQ(tagsOf(read), std::set<std::string>({ "old" }));

        const auto after = FirmwareLibrary::readCatalogueFile(path);
        ASSERT_TRUE(after.has_value());
        EXPECT_EQ(after->offers.size(), 2500u);
        EXPECT_EQ(tagsOf(after), std::set<std::string>({ "new" }));
        // The old one back for the second round.
        path.replaceWithText(taggedCatalogue("old", 3000));
        next.replaceWithText(taggedCatalogue("new", 2500));
    }

    // Without a hook: a thread keeps renaming either catalogue over the name.
    path.replaceWithText(taggedCatalogue("old", 1500));
    const juce::File oldCopy = folder.write("old.xml", taggedCatalogue("old", 1500));
    const juce::File newCopy = folder.write("new.xml", taggedCatalogue("new", 1200));
    std::atomic<bool> done { false };
    std::thread renamer([&] {
        for (int i = 0; ! done.load(); ++i)
        {
            const juce::File staged = folder.path().getChildFile("staged.xml");
            (i % 2 == 0 ? oldCopy : newCopy).copyFileTo(staged);
            staged.moveFileTo(path);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    // Twenty whole reads, however often a slow machine lands between two
    // files: the count of tries does not depend on a share of the CPU.
    int reads = 0;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (reads < 20 && std::chrono::steady_clock::now() < giveUp)
    {
        const auto read = FirmwareLibrary::readCatalogueFile(path);
        if (! read)
            continue; // the name was between two files
        ++reads;
        const auto tags = tagsOf(read);
        ASSERT_EQ(tags.size(), 1u);
        EXPECT_EQ(read->offers.size(), *tags.begin() == "old" ? 1500u : 1200u);
    }
    done = true;
    renamer.join();
    EXPECT_GT(reads, 0);
}

// What the listing thread reads is checked again when the file is looked
// at: one removed after the folder was read is skipped with a line of its
// own, in its place, and the others are listed as before.
TEST(FirmwareLibraryLocal, AFileRemovedWhileTheListingRunsIsSkippedWithItsLogLine)
{
    TempFolder folder;
    writeFirmware(folder.path(), "DUMA0304C.bin", "duma");
    writeFirmware(folder.path(), "MXX00210D.bin", "m48");
    writeFirmware(folder.path(), "ROOK0203B.bin", "rook");
    const int folderEntries = 3;

    // goOn is asked before each folder entry, then before each listed file:
    // the second file goes once the folder has been read.
    int asked = 0;
    auto listing = FirmwareLibrary::scanLocalFolder(folder.path(), [&] {
        if (++asked == folderEntries + 2)
            EXPECT_TRUE(folder.path().getChildFile("MXX00210D.bin").deleteFile());
        return true;
    });
    EXPECT_EQ(asked, folderEntries + 3);

    tarn::test::CapturingLogger logger;
    FirmwareEntryList entries;
    OfferIndex index;
    const auto added = FirmwareLibrary::addLocalFiles(std::move(listing), entries, index);
    EXPECT_EQ(added, (std::vector<size_t> { 0, 1 }));
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0]->fileName(), "DUMA0304C.bin");
    EXPECT_EQ(entries[1]->fileName(), "ROOK0203B.bin");
    EXPECT_EQ(entries[1]->dateText(), "Jun 08, 2020");
    EXPECT_TRUE(entries[1]->digestPending);
    EXPECT_EQ(logger.lines(), juce::StringArray({ "Found [DUMA0304C.bin]", "Skipped [MXX00210D.bin]: the file is gone.",
                                                  "Found [ROOK0203B.bin]" }));

    // A stop asked for ends the listing: after the folder is read, nothing
    // more is looked at.
    int calls = 0;
    const auto stopped = FirmwareLibrary::scanLocalFolder(folder.path(), [&] { return ++calls <= folderEntries - 1; });
    EXPECT_EQ(calls, folderEntries);
    EXPECT_TRUE(stopped.files.empty());
}

namespace
{

// The index against a scan of its list, through growth from empty, renames
// (tombstones and the rehashes that clear them) and names whose keys
// collide: "X0_" and "X1@" hash alike, folded for case or not.
TEST(OfferIndex, AgreesWithAScanOfItsListThroughGrowthRenamesAndCollidingKeys)
{
    const std::vector<juce::String> names = { "X0_.bin", "X1@.bin", "x0_.BIN", "Y0_.bin", "Y1@.bin", "Z.bin", "z.bin" };
    ASSERT_EQ(OfferIndex::fileKeyOf("X0_.bin"), OfferIndex::fileKeyOf("X1@.bin"));
    ASSERT_EQ(OfferIndex::fileKeyOf("Z.bin"), OfferIndex::fileKeyOf("z.BIN"));

    FirmwareEntryList list;
    OfferIndex index;
    uint32_t seed = 12345;
    const auto next = [&seed](uint32_t below) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % below;
    };
    const auto expectAgreement = [&] {
        // Every identity: the first entry of the list that is the same offer.
        for (const uint8_t id : { uint8_t { 38 }, uint8_t { 41 } })
            for (uint8_t lo = 0; lo < 3; ++lo)
                for (uint8_t pcb = 0; pcb < 4; ++pcb)
                {
                    FirmwareEntry* first = nullptr;
                    for (const auto& e : list)
                        if (e->deviceId == id && e->revHi == 1 && e->revLo == lo
                            && FirmwareLibrary::pcbMatches(id, e->pcbRev, pcb))
                        {
                            first = e.get();
                            break;
                        }
                    ASSERT_EQ(index.find(id, 1, lo, pcb), first);
                }
        // Every name, folded for case, with and without an entry set aside.
        for (const auto& name : names)
            for (const FirmwareEntry* besides : std::initializer_list<const FirmwareEntry*> {
                     nullptr, list.empty() ? nullptr : list[next(static_cast<uint32_t>(list.size()))].get() })
            {
                const FirmwareEntry* owner
                    = index.fileOwner(name.toUpperCase(), OfferIndex::fileKeyOf(name.toUpperCase()), besides);
                const bool anyOwner = std::any_of(list.begin(), list.end(), [&](const auto& e) {
                    return e.get() != besides && e->fileName().equalsIgnoreCase(name);
                });
                ASSERT_EQ(owner != nullptr, anyOwner) << name;
                if (owner != nullptr)
                {
                    EXPECT_NE(owner, besides);
                    EXPECT_TRUE(owner->fileName().equalsIgnoreCase(name));
                }
            }
    };

    for (int step = 0; step < 600; ++step)
    {
        if (list.empty() || next(3) != 0)
        {
            auto e = std::make_unique<FirmwareEntry>();
            e->deviceId = next(2) == 0 ? 38 : 41;
            e->revHi = 1;
            e->revLo = static_cast<uint8_t>(next(3));
            e->pcbRev = static_cast<uint8_t>(next(4));
            e->setFileName(names[next(static_cast<uint32_t>(names.size()))]);
            // Half are taken in before they join the list, as a listing's
            // copy of the index does; the rest when the list is covered.
            if (next(2) == 0)
                index.add(*e, OfferIndex::fileKeyOf(e->fileName()));
            list.push_back(std::move(e));
            index.cover(list);
        }
        else
        {
            FirmwareEntry& e = *list[next(static_cast<uint32_t>(list.size()))];
            const juce::String oldName = e.fileName();
            e.setFileName(names[next(static_cast<uint32_t>(names.size()))]);
            index.renamed(e, oldName, OfferIndex::fileKeyOf(e.fileName()));
        }
        ASSERT_EQ(index.size(), list.size());
        if (step % 7 == 0)
            expectAgreement();
    }
    expectAgreement();
}

} // namespace

namespace
{

// An entry's three texts, kept in one block: each reads back as set, UTF-8
// and empty texts too, a setter changes its own text alone, and a copy owns
// its block.
TEST(OfferTexts, EachTextReadsBackAsSetAndCopiesAreTheirOwn)
{
    const juce::String accented = juce::String::fromUTF8("Jun 08, 2020 \xC3\xA9\xE2\x82\xAC");
    struct Case
    {
        juce::String file, date, archive;
    };
    for (const auto& c : { Case { "QCTB0107B.bin", accented, "QCTB0107B.zip" }, Case { "", "", "" },
                           Case { "", "Jun 08, 2020", "" }, Case { "a.bin", "", "" }, Case { "", "", "b.zip" } })
    {
        FirmwareEntry e(20, 1, 7, 2, c.file, c.date, c.archive);
        EXPECT_EQ(e.fileName(), c.file);
        EXPECT_EQ(e.dateText(), c.date);
        EXPECT_EQ(e.archiveName(), c.archive);
        EXPECT_TRUE(c.file == e.texts.fileNameRef());
        EXPECT_TRUE(c.date == e.texts.dateTextRef());

        FirmwareEntry copy = e;
        copy.setDateText("Jan 01, 2001");
        EXPECT_EQ(copy.fileName(), c.file);
        EXPECT_EQ(copy.dateText(), "Jan 01, 2001");
        EXPECT_EQ(copy.archiveName(), c.archive);
        copy.setFileName("renamed.bin");
        copy.setArchiveName("renamed.zip");
        EXPECT_EQ(copy.dateText(), "Jan 01, 2001");
        EXPECT_EQ(e.fileName(), c.file);
        EXPECT_EQ(e.dateText(), c.date);
        EXPECT_EQ(e.archiveName(), c.archive);

        e = copy;
        copy.setFileName("again.bin");
        EXPECT_EQ(e.fileName(), "renamed.bin");
        EXPECT_EQ(e.archiveName(), "renamed.zip");
    }
}

} // namespace

namespace
{

// A catalogue with every kind of element: additions, an update of a local
// offer, a duplicate (added, then updated), elements on another offer's file
// and unsafe names, under a newer application's version.
juce::String everyKindOfElement()
{
    juce::String e;
    for (int i = 0; i < 7; ++i)
        e << element("51", "3", juce::String(i), "3", "MXX003" + juce::String(i).paddedLeft('0', 2) + "C.bin", "a.zip");
    e << element("51", "2", "7", "3", "MXX00207C.bin", "MXX00207C.zip", juce::String::repeatedString("ab", 32));
    e << element("51", "3", "1", "3", "MXX00301C.bin", "again.zip");
    e << element("51", "4", "1", "3", "QCTB0108A.bin", "x.zip") << element("51", "4", "2", "3", "QCTB0108A.bin", "y.zip");
    e << element("51", "4", "3", "3", "../up.bin", "u.zip") << element("51", "4", "4", "3", "a/b.bin", "v.zip");
    for (int i = 0; i < 5; ++i)
        e << element("20", "2", juce::String(i), "1", "QCTB02" + juce::String(i).paddedLeft('0', 2) + "A.bin", "q.zip");
    return e;
}

} // namespace

// Taken in slices of any size, the merge logs, adds, updates and skips what
// the one-step merge does, in the same order, and makes the update offer
// once, before any element's line.
TEST(FirmwareLibraryCatalogue, AMergeInSlicesIsTheOneStepMerge)
{
    TempFolder folder;
    for (const char* local : {"MXX00207C.bin", "QCTB0108A.bin"})
        writeFirmware(folder.path(), local, juce::String("image of ") + local);
    const auto xml = folder.write("TarnFirmware.xml", catalogue(everyKindOfElement(), " Version=\"99.0.0\""));

    const auto merged = [&](std::optional<size_t> slice, juce::StringArray& lines, int& linesAtOffer) {
        FirmwareEntryList entries;
        FirmwareLibrary::listLocalFiles(folder.path(), entries);
        tarn::test::CapturingLogger logger;
        int offers = 0;
        const auto offer = [&](const juce::String& version) {
            EXPECT_EQ(version, "99.0.0");
            ++offers;
            linesAtOffer = logger.lines().size();
        };
        FirmwareLibrary::CatalogueResult result;
        if (! slice)
        {
            result = FirmwareLibrary::parseCatalogue(xml, entries, false, offer);
        }
        else
        {
            OfferIndex index(entries);
            FirmwareLibrary::CatalogueMerge merge(FirmwareLibrary::readCatalogueFile(xml), false, offer);
            int steps = 0;
            while (! merge.step(entries, index, *slice))
                ++steps;
            EXPECT_EQ(steps, (16 - 1) / static_cast<int>(*slice)); // the 16 elements with safe names
            EXPECT_TRUE(merge.finished());
            result = merge.result();
        }
        EXPECT_EQ(offers, 1);
        lines = logger.lines();
        return std::make_pair(result, std::move(entries));
    };

    juce::StringArray oneStepLines;
    int oneStepOffer = -1;
    const auto [oneStep, oneStepEntries] = merged(std::nullopt, oneStepLines, oneStepOffer);
    ASSERT_TRUE(oneStep.parsed);
    EXPECT_EQ(oneStep.added, 12);
    EXPECT_EQ(oneStep.updated, 2);
    EXPECT_EQ(oneStep.skipped, 4);
    EXPECT_EQ(oneStepOffer, 1); // after "Parsing [TarnFirmware.xml]." only
    for (const size_t slice : {size_t{1}, size_t{2}, size_t{5}, size_t{17}})
    {
        SCOPED_TRACE(slice);
        juce::StringArray lines;
        int atOffer = -1;
        const auto [result, entries] = merged(slice, lines, atOffer);
        EXPECT_EQ(lines, oneStepLines);
        EXPECT_EQ(atOffer, oneStepOffer);
        EXPECT_EQ(result.versionText, oneStep.versionText);
        EXPECT_EQ(result.added, oneStep.added);
        EXPECT_EQ(result.updated, oneStep.updated);
        EXPECT_EQ(result.skipped, oneStep.skipped);
        ASSERT_EQ(entries.size(), oneStepEntries.size());
        for (size_t k = 0; k < entries.size(); ++k)
            expectSameEntry(*entries[k], *oneStepEntries[k]);
    }
}

// Offers added to the list between two slices (a listing taken over) are
// held against by the rest: an element on such an offer's file is skipped,
// one of its version updates it.
TEST(FirmwareLibraryCatalogue, ASliceHoldsAgainstOffersAddedSinceTheLast)
{
    TempFolder folder;
    const auto xml = folder.write(
        "TarnFirmware.xml",
        catalogue(element("51", "3", "0", "3", "MXX00300C.bin", "a.zip")
                  + element("51", "3", "1", "3", "LATE.bin", "b.zip")
                  + element("51", "5", "5", "3", "MXX00505C.bin", "c.zip")));
    FirmwareEntryList entries;
    OfferIndex index(entries);
    tarn::test::CapturingLogger logger;
    FirmwareLibrary::CatalogueMerge merge(FirmwareLibrary::readCatalogueFile(xml), false, {});
    ASSERT_FALSE(merge.step(entries, index, 1));
    ASSERT_EQ(entries.size(), 1u);
    FirmwareEntry& late = addEntry(entries, 51, 3, 2, 3);
    late.setFileName("LATE.bin");
    addEntry(entries, 51, 5, 5, 3).setFileName("MXX00505C.bin");
    EXPECT_TRUE(merge.step(entries, index, 5));
    EXPECT_EQ(merge.result().added, 1);
    EXPECT_EQ(merge.result().updated, 1);
    EXPECT_EQ(merge.result().skipped, 1);
    EXPECT_EQ(entries.size(), 3u);
    EXPECT_TRUE(logger.contains("Skipping catalogue entry [LATE.bin] for device 51, firmware 3.1, PCB 3: the file "
                                "belongs to device 51, firmware 3.2, PCB 3."));
    EXPECT_TRUE(logger.contains("Updating [MXX00505C.bin]"));
}
