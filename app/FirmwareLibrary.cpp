/*
 * Builds the firmware offer list from two sources: the "*.bin" files of the support folder, whose
 * device, revision and PCB revision are read from the file name, and the XML catalogue, whose
 * entries carry them as attributes. Both sources go through findSameOffer. A local file that
 * matches an offer already listed is skipped, while a matching catalogue entry updates that offer
 * in place. A local file enters with present set and its own SHA-256 as the expected digest. A
 * catalogue entry replaces the names, date and expected digest of a matching offer, or enters as a
 * new offer with present 0. The rest are helpers: conversions from text to numbers, digests and
 * versions, English dates, and checks on catalogue file names and version texts.
 */
#include "app/FirmwareLibrary.h"

#include "base/Log.h"
#include "base/Text.h"

#include <juce_cryptography/juce_cryptography.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <strings.h>
#include <filesystem>
#include <system_error>
#include <string>
#include <vector>

namespace
{

// Where a local file name keeps its revision number and PCB letter.
enum class NameLayout
{
    rev4Pcb8,      // revision number from character 4, PCB letter at 8
    rev5Pcb9,      // revision number from character 5, PCB letter at 9
    rev3x100Pcb6,  // revision number from character 3 times 100, PCB letter at 6
    twoNumbers     // number at 5 times 100 plus number at 7, no PCB letter
};

// One row of namePrefixes: the four leading characters, the device id they give, and where the
// revision and PCB letter sit.
struct NamePrefix
{
    const char* prefix;
    uint8_t deviceId;
    NameLayout layout;
};

// Every prefix is four characters long and all differ, so at most one matches a name and the order
// of the table does not matter.
constexpr NamePrefix namePrefixes[] = {
    { "MXX0", 51, NameLayout::rev4Pcb8 },
    { "DUMA", 49, NameLayout::rev4Pcb8 },
    { "QCTB", 20, NameLayout::rev4Pcb8 },
    { "QCHD", 24, NameLayout::rev4Pcb8 },
    { "QCMA", 19, NameLayout::rev4Pcb8 },
    { "QCB3", 22, NameLayout::rev4Pcb8 },
    { "ROOK", 97, NameLayout::rev4Pcb8 },
    { "KBT0", 96, NameLayout::rev4Pcb8 },
    { "D40E", 40, NameLayout::rev4Pcb8 },
    { "QCDN", 21, NameLayout::rev5Pcb9 },
    { "QMDI", 2, NameLayout::rev5Pcb9 },
    { "CA80", 39, NameLayout::rev3x100Pcb6 },
    { "CAF0", 38, NameLayout::rev3x100Pcb6 },
    { "QCUS", 50, NameLayout::twoNumbers },
};

// A name too short for its fields reads as character code 0 past its end.
class NameText
{
public:
    // Keeps the name as its UTF-8 bytes, so the positions below count bytes, not characters.
    explicit NameText(const juce::String& name) : bytes(name.toStdString()) {}

    uint8_t at(size_t i) const { return i < bytes.size() ? static_cast<uint8_t>(bytes[i]) : 0; }

    int32_t numberAt(size_t i) const
    {
        // Reads the decimal number starting at i with leadingNumber, so "0205C" gives 205; a
        // position past the end gives 0.
        return i < bytes.size() ? FirmwareLibrary::leadingNumber(std::string_view(bytes).substr(i)) : 0;
    }

    // "NC" (not coded) is PCB revision 0; a letter counts from A = 1.
    uint8_t pcbAt(size_t i) const
    {
        if (at(i) == 'N' && at(i + 1) == 'C')
            return 0;
        // Letters count from 'A' (0x41) = 1, so 'C' gives 3. A lowercase letter gives 33 or more,
        // and a name that ends before the letter gives 0 - 0x40, which wraps to 192.
        return static_cast<uint8_t>(at(i) - 0x40);
    }

    // A name shorter than the prefix compares unequal, so it never matches.
    bool startsWith(const char* prefix) const { return bytes.compare(0, std::strlen(prefix), prefix) == 0; }

private:
    std::string bytes;
};

// Only the low 16 bits of a revision number count; below 100 it is all
// revision high.
void splitRevision(uint32_t number, FirmwareEntry& entry)
{
    // Worked cases: 205 gives 2.05, 1207 gives 12.07, 65 gives 65.0, and 65636 keeps only 100 and
    // gives 1.0.
    const uint32_t v = number & 0xFFFFu;
    if (v >= 100)
    {
        entry.revHi = static_cast<uint8_t>(v / 100);
        entry.revLo = static_cast<uint8_t>(v % 100);
    }
    else
    {
        entry.revHi = static_cast<uint8_t>(v);
        entry.revLo = 0;
    }
}

uint8_t lowByte(const juce::XmlElement& element, const char* attribute)
{
    // A missing attribute reads as empty text and gives 0. Only the number's low byte is kept, so
    // "300" gives 44 and "-1" gives 255.
    const auto text = element.getStringAttribute(attribute).toStdString();
    return static_cast<uint8_t>(static_cast<uint32_t>(FirmwareLibrary::leadingNumber(text)) & 0xFFu);
}

int hexValue(uint8_t c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    // Any other character, including a position past the end of the text, gives -1; digestFromText
    // folds that value into the byte.
    return -1;
}

std::array<uint8_t, 32> sha256Of(const juce::File& file)
{
    std::array<uint8_t, 32> digest {};
    // Reads the whole file. The 32 bytes are copied only when the hash yields exactly that many.
    const auto raw = juce::SHA256(file).getRawData();
    if (raw.getSize() == digest.size())
        std::memcpy(digest.data(), raw.getData(), digest.size());
    return digest;
}

} // namespace

int32_t FirmwareLibrary::leadingNumber(std::string_view text)
{
    size_t i = 0;
    // Skips leading white space as isspace does in the C locale: space, and tab through carriage
    // return.
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')))
        ++i;

    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';

    // Accumulate the magnitude up to just past the int range, then clamp.
    constexpr int64_t limit = static_cast<int64_t>(INT_MAX) + 1;
    // Worked cases: "  -42abc" gives -42, "99999999999" gives INT_MAX, "-2147483648" reaches
    // INT_MIN exactly, and empty text gives 0.
    int64_t magnitude = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        magnitude = std::min(limit, magnitude * 10 + (text[i] - '0'));

    const int64_t value = negative ? -magnitude : magnitude;
    return static_cast<int32_t>(std::clamp<int64_t>(value, INT_MIN, INT_MAX));
}

bool FirmwareLibrary::identityFromFileName(const juce::String& nameWithoutExtension, FirmwareEntry& identity)
{
    const NameText name(nameWithoutExtension);

    // Finds the first prefix the name starts with. An unknown prefix returns false without
    // touching identity.
    const auto* known = std::find_if(std::begin(namePrefixes), std::end(namePrefixes),
                                     [&](const NamePrefix& p) { return name.startsWith(p.prefix); });
    if (known == std::end(namePrefixes))
        return false;

    identity.deviceId = known->deviceId;
    // Wrapping unsigned arithmetic: only the low 16 bits are kept anyway.
    uint32_t revision = 0;
    switch (known->layout)
    {
        case NameLayout::rev4Pcb8:
            // For "DUMA0205C", the number from character 4 is 205 and the letter at 8 is 'C',
            // giving revision 2.05 for PCB revision 3.
            revision = static_cast<uint32_t>(name.numberAt(4));
            identity.pcbRev = name.pcbAt(8);
            break;
        case NameLayout::rev5Pcb9:
            revision = static_cast<uint32_t>(name.numberAt(5));
            identity.pcbRev = name.pcbAt(9);
            break;
        case NameLayout::rev3x100Pcb6:
            // Character 3 is the prefix's own final '0', which leadingNumber reads as a leading
            // zero. So "CA802_C" gives 2 * 100 = 200, i.e. 2.0, for PCB revision 3.
            revision = static_cast<uint32_t>(name.numberAt(3)) * 100u;
            identity.pcbRev = name.pcbAt(6);
            break;
        case NameLayout::twoNumbers:
            // For "QCUS_1_23", the result is 1 * 100 + 23 = 123, i.e. 1.23.
            revision = static_cast<uint32_t>(name.numberAt(5)) * 100u + static_cast<uint32_t>(name.numberAt(7));
            identity.pcbRev = 0;
            break;
    }
    splitRevision(revision, identity);
    return true;
}

FirmwareEntry* FirmwareLibrary::findSameOffer(const FirmwareEntryList& entries,
                                              uint8_t deviceId, uint8_t revHi, uint8_t revLo, uint8_t pcbRev)
{
    for (const auto& e : entries)
    {
        // The first matching entry in list order wins.
        if (e->deviceId != deviceId || e->revHi != revHi || e->revLo != revLo)
            continue;
        // Cantor 16 and Cantor 8 builds are for one PCB revision only; any
        // other firmware also suits later boards.
        const bool pcbMatches = (deviceId == 38 || deviceId == 39) ? e->pcbRev == pcbRev : e->pcbRev >= pcbRev;
        // For a family other than 38 or 39, an entry for PCB 3 matches a request for PCB 2 but not
        // one for PCB 4.
        if (pcbMatches)
            return e.get();
    }
    return nullptr;
}

void FirmwareLibrary::listLocalFiles(const juce::File& supportFolder, FirmwareEntryList& entries)
{
    // A missing folder, or a path that is a file, adds nothing.
    if (! supportFolder.isDirectory())
        return;

    // Listed with the standard library: the framework would make a string
    // of every name before we could check it, and a malformed one corrupts
    // its memory. Each name is checked as UTF-8 first; a bad one is skipped.
    std::vector<juce::File> files;
    std::error_code error;
    const std::filesystem::path folder(supportFolder.getFullPathName().toStdString());
    // An error while opening or advancing the walk ends it quietly; the files found so far are
    // kept.
    for (std::filesystem::directory_iterator it(folder, error), end; ! error && it != end; it.increment(error))
    {
        const std::string name = it->path().filename().string();
        // "*.bin" in any case, as the framework's pattern matched before.
        if (name.size() < 4 || strncasecmp(name.c_str() + name.size() - 4, ".bin", 4) != 0)
            continue;
        std::error_code typeError;
        // A file whose type cannot be read counts as not regular and is skipped.
        if (! it->is_regular_file(typeError))
            continue;
        const auto text = tarn::stringFromUtf8(name);
        if (! text)
        {
            tarn::log("Skipped [" + tarn::printableBytes(name) + "]: the file name is not UTF-8");
            continue;
        }
        // Rebuilt from the decoded name under the support folder, so the juce::File names the same
        // directory entry.
        files.push_back(supportFolder.getChildFile(*text));
    }
    // The file system's order is arbitrary, and the first of two files for
    // the same offer wins.
    std::sort(files.begin(), files.end(),
              [](const juce::File& a, const juce::File& b) { return a.getFileName() < b.getFileName(); });

    for (const auto& file : files)
    {
        auto entry = std::make_unique<FirmwareEntry>();
        const auto stem = file.getFileNameWithoutExtension();
        // A name without a known prefix is not an offer and is dropped.
        if (! identityFromFileName(stem, *entry))
            continue;
        // Unlike a catalogue entry, a local duplicate does not update the earlier entry: the
        // earlier file stays the offer.
        if (findSameOffer(entries, entry->deviceId, entry->revHi, entry->revLo, entry->pcbRev) != nullptr)
            continue;

        entry->fileName = file.getFileName();
        entry->dateText = formatEnglishDate(file.getLastModificationTime()); // time 0 when unreadable
        // The archive name becomes the stem plus a lowercase ".bin", whatever case the file's
        // extension had; fileName keeps the actual name.
        entry->archiveName = stem + ".bin";
        entry->present = 1;
        // The file is hashed here, one file after another, on the calling thread. Because the
        // expected digest is the file's own, the file checks out until a catalogue entry for the
        // same offer sets expectedDigest.
        entry->computedDigest = sha256Of(file);
        entry->expectedDigest = entry->computedDigest;
        tarn::log("Found [" + tarn::printable(entry->fileName) + "]");
        entries.push_back(std::move(entry));
    }
}

FirmwareLibrary::CatalogueResult FirmwareLibrary::parseCatalogue(const juce::File& path,
                                                                 FirmwareEntryList& entries,
                                                                 bool createXml,
                                                                 const AppUpdateOffer& offerAppUpdate)
{
    CatalogueResult result;

    // Parsed from text, so that the document cannot make the parser read
    // other files (external DTDs and entities).
    const auto document = path.existsAsFile() ? juce::XmlDocument::parse(path.loadFileAsString()) : nullptr;
    if (document == nullptr)
    {
        tarn::log("Parsing [TarnFirmware.xml] failed: not an XML document.");
        return result;
    }
    result.parsed = true;
    tarn::log("Parsing [TarnFirmware.xml].");

    // The version goes into the name of the application update's download.
    result.versionText = document->getStringAttribute("Version");
    // Only text of digits and dots gives a version value; otherwise versionValue keeps the
    // result's default.
    if (isVersionText(result.versionText))
        result.versionValue = versionValue(result.versionText);
    else if (result.versionText.isNotEmpty())
        tarn::log("Ignoring catalogue Version [" + tarn::printable(result.versionText) + "]: not digits and dots.");

    // An update is offered only when no XML is being created and the catalogue's version is above
    // ownVersionValue. The callback runs only when one was given.
    result.offerAppUpdate = ! createXml && result.versionValue > ownVersionValue;
    if (result.offerAppUpdate && offerAppUpdate)
        offerAppUpdate(result.versionText);

    // Each child element is one offer; its tag name is not checked.
    for (const auto* element : document->getChildIterator())
    {
        const auto fileName = element->getStringAttribute("Filename");
        const auto archiveName = element->getStringAttribute("URL");

        // Both names become paths in the support folder (download target,
        // unpacked file, deletion after a failed digest check).
        if (! isPlainFileName(fileName) || ! isPlainFileName(archiveName))
        {
            tarn::log("Skipping catalogue entry [" + tarn::printable(fileName) + "] [" + tarn::printable(archiveName)
                      + "]: Filename and URL must be plain file names.");
            ++result.skipped;
            continue;
        }

        // Each numeric attribute keeps only its low byte, and a missing one gives 0.
        const uint8_t id = lowByte(*element, "DeviceID");
        const uint8_t hi = lowByte(*element, "FWRevHI");
        const uint8_t lo = lowByte(*element, "FWRevLO");
        const uint8_t pcb = lowByte(*element, "PCBRev");
        const auto dateText = element->getStringAttribute("Date");
        const auto digest = digestFromText(element->getStringAttribute("SHA256"));

        // The match also finds entries added earlier from this same catalogue, so a repeated entry
        // updates the first one instead of being added twice. present is left as it was, so a
        // local file stays present under the catalogue's names.
        if (auto* existing = findSameOffer(entries, id, hi, lo, pcb))
        {
            existing->fileName = fileName;
            existing->dateText = dateText;
            existing->archiveName = archiveName;
            existing->expectedDigest = digest;
            tarn::log("Updating [" + fileName + "]");
            ++result.updated;
            continue;
        }

        auto entry = std::make_unique<FirmwareEntry>();
        entry->deviceId = id;
        entry->revHi = hi;
        entry->revLo = lo;
        entry->pcbRev = pcb;
        entry->fileName = fileName;
        entry->dateText = dateText;
        entry->archiveName = archiveName;
        // With present 0, the offer's file must be fetched first; the row's button then reads "Get
        // Firmware".
        entry->present = 0;
        entry->expectedDigest = digest;
        tarn::log("Adding [" + fileName + "]");
        entries.push_back(std::move(entry));
        ++result.added;
    }
    return result;
}

void FirmwareLibrary::keepPreviousCatalogue(const juce::File& supportFolder)
{
    // Only an existing catalogue is kept: any older previous copy is deleted first, then the
    // current file takes its name.
    const auto current = supportFolder.getChildFile(catalogueFileName);
    if (! current.existsAsFile())
        return;
    const auto previous = supportFolder.getChildFile(previousCatalogueFileName);
    previous.deleteFile();
    current.moveFileTo(previous);
}

FirmwareLibrary::CatalogueResult FirmwareLibrary::fallBackToPreviousCatalogue(const juce::File& supportFolder,
                                                                              FirmwareEntryList& entries,
                                                                              bool createXml,
                                                                              const AppUpdateOffer& offerAppUpdate)
{
    // The current catalogue is deleted first, whether or not a previous copy exists.
    const auto target = supportFolder.getChildFile(catalogueFileName);
    if (target.exists())
        target.deleteFile();

    const auto previous = supportFolder.getChildFile(previousCatalogueFileName);
    // A previous copy no larger than previousCatalogueMinimumSize is ignored, and the
    // default-constructed result is returned.
    if (previous.existsAsFile() && previous.getSize() > previousCatalogueMinimumSize)
        return parseCatalogue(previous, entries, createXml, offerAppUpdate);
    return {};
}

std::array<uint8_t, 32> FirmwareLibrary::digestFromText(const juce::String& text)
{
    const auto bytes = text.toStdString();
    // Each byte comes from two hex characters, high nibble first, so text starting "ab" gives
    // 0xAB. A non-hex or missing character counts as -1, so text that is too short fills its
    // remaining bytes with (16 * -1 - 1) & 0xFF = 0xEF.
    const auto v = [&](size_t i) { return i < bytes.size() ? hexValue(static_cast<uint8_t>(bytes[i])) : -1; };

    std::array<uint8_t, 32> digest {};
    for (size_t k = 0; k < digest.size(); ++k)
        digest[k] = static_cast<uint8_t>((16 * v(2 * k) + v(2 * k + 1)) & 0xFF);
    return digest;
}

int64_t FirmwareLibrary::versionValue(const juce::String& text)
{
    const auto number = [](const juce::String& s) { return static_cast<int64_t>(leadingNumber(s.toStdString())); };

    // The major part comes from the start, the minor from after the first dot, and the patch from
    // after the last dot. So "1.0.8" gives 65536 + 0 + 8 = 65544, the same form as
    // applicationVersionNumber. With a single dot, minor and patch read the same part, so "2.5"
    // gives 131072 + 1280 + 5 = 132357.
    const int64_t a = number(text);
    int64_t b = 0, c = 0;
    if (text.containsChar('.'))
    {
        b = number(text.fromFirstOccurrenceOf(".", false, false));
        c = number(text.fromLastOccurrenceOf(".", false, false));
    }
    return a * 65536 + b * 256 + c;
}

juce::String FirmwareLibrary::formatEnglishDate(int year, int month, int day)
{
    static constexpr const char* months[] = { "Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec" };
    const char* name = (month >= 1 && month <= 12) ? months[month - 1] : "???";
    return juce::String(name) + " " + juce::String(day).paddedLeft('0', 2) + ", " + juce::String(year);
}

juce::String FirmwareLibrary::formatEnglishDate(juce::Time localTime)
{
    // juce::Time counts months from 0, hence the + 1; the fields are those of the local time.
    return formatEnglishDate(localTime.getYear(), localTime.getMonth() + 1, localTime.getDayOfMonth());
}

bool FirmwareLibrary::isPlainFileName(const juce::String& name)
{
    // Rejects empty names, names starting with a dot, and any name containing "..", so "a..b.bin"
    // fails too.
    if (name.isEmpty() || name.startsWithChar('.') || name.contains(".."))
        return false;
    for (auto p = name.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;
        // Refuses a separator of either style, any character below space, and DEL, so the name
        // stays a single path component.
        if (c == '/' || c == '\\' || c < 0x20 || c == 0x7F)
            return false;
    }
    return true;
}

bool FirmwareLibrary::isVersionText(const juce::String& text)
{
    // Only digits and dots pass: "1.2-beta" fails, while "..." passes and gives a versionValue of
    // 0.
    return text.isNotEmpty() && text.containsOnly("0123456789.");
}
