#include "app/library/FirmwareLibrary.h"

#include "app/library/FileDigest.h"
#include "base/Log.h"
#include "base/Text.h"
#include "device/DeviceIdentity.h"

#include <expat.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <strings.h>
#include <system_error>
#include <tuple>
#include <vector>

namespace
{

// A name too short for its fields reads as character code 0 past its end.
class NameText
{
public:
    explicit NameText(const juce::String& name) : bytes(name.toStdString()) {}

    uint8_t at(size_t i) const { return i < bytes.size() ? static_cast<uint8_t>(bytes[i]) : 0; }

    int32_t numberAt(size_t i) const
    {
        return i < bytes.size() ? FirmwareLibrary::leadingNumber(std::string_view(bytes).substr(i)) : 0;
    }

    // "NC" (not coded) is PCB revision 0; a letter counts from A = 1.
    uint8_t pcbAt(size_t i) const
    {
        if (at(i) == 'N' && at(i + 1) == 'C')
            return 0;
        return static_cast<uint8_t>(at(i) - 0x40);
    }

    bool startsWith(const char* prefix) const { return bytes.compare(0, std::strlen(prefix), prefix) == 0; }

private:
    std::string bytes;
};

// Only the low 16 bits of a revision number count; below 100 it is all
// revision high.
void splitRevision(uint32_t number, FirmwareEntry& entry)
{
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

uint8_t lowByte(const std::string& text)
{
    return static_cast<uint8_t>(static_cast<uint32_t>(FirmwareLibrary::leadingNumber(text)) & 0xFFu);
}

int hexValue(uint8_t c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A local file that cannot be read keeps a zero digest; the digest check
// before programming reads it again and refuses it then.
juce::String textOf(const std::string& bytes)
{
    return tarn::stringFromUtf8(bytes).value_or(juce::String());
}

// The catalogue document as read, before anything is merged.
struct CatalogueElement
{
    std::string deviceId, revHi, revLo, pcbRev, fileName, date, url, sha256;
};

struct CatalogueDocument
{
    std::string version;
    std::vector<CatalogueElement> elements;
};

// Reads the catalogue with a parser that is given no way to grow the
// document: a document type declaration (and with it every entity but the
// predefined ones) is refused. Only the root's children are offers; what
// lies inside an offer is skipped, and a document nested deeper than any
// catalogue is refused. The document comes from the network.
class CatalogueReader
{
public:
    std::optional<CatalogueDocument> read(std::string_view bytes)
    {
        if (bytes.size() > FirmwareLibrary::maximumCatalogueSize)
            return std::nullopt;

        std::unique_ptr<std::remove_pointer_t<XML_Parser>, decltype(&XML_ParserFree)> parser(
            XML_ParserCreate(nullptr), &XML_ParserFree);
        if (parser == nullptr)
            return std::nullopt;
        p = parser.get();
        XML_SetUserData(p, this);
        XML_SetElementHandler(p, &CatalogueReader::onStart, &CatalogueReader::onEnd);
        XML_SetCharacterDataHandler(p, &CatalogueReader::onText);
        XML_SetStartDoctypeDeclHandler(p, &CatalogueReader::onDoctype);
        XML_SetEntityDeclHandler(p, &CatalogueReader::onEntity);
        XML_SetSkippedEntityHandler(p, &CatalogueReader::onSkippedEntity);
        XML_SetParamEntityParsing(p, XML_PARAM_ENTITY_PARSING_NEVER);

        const auto status = XML_Parse(p, bytes.data(), static_cast<int>(bytes.size()), XML_TRUE);
        if (status != XML_STATUS_OK || refused || ! rootSeen)
            return std::nullopt;
        return std::move(document);
    }

private:
    static constexpr int offerDepth = 2;    // the root and its offers
    static constexpr int maximumDepth = 32; // far beyond any catalogue, short of a parser's own limits

    void refuse()
    {
        refused = true;
        XML_StopParser(p, XML_FALSE);
    }

    // Text directly inside the root, other than white space, counts as an
    // offer of its own (one without any attribute).
    void flushText()
    {
        if (pendingText)
            document.elements.emplace_back();
        pendingText = false;
    }

    static CatalogueReader& self(void* user) { return *static_cast<CatalogueReader*>(user); }

    static void onStart(void* user, const XML_Char*, const XML_Char** attributes)
    {
        auto& r = self(user);
        if (r.refused)
            return;
        if (++r.depth > maximumDepth)
            return r.refuse();
        if (r.depth > offerDepth)
            return;

        const auto attribute = [&](const char* name) {
            for (const XML_Char** a = attributes; a[0] != nullptr; a += 2)
                if (std::strcmp(a[0], name) == 0)
                    return std::string(a[1]);
            return std::string();
        };

        if (r.depth == 1)
        {
            r.rootSeen = true;
            r.document.version = attribute("Version");
            return;
        }
        r.flushText();
        r.document.elements.push_back({ attribute("DeviceID"), attribute("FWRevHI"), attribute("FWRevLO"),
                                        attribute("PCBRev"), attribute("Filename"), attribute("Date"),
                                        attribute("URL"), attribute("SHA256") });
    }

    static void onEnd(void* user, const XML_Char*)
    {
        auto& r = self(user);
        if (r.depth == 1)
            r.flushText();
        --r.depth;
    }

    static void onText(void* user, const XML_Char* text, int length)
    {
        auto& r = self(user);
        if (r.depth != 1)
            return;
        for (int i = 0; i < length; ++i)
            if (text[i] != ' ' && text[i] != '\t' && text[i] != '\n' && text[i] != '\r')
                r.pendingText = true;
    }

    static void onDoctype(void* user, const XML_Char*, const XML_Char*, const XML_Char*, int) { self(user).refuse(); }

    static void onEntity(void* user, const XML_Char*, int, const XML_Char*, int, const XML_Char*, const XML_Char*,
                         const XML_Char*, const XML_Char*)
    {
        self(user).refuse();
    }

    static void onSkippedEntity(void* user, const XML_Char*, int) { self(user).refuse(); }

    XML_Parser p = nullptr;
    CatalogueDocument document;
    int depth = 0;
    bool rootSeen = false;
    bool refused = false;
    bool pendingText = false;
};

// The file's bytes, or nothing when it is missing or larger than a catalogue may be.
std::optional<std::string> loadCatalogueBytes(const juce::File& path)
{
    std::ifstream in(path.getFullPathName().toStdString(), std::ios::binary);
    if (! in)
        return std::nullopt;
    std::string bytes(FirmwareLibrary::maximumCatalogueSize + 1, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<size_t>(in.gcount()));
    if (bytes.size() > FirmwareLibrary::maximumCatalogueSize)
        return std::nullopt;
    return bytes;
}

// The merge looks offers up by (id, high, low) instead of scanning the
// whole list for each element; within one key the list order still decides.
class OfferIndex
{
public:
    explicit OfferIndex(const FirmwareEntryList& entries)
    {
        for (const auto& e : entries)
            add(*e);
    }

    void add(FirmwareEntry& e) { byKey[key(e.deviceId, e.revHi, e.revLo)].push_back(&e); }

    FirmwareEntry* find(uint8_t id, uint8_t hi, uint8_t lo, uint8_t pcb) const
    {
        const auto it = byKey.find(key(id, hi, lo));
        if (it == byKey.end())
            return nullptr;
        for (auto* e : it->second)
            if (FirmwareLibrary::pcbMatches(id, e->pcbRev, pcb))
                return e;
        return nullptr;
    }

private:
    static uint32_t key(uint8_t id, uint8_t hi, uint8_t lo) { return (uint32_t { id } << 16) | (uint32_t { hi } << 8) | lo; }
    std::map<uint32_t, std::vector<FirmwareEntry*>> byKey;
};

} // namespace

int32_t FirmwareLibrary::leadingNumber(std::string_view text)
{
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')))
        ++i;

    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';

    // Accumulate the magnitude up to just past the int range, then clamp.
    constexpr int64_t limit = static_cast<int64_t>(INT_MAX) + 1;
    int64_t magnitude = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        magnitude = std::min(limit, magnitude * 10 + (text[i] - '0'));

    const int64_t value = negative ? -magnitude : magnitude;
    return static_cast<int32_t>(std::clamp<int64_t>(value, INT_MIN, INT_MAX));
}

bool FirmwareLibrary::identityFromFileName(const juce::String& nameWithoutExtension, FirmwareEntry& identity)
{
    const NameText name(nameWithoutExtension);

    // The family table's file-name prefixes and layouts.
    const auto families = tarn::device::familyTable();
    const auto known = std::find_if(families.begin(), families.end(), [&](const tarn::device::FamilyTraits& f) {
        return f.filePrefix != nullptr && name.startsWith(f.filePrefix);
    });
    if (known == families.end())
        return false;

    identity.deviceId = known->family;
    using tarn::device::FileLayout;
    // Wrapping unsigned arithmetic: only the low 16 bits are kept anyway.
    uint32_t revision = 0;
    switch (known->fileLayout)
    {
        case FileLayout::rev4Pcb8:
            revision = static_cast<uint32_t>(name.numberAt(4));
            identity.pcbRev = name.pcbAt(8);
            break;
        case FileLayout::rev5Pcb9:
            revision = static_cast<uint32_t>(name.numberAt(5));
            identity.pcbRev = name.pcbAt(9);
            break;
        case FileLayout::rev3x100Pcb6:
            revision = static_cast<uint32_t>(name.numberAt(3)) * 100u;
            identity.pcbRev = name.pcbAt(6);
            break;
        case FileLayout::twoNumbers:
        case FileLayout::none:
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
        if (e->deviceId != deviceId || e->revHi != revHi || e->revLo != revLo)
            continue;
        if (pcbMatches(deviceId, e->pcbRev, pcbRev))
            return e.get();
    }
    return nullptr;
}

void FirmwareLibrary::listLocalFiles(const juce::File& supportFolder, FirmwareEntryList& entries)
{
    for (const size_t position : listLocalFilesDigestsPending(supportFolder, entries))
    {
        FirmwareEntry& entry = *entries[position];
        setLocalDigest(entry, tarn::app::sha256OfFile(
                                  supportFolder.getChildFile(entry.fileName).getFullPathName().toStdString()));
    }
}

void FirmwareLibrary::setLocalDigest(FirmwareEntry& entry, const std::optional<std::array<uint8_t, 32>>& digest)
{
    // An unreadable file keeps no digest of its own; the press hashes it again.
    entry.computedDigest = digest.value_or(tarn::app::Sha256Digest {});
    if (entry.expectedDigest == tarn::app::Sha256Digest {})
        entry.expectedDigest = entry.computedDigest;
    entry.digestPending = false;
}

std::vector<size_t> FirmwareLibrary::listLocalFilesDigestsPending(const juce::File& supportFolder,
                                                                  FirmwareEntryList& entries)
{
    std::vector<size_t> pending;
    if (! supportFolder.isDirectory())
        return pending;

    // Listed with the standard library: the framework would make a string
    // of every name before we could check it, and a malformed one corrupts
    // its memory. Each name is checked as UTF-8 first; a bad one is skipped.
    std::vector<juce::File> files;
    std::error_code error;
    const std::filesystem::path folder(supportFolder.getFullPathName().toStdString());
    for (std::filesystem::directory_iterator it(folder, error), end; ! error && it != end; it.increment(error))
    {
        const std::string name = it->path().filename().string();
        // "*.bin" in any case, as the framework's pattern matched before.
        if (name.size() < 4 || strncasecmp(name.c_str() + name.size() - 4, ".bin", 4) != 0)
            continue;
        std::error_code typeError;
        if (! it->is_regular_file(typeError))
            continue;
        const auto text = tarn::stringFromUtf8(name);
        if (! text)
        {
            tarn::log("Skipped [" + tarn::printableBytes(name) + "]: the file name is not UTF-8");
            continue;
        }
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
        if (! identityFromFileName(stem, *entry))
            continue;
        if (findSameOffer(entries, entry->deviceId, entry->revHi, entry->revLo, entry->pcbRev) != nullptr)
            continue;

        entry->fileName = file.getFileName();
        entry->dateText = formatEnglishDate(file.getLastModificationTime()); // time 0 when unreadable
        entry->archiveName = stem + ".bin";
        entry->present = 1;
        entry->digestPending = true;
        tarn::log("Found [" + tarn::printable(entry->fileName) + "]");
        pending.push_back(entries.size());
        entries.push_back(std::move(entry));
    }
    return pending;
}

bool FirmwareLibrary::pcbMatches(uint8_t deviceId, uint8_t entryPcb, uint8_t pcbRev)
{
    // By the family's rule: builds for one PCB revision only (the Cantors),
    // or for that revision and later boards.
    return tarn::device::offerSuitsBoard(tarn::device::familyTraits(deviceId).libraryPcb, entryPcb, pcbRev);
}

bool FirmwareLibrary::isCatalogueDocument(std::string_view bytes)
{
    return CatalogueReader().read(bytes).has_value();
}

bool FirmwareLibrary::isCatalogue(const juce::File& path)
{
    const auto bytes = loadCatalogueBytes(path);
    return bytes && isCatalogueDocument(*bytes);
}

FirmwareLibrary::CatalogueResult FirmwareLibrary::parseCatalogue(const juce::File& path,
                                                                 FirmwareEntryList& entries,
                                                                 bool createXml,
                                                                 const AppUpdateOffer& offerAppUpdate)
{
    CatalogueResult result;

    const auto bytes = loadCatalogueBytes(path);
    const auto document = bytes ? CatalogueReader().read(*bytes) : std::nullopt;
    if (! document)
    {
        tarn::log("Parsing [TarnFirmware.xml] failed: not a catalogue document.");
        return result;
    }
    result.parsed = true;
    tarn::log("Parsing [TarnFirmware.xml].");

    // The version goes into the name of the application update's download.
    result.versionText = textOf(document->version);
    if (isVersionText(result.versionText))
        result.versionValue = versionValue(result.versionText);
    else if (result.versionText.isNotEmpty())
        tarn::log("Ignoring catalogue Version [" + tarn::printable(result.versionText)
                  + "]: not digits and dots, each part at most 255.");

    result.offerAppUpdate = offersApplicationUpdate(result.versionValue, ownVersionValue, createXml);
    if (result.offerAppUpdate && offerAppUpdate)
        offerAppUpdate(result.versionText);

    OfferIndex index(entries);
    for (const auto& element : document->elements)
    {
        const auto fileName = textOf(element.fileName);
        const auto archiveName = textOf(element.url);

        // Both names become paths in the support folder (download target,
        // unpacked file, deletion after a failed digest check).
        if (! isPlainFileName(fileName) || ! isPlainFileName(archiveName))
        {
            tarn::log("Skipping catalogue entry [" + tarn::printable(fileName) + "] [" + tarn::printable(archiveName)
                      + "]: Filename and URL must be plain file names.");
            ++result.skipped;
            continue;
        }

        const uint8_t id = lowByte(element.deviceId);
        const uint8_t hi = lowByte(element.revHi);
        const uint8_t lo = lowByte(element.revLo);
        const uint8_t pcb = lowByte(element.pcbRev);
        const auto dateText = textOf(element.date);
        const auto digest = digestFromText(textOf(element.sha256));

        if (auto* existing = index.find(id, hi, lo, pcb))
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
        entry->present = 0;
        entry->expectedDigest = digest;
        tarn::log("Adding [" + fileName + "]");
        index.add(*entry);
        entries.push_back(std::move(entry));
        ++result.added;
    }
    return result;
}

void FirmwareLibrary::keepPreviousCatalogue(const juce::File& supportFolder)
{
    const auto current = supportFolder.getChildFile(catalogueFileName);
    if (! current.existsAsFile())
        return;
    const auto previous = supportFolder.getChildFile(previousCatalogueFileName);
    previous.deleteFile();
    current.moveFileTo(previous);
}

bool FirmwareLibrary::offersApplicationUpdate(int64_t catalogueVersion, int64_t ownVersion, bool createXml)
{
    return ! createXml && catalogueVersion > ownVersion;
}

std::array<uint8_t, 32> FirmwareLibrary::digestFromText(const juce::String& text)
{
    const auto bytes = text.toStdString();
    const auto v = [&](size_t i) { return i < bytes.size() ? hexValue(static_cast<uint8_t>(bytes[i])) : -1; };

    std::array<uint8_t, 32> digest {};
    for (size_t k = 0; k < digest.size(); ++k)
        digest[k] = static_cast<uint8_t>((16 * v(2 * k) + v(2 * k + 1)) & 0xFF);
    return digest;
}

int64_t FirmwareLibrary::versionValue(const juce::String& text)
{
    const auto number = [](const juce::String& s) { return static_cast<int64_t>(leadingNumber(s.toStdString())); };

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
    return formatEnglishDate(localTime.getYear(), localTime.getMonth() + 1, localTime.getDayOfMonth());
}

bool FirmwareLibrary::isPlainFileName(const juce::String& name)
{
    if (name.isEmpty() || name.startsWithChar('.') || name.contains(".."))
        return false;
    for (auto p = name.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;
        if (c == '/' || c == '\\' || c < 0x20 || c == 0x7F)
            return false;
    }
    return true;
}

bool FirmwareLibrary::isVersionText(const juce::String& text)
{
    if (text.isEmpty() || ! text.containsOnly("0123456789."))
        return false;
    // Each part is one byte of the version value: a larger one would spill
    // into the part before it.
    for (const auto& part : juce::StringArray::fromTokens(text, ".", ""))
        if (leadingNumber(part.toStdString()) > 255)
            return false;
    return true;
}
