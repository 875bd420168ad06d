#include "app/library/FirmwareLibrary.h"

#include "base/Memory.h"

#include "app/library/DigestQueue.h"
#include "app/library/FileDigest.h"
#include "base/Log.h"
#include "base/Numbers.h"
#include "base/Text.h"
#include "device/DeviceIdentity.h"

#include <expat.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <cstring>
#include <limits>
#include <filesystem>
#include <string>
#include <strings.h>
#include <system_error>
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

uint8_t lowByte(std::string_view text)
{
    return static_cast<uint8_t>(static_cast<uint32_t>(FirmwareLibrary::leadingNumber(text)) & 0xFFu);
}

// One hexadecimal digit's value, either case; -1 for any other character.
int hexValue(char c)
{
    unsigned value = 0;
    const auto [end, error] = std::from_chars(&c, &c + 1, value, 16);
    return error == std::errc{} && end == &c + 1 ? static_cast<int>(value) : -1;
}

juce::String textOf(std::string_view bytes)
{
    return tarn::stringFromUtf8(bytes).value_or(juce::String());
}

// Reads the catalogue with a parser that is given no way to grow the
// document: a document type declaration (and with it every entity but the
// predefined ones) is refused. Only the root's children are offers; what
// lies inside an offer is skipped, and a document nested deeper than any
// catalogue is refused. The document comes from the network. It is fed in
// blocks as they are read, and each offer becomes its entry as it is met,
// so the document is never held whole.
class CatalogueReader
{
public:
    CatalogueReader()
        : parser(XML_ParserCreate(nullptr), &XML_ParserFree)
    {
        p = parser.get();
        if (p == nullptr)
            return;
        XML_SetUserData(p, this);
        XML_SetElementHandler(p, &CatalogueReader::onStart, &CatalogueReader::onEnd);
        XML_SetCharacterDataHandler(p, &CatalogueReader::onText);
        XML_SetStartDoctypeDeclHandler(p, &CatalogueReader::onDoctype);
        XML_SetEntityDeclHandler(p, &CatalogueReader::onEntity);
        XML_SetSkippedEntityHandler(p, &CatalogueReader::onSkippedEntity);
        XML_SetParamEntityParsing(p, XML_PARAM_ENTITY_PARSING_NEVER);
    }

    // One more block of the document; false once it is refused.
    bool feed(std::string_view bytes, bool last)
    {
        if (p == nullptr || refused)
            return false;
        fed += bytes.size();
        if (fed > FirmwareLibrary::maximumCatalogueSize)
            return false;
        if (XML_Parse(p, bytes.data(), static_cast<int>(bytes.size()), last ? XML_TRUE : XML_FALSE) != XML_STATUS_OK)
            refused = true;
        return ! refused;
    }

    // After the last block.
    FirmwareLibrary::CatalogueRead finish()
    {
        if (p == nullptr || refused || ! rootSeen)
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

    void addOffer(std::unique_ptr<FirmwareEntry> entry)
    {
        // Both names become paths in the support folder (download target,
        // unpacked file, deletion after a failed digest check).
        const juce::String fileName = entry->fileName();
        const bool plain
            = FirmwareLibrary::isPlainFileName(fileName) && FirmwareLibrary::isPlainFileName(entry->archiveName());
        // Every element counts, skipped or not: a catalogue of empty
        // elements must not cost what a million offers would.
        if (refused)
            return;
        if (++document.elements > FirmwareLibrary::maximumCatalogueElements)
        {
            tarn::log("Catalogue [TarnFirmware.xml] refused: more than {} elements under its root.",
                      FirmwareLibrary::maximumCatalogueElements);
            return refuse();
        }
        // A skipped element is counted, and the first is kept for the one
        // line that tells of them all.
        if (! plain)
        {
            if (document.skipped++ == 0)
                document.firstSkipped = { fileName, entry->archiveName() };
            return;
        }
        const uint32_t fileKey = OfferIndex::fileKeyOf(fileName);
        const bool namedForAnother = FirmwareLibrary::namedForAnotherOffer(fileName, *entry);
        document.offers.push_back({ std::move(entry), fileKey, namedForAnother });
    }

    // Text directly inside the root, other than white space, counts as an
    // offer of its own (one without any attribute).
    void flushText()
    {
        if (pendingText)
            addOffer(std::make_unique<FirmwareEntry>());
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
                    return std::string_view(a[1]);
            return std::string_view();
        };

        if (r.depth == 1)
        {
            r.rootSeen = true;
            r.document.versionText = textOf(attribute("Version"));
            return;
        }
        r.flushText();
        auto entry = std::make_unique<FirmwareEntry>();
        entry->deviceId = lowByte(attribute("DeviceID"));
        entry->revHi = lowByte(attribute("FWRevHI"));
        entry->revLo = lowByte(attribute("FWRevLO"));
        entry->pcbRev = lowByte(attribute("PCBRev"));
        entry->texts = OfferTexts(textOf(attribute("Filename")), textOf(attribute("Date")), textOf(attribute("URL")));
        entry->present = 0;
        entry->expectedDigest = FirmwareLibrary::digestFromText(textOf(attribute("SHA256")));
        r.addOffer(std::move(entry));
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

    std::unique_ptr<std::remove_pointer_t<XML_Parser>, decltype(&XML_ParserFree)> parser;
    XML_Parser p = nullptr;
    FirmwareLibrary::Catalogue document;
    size_t fed = 0;
    int depth = 0;
    bool rootSeen = false;
    bool refused = false;
    bool pendingText = false;
};

// A descriptor closed when it goes.
struct OpenFile
{
    explicit OpenFile(int d) : fd(d) {}
    ~OpenFile()
    {
        if (fd >= 0)
            ::close(fd);
    }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    const int fd;
};

// A folder entry's name that the framework takes as one file name: a
// backslash is a Windows path to it (its debug checks stop on one), and a
// leading "~" makes the child a home folder. Such a name is skipped, with its
// escaped log line, before it becomes a path.
bool isFrameworkFileName(const juce::String& name)
{
    return ! name.containsChar('\\') && ! name.startsWithChar('~');
}

} // namespace

OfferTexts::OfferTexts(const juce::String& fileName, const juce::String& dateText, const juce::String& archiveName)
{
    const size_t a = fileName.getNumBytesAsUTF8(), b = dateText.getNumBytesAsUTF8(), c = archiveName.getNumBytesAsUTF8();
    if (a + b + c == 0)
        return;
    block = std::make_unique_for_overwrite<char[]>(a + b + c + 3);
    char* at = block.get();
    for (const auto& [text, size] : { std::pair { &fileName, a }, std::pair { &dateText, b }, std::pair { &archiveName, c } })
    {
        std::memcpy(at, text->toRawUTF8(), size);
        at[size] = '\0';
        at += size + 1;
    }
}

OfferTexts::OfferTexts(const OfferTexts& other)
{
    if (other.block == nullptr)
        return;
    const size_t n = other.blockBytes();
    block = std::make_unique_for_overwrite<char[]>(n);
    std::memcpy(block.get(), other.block.get(), n);
}

OfferTexts& OfferTexts::operator=(const OfferTexts& other)
{
    if (this != &other)
        *this = OfferTexts(other);
    return *this;
}

const char* OfferTexts::textAt(int which) const
{
    if (block == nullptr)
        return "";
    const char* at = block.get();
    for (; which > 0; --which)
        at += std::strlen(at) + 1;
    return at;
}

size_t OfferTexts::blockBytes() const
{
    const char* last = textAt(2);
    return static_cast<size_t>(last - block.get()) + std::strlen(last) + 1;
}

void OfferIndex::cover(const FirmwareEntryList& entries)
{
    if (entries.size() > covered.size())
        reserve(entries.size() - covered.size());
    while (covered.size() < entries.size())
        add(*entries[covered.size()]);
}

uint32_t OfferIndex::fileKeyOf(const juce::String& name) { return static_cast<uint32_t>(name.toLowerCase().hashCode()); }

uint32_t OfferIndex::versionKey(uint8_t deviceId, uint8_t revHi, uint8_t revLo)
{
    return (uint32_t { deviceId } << 16) | (uint32_t { revHi } << 8) | revLo;
}

size_t OfferIndex::spread(uint32_t key)
{
    // Neighbouring keys (versions of one device) land apart.
    key ^= key >> 16;
    key *= 0x85ebca6bu;
    key ^= key >> 13;
    key *= 0xc2b2ae35u;
    key ^= key >> 16;
    return key;
}

void OfferIndex::place(std::vector<Slot>& table, uint32_t key, uint32_t at)
{
    const size_t mask = table.size() - 1;
    for (size_t i = spread(key) & mask;; i = (i + 1) & mask)
        if (table[i].at == emptySlot)
        {
            table[i] = { key, at };
            return;
        }
}

size_t OfferIndex::capacityFor(size_t count)
{
    // At most three quarters full: a miss, the common case of a merge,
    // stays a few probes.
    size_t capacity = 16;
    while (3 * capacity < 4 * count)
        capacity <<= 1;
    return capacity;
}

void OfferIndex::grow(size_t n)
{
    const auto rehash = [](std::vector<Slot>& table, size_t capacity) {
        std::vector<Slot> old(capacity);
        old.swap(table);
        size_t placed = 0;
        for (const Slot& s : old)
            if (s.at != emptySlot && s.at != removedSlot)
            {
                place(table, s.key, s.at);
                ++placed;
            }
        return placed;
    };
    if (3 * versions.size() < 4 * n)
        rehash(versions, capacityFor(n));
    const size_t fileSlots = fileSlotsUsed + (n > covered.size() ? n - covered.size() : 0);
    if (3 * files.size() < 4 * fileSlots)
        fileSlotsUsed = rehash(files, capacityFor(n)); // the removed slots go
}

void OfferIndex::reserve(size_t more)
{
    // Geometric, so that covering one entry at a time stays linear.
    if (covered.capacity() < covered.size() + more)
        covered.reserve(std::max(covered.size() + more, 2 * covered.capacity()));
    grow(covered.size() + more);
}

void OfferIndex::add(FirmwareEntry& e) { add(e, fileKeyOf(e.fileName())); }

void OfferIndex::add(FirmwareEntry& e, uint32_t fileKey)
{
    // Doubling: a run of adds costs a few rehashes in all.
    if (4 * (covered.size() + 1) > 3 * versions.size() || 4 * (fileSlotsUsed + 1) > 3 * files.size())
        grow(std::max<size_t>(8, 2 * (covered.size() + 1)));
    covered.push_back(&e);
    const auto at = static_cast<uint32_t>(covered.size());

    const uint32_t key = versionKey(e.deviceId, e.revHi, e.revLo);
    const size_t mask = versions.size() - 1;
    for (size_t i = spread(key) & mask;; i = (i + 1) & mask)
    {
        Slot& s = versions[i];
        if (s.at == emptySlot)
        {
            s = { key, at };
            break;
        }
        if (s.key == key)
        {
            moreOfVersion[key].push_back(&e);
            break;
        }
    }
    place(files, fileKey, at);
    ++fileSlotsUsed;
}

FirmwareEntry* OfferIndex::fileOwner(const juce::String& name, uint32_t fileKey, const FirmwareEntry* besides) const
{
    if (files.empty())
        return nullptr;
    const size_t mask = files.size() - 1;
    for (size_t i = spread(fileKey) & mask; files[i].at != emptySlot; i = (i + 1) & mask)
    {
        const Slot& s = files[i];
        if (s.at == removedSlot || s.key != fileKey)
            continue;
        FirmwareEntry* e = covered[s.at - 1];
        if (e != besides && name.equalsIgnoreCase(e->texts.fileNameRef()))
            return e;
    }
    return nullptr;
}

void OfferIndex::renamed(FirmwareEntry& entry, const juce::String& oldName, uint32_t newFileKey)
{
    if (files.empty())
        return;
    const uint32_t oldKey = fileKeyOf(oldName);
    const size_t mask = files.size() - 1;
    uint32_t at = emptySlot;
    for (size_t i = spread(oldKey) & mask; files[i].at != emptySlot; i = (i + 1) & mask)
    {
        Slot& s = files[i];
        if (s.at != removedSlot && s.key == oldKey && covered[s.at - 1] == &entry)
        {
            at = s.at;
            s.at = removedSlot;
            break;
        }
    }
    if (at == emptySlot)
        return; // not covered
    if (4 * (fileSlotsUsed + 1) > 3 * files.size())
        grow(covered.size() + 1);
    place(files, newFileKey, at);
    ++fileSlotsUsed;
}

FirmwareEntry* OfferIndex::find(uint8_t id, uint8_t hi, uint8_t lo, uint8_t pcb) const
{
    if (versions.empty())
        return nullptr;
    const uint32_t key = versionKey(id, hi, lo);
    const size_t mask = versions.size() - 1;
    for (size_t i = spread(key) & mask; versions[i].at != emptySlot; i = (i + 1) & mask)
    {
        if (versions[i].key != key)
            continue;
        FirmwareEntry* first = covered[versions[i].at - 1];
        if (FirmwareLibrary::pcbMatches(id, first->pcbRev, pcb))
            return first;
        if (const auto more = moreOfVersion.find(key); more != moreOfVersion.end())
            for (auto* e : more->second)
                if (FirmwareLibrary::pcbMatches(id, e->pcbRev, pcb))
                    return e;
        return nullptr;
    }
    return nullptr;
}

int32_t FirmwareLibrary::leadingNumber(std::string_view text)
{
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')))
        ++i;
    const bool negative = i < text.size() && text[i] == '-';
    if (i < text.size() && (negative || text[i] == '+'))
        ++i;
    if (i == text.size() || text[i] < '0' || text[i] > '9')
        return 0;
    // from_chars reads a '-' but no '+': the minus stays in front of the digits.
    return tarn::saturatingFromChars<int32_t>(text.substr(negative ? i - 1 : i));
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

namespace
{

// The identity the family table's rule reads from a file name, when its
// prefix is a known one.
std::optional<FirmwareEntry> namedIdentity(const juce::String& fileName)
{
    FirmwareEntry named;
    if (! FirmwareLibrary::identityFromFileName(fileName.upToLastOccurrenceOf(".", false, false), named))
        return std::nullopt;
    return named;
}

// Whether a file named for the identity named is one of identity's offer:
// an entry of the name's identity would be the same offer (so a PCB
// revision the family's rule takes counts as the same).
bool nameFits(const FirmwareEntry& named, const FirmwareEntry& identity)
{
    return named.deviceId == identity.deviceId && named.revHi == identity.revHi && named.revLo == identity.revLo
           && FirmwareLibrary::pcbMatches(identity.deviceId, named.pcbRev, identity.pcbRev);
}

} // namespace

juce::String FirmwareLibrary::identityText(const FirmwareEntry& identity)
{
    return "device " + juce::String(identity.deviceId) + ", firmware " + juce::String(identity.revHi) + "."
           + juce::String(identity.revLo) + ", PCB " + juce::String(identity.pcbRev);
}

bool FirmwareLibrary::namedForAnotherOffer(const juce::String& fileName, const FirmwareEntry& element)
{
    const auto named = namedIdentity(fileName);
    return named && ! nameFits(*named, element);
}

std::optional<juce::String> FirmwareLibrary::otherOwnerOfFile(const juce::String& fileName, uint32_t fileKey,
                                                              bool namedForAnother, const FirmwareEntry* target,
                                                              const OfferIndex& index)
{
    if (namedForAnother)
        return identityText(*namedIdentity(fileName));
    if (const FirmwareEntry* owner = index.fileOwner(fileName, fileKey, target))
        return identityText(*owner);
    return std::nullopt;
}

bool FirmwareLibrary::fileIsOffersOwn(const FirmwareEntry& offer, const FirmwareEntryList& entries)
{
    const juce::String own = offer.fileName();
    if (const auto named = namedIdentity(own); named && ! nameFits(*named, offer))
        return false;
    return std::none_of(entries.begin(), entries.end(), [&](const std::unique_ptr<FirmwareEntry>& e) {
        return e.get() != &offer && own.equalsIgnoreCase(e->texts.fileNameRef());
    });
}

namespace
{

// Whether a folder entry's name may be listed: "*.bin" in any case, as the
// framework's pattern matched before. Every check of a name before it
// becomes a listed file belongs here.
bool listableName(const std::string& name)
{
    return name.size() >= 4 && strncasecmp(name.c_str() + name.size() - 4, ".bin", 4) == 0;
}

} // namespace

FirmwareLibrary::LocalListing FirmwareLibrary::scanLocalFolder(const juce::File& supportFolder,
                                                               const std::function<bool()>& goOn)
{
    LocalListing listing;
    if (! supportFolder.isDirectory())
        return listing;

    // Listed with the standard library: the framework would make a string
    // of every name before we could check it, and a malformed one corrupts
    // its memory. Each name is checked as UTF-8 first; a bad one is skipped.
    struct Name
    {
        juce::String text;
        std::string bytes;
    };
    std::vector<Name> names;
    std::error_code error;
    const std::filesystem::path folder(supportFolder.getFullPathName().toStdString());
    for (std::filesystem::directory_iterator it(folder, error), end; ! error && it != end; it.increment(error))
    {
        if (goOn && ! goOn())
            return listing;
        std::string name = it->path().filename().string();
        if (! listableName(name))
            continue;
        std::error_code typeError;
        if (! it->is_regular_file(typeError))
            continue;
        auto text = tarn::stringFromUtf8(name);
        if (! text)
        {
            listing.notes.push_back(tarn::LogLine("Skipped [{}]: the file name is not UTF-8", name));
            continue;
        }
        if (! isFrameworkFileName(*text))
        {
            listing.notes.push_back(tarn::LogLine("Skipped [{}]: the file name is not a plain file name", *text));
            continue;
        }
        names.push_back({ std::move(*text), std::move(name) });
    }
    // The file system's order is arbitrary, and the first of two files for
    // the same offer wins.
    std::sort(names.begin(), names.end(), [](const Name& a, const Name& b) { return a.text < b.text; });

    for (const auto& name : names)
    {
        if (goOn && ! goOn())
            return listing;
        auto entry = std::make_unique<FirmwareEntry>();
        const auto stem = name.text.upToLastOccurrenceOf(".", false, false);
        if (! identityFromFileName(stem, *entry))
            continue;
        // The one status call of a file, for its date. A file removed since
        // the folder was read is not listed.
        struct stat st {};
        if (::stat((folder / name.bytes).c_str(), &st) != 0 || ! S_ISREG(st.st_mode))
        {
            listing.files.push_back({ nullptr, tarn::LogLine("Skipped [{}]: the file is gone.", name.text) });
            continue;
        }
        entry->texts = OfferTexts(name.text, formatEnglishDate(juce::Time(static_cast<juce::int64>(st.st_mtime) * 1000)),
                                  stem + ".bin");
        entry->present = 1;
        entry->digestPending = true;
        tarn::LogLine line("Found [{}]", entry->fileName());
        listing.files.push_back({ std::move(entry), std::move(line) });
    }
    return listing;
}

std::vector<std::unique_ptr<FirmwareEntry>> FirmwareLibrary::prepareLocalFiles(LocalListing listing, OfferIndex& index)
{
    std::vector<std::unique_ptr<FirmwareEntry>> added;
    index.reserve(listing.files.size());
    std::vector<tarn::LogLine> lines(std::move(listing.notes));
    for (auto& file : listing.files)
    {
        if (file.entry == nullptr)
        {
            lines.push_back(std::move(file.line));
            continue;
        }
        FirmwareEntry& e = *file.entry;
        if (index.find(e.deviceId, e.revHi, e.revLo, e.pcbRev) != nullptr)
            continue;
        lines.push_back(std::move(file.line));
        index.add(e);
        added.push_back(std::move(file.entry));
    }
    tarn::logLines(lines);
    return added;
}

std::vector<size_t> FirmwareLibrary::addLocalFiles(LocalListing listing, FirmwareEntryList& entries,
                                                   OfferIndex& index)
{
    index.cover(entries);
    auto prepared = prepareLocalFiles(std::move(listing), index);
    std::vector<size_t> added;
    entries.reserve(entries.size() + prepared.size());
    for (auto& entry : prepared)
    {
        added.push_back(entries.size());
        entries.push_back(std::move(entry));
    }
    return added;
}

void FirmwareLibrary::listLocalFiles(const juce::File& supportFolder, FirmwareEntryList& entries)
{
    tarn::app::FirmwareFileReader reader; // one block for every file
    for (const size_t position : listLocalFilesDigestsPending(supportFolder, entries))
    {
        FirmwareEntry& entry = *entries[position];
        setLocalDigest(entry, tarn::app::hashLibraryFile(
                                  reader, supportFolder.getChildFile(entry.fileName()).getFullPathName().toStdString()));
    }
}

void FirmwareLibrary::setLocalDigest(FirmwareEntry& entry, const std::optional<std::array<uint8_t, 32>>& digest)
{
    entry.digestPending = false;
    // A file whose digest could not be computed has none to be checked
    // against: it is never offered.
    if (! digest)
    {
        entry.unhashed = true;
        return;
    }
    entry.computedDigest = *digest;
    if (entry.expectedDigest == tarn::app::Sha256Digest {})
        entry.expectedDigest = entry.computedDigest;
}

std::vector<size_t> FirmwareLibrary::listLocalFilesDigestsPending(const juce::File& supportFolder,
                                                                  FirmwareEntryList& entries)
{
    OfferIndex index(entries);
    return addLocalFiles(scanLocalFolder(supportFolder), entries, index);
}

bool FirmwareLibrary::pcbMatches(uint8_t deviceId, uint8_t entryPcb, uint8_t pcbRev)
{
    // By the family's rule: builds for one PCB revision only (the Cantors),
    // or for that revision and later boards.
    return tarn::device::offerSuitsBoard(tarn::device::familyTraits(deviceId).libraryPcb, entryPcb, pcbRev);
}

FirmwareLibrary::CatalogueRead FirmwareLibrary::readCatalogueBytes(std::string_view bytes)
{
    CatalogueReader reader;
    if (! reader.feed(bytes, true))
        return std::nullopt;
    return reader.finish();
}

FirmwareLibrary::CatalogueRead FirmwareLibrary::readCatalogueFile(const juce::File& path,
                                                                  const std::function<bool()>& goOn)
{
    // Opened once: the bytes checked are the bytes read, whatever becomes of
    // the name meanwhile.
    const OpenFile file(::open(path.getFullPathName().toRawUTF8(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (file.fd < 0 || ::fstat(file.fd, &st) != 0 || ! S_ISREG(st.st_mode)
        || st.st_size > static_cast<off_t>(maximumCatalogueSize))
        return std::nullopt;

    // A block at a time, no larger than the file needs; the parser keeps
    // only what a token spans.
    auto read = [&]() -> CatalogueRead {
        constexpr size_t blockSize = 64 << 10;
        std::vector<char> block(std::min(blockSize, static_cast<size_t>(st.st_size) + 1));
        CatalogueReader reader;
        for (;;)
        {
            if (goOn && ! goOn())
                return std::nullopt;
            const ssize_t n = ::read(file.fd, block.data(), block.size());
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return std::nullopt;
            if (! reader.feed(std::string_view(block.data(), static_cast<size_t>(n)), n == 0))
                return std::nullopt;
            if (n == 0)
                return reader.finish();
        }
    }();
    // The parser, its buffers and the offers' growth have gone: their pages
    // go back before the merge adds its own.
    tarn::returnFreedMemory();
    return read;
}

bool FirmwareLibrary::isCatalogueDocument(std::string_view bytes)
{
    return readCatalogueBytes(bytes).has_value();
}

bool FirmwareLibrary::isCatalogue(const juce::File& path)
{
    return readCatalogueFile(path).has_value();
}

FirmwareLibrary::CatalogueResult FirmwareLibrary::parseCatalogue(const juce::File& path,
                                                                 FirmwareEntryList& entries,
                                                                 bool createXml,
                                                                 const AppUpdateOffer& offerAppUpdate)
{
    OfferIndex index(entries);
    return mergeCatalogue(readCatalogueFile(path), entries, index, createXml, offerAppUpdate);
}

FirmwareLibrary::CatalogueResult FirmwareLibrary::mergeCatalogue(CatalogueRead catalogue, FirmwareEntryList& entries,
                                                                 OfferIndex& index, bool createXml,
                                                                 const AppUpdateOffer& offerAppUpdate)
{
    CatalogueMerge merge(std::move(catalogue), createXml, offerAppUpdate);
    merge.step(entries, index, std::numeric_limits<size_t>::max());
    return merge.result();
}

FirmwareLibrary::CatalogueMerge::CatalogueMerge(CatalogueRead read, bool xml, AppUpdateOffer offer)
    : catalogue(std::move(read)), createXml(xml), offerAppUpdate(std::move(offer))
{
}

void FirmwareLibrary::CatalogueMerge::begin(FirmwareEntryList& entries, OfferIndex& index)
{
    begun = true;
    if (! catalogue)
    {
        tarn::log("Parsing [TarnFirmware.xml] failed: not a catalogue document.");
        over = true;
        return;
    }
    outcome.parsed = true;
    tarn::log("Parsing [TarnFirmware.xml].");

    // The version goes into the name of the application update's download.
    outcome.versionText = catalogue->versionText;
    if (isVersionText(outcome.versionText))
        outcome.versionValue = versionValue(outcome.versionText);
    else if (outcome.versionText.isNotEmpty())
        tarn::log("Ignoring catalogue Version [{}]: not digits and dots, each part at most 255.", outcome.versionText);

    outcome.offerAppUpdate = offersApplicationUpdate(outcome.versionValue, ownVersionValue, createXml);
    if (outcome.offerAppUpdate && offerAppUpdate)
        offerAppUpdate(outcome.versionText);

    index.reserve(catalogue->offers.size());
    entries.reserve(entries.size() + catalogue->offers.size());
}

bool FirmwareLibrary::CatalogueMerge::step(FirmwareEntryList& entries, OfferIndex& index, size_t count)
{
    if (over)
        return true;
    // Offers added since the last slice (a listing's) are held against too.
    index.cover(entries);
    if (! begun)
    {
        begin(entries, index);
        if (over)
            return true;
    }
    // One line per element, in document order, written a batch at a time
    // and all of a slice's before it returns: tens of thousands of lines
    // are never all held at once.
    tarn::LogBatch lines;
    auto& offers = catalogue->offers;
    for (size_t n = 0; n < count && ! offers.empty(); ++n, offers.pop_front())
    {
        auto& offer = offers.front();
        FirmwareEntry& element = *offer.entry;
        const juce::String fileName = element.fileName();
        auto* existing = index.find(element.deviceId, element.revHi, element.revLo, element.pcbRev);
        // A file belongs to one offer: an element may not point an offer at
        // another's, which a failed digest check would then delete or a
        // matching one program into the wrong device.
        if (const auto owner = otherOwnerOfFile(fileName, offer.fileKey, offer.namedForAnother, existing, index))
        {
            // The first such element has its line; the others are counted.
            if (ownedElsewhere++ == 0)
                lines.add(tarn::LogLine("Skipping catalogue entry [{}] for {}: the file belongs to {}.", fileName,
                                        identityText(element), *owner));
            continue;
        }
        if (existing != nullptr)
        {
            const juce::String oldName = existing->fileName();
            existing->texts = std::move(element.texts);
            index.renamed(*existing, oldName, offer.fileKey);
            existing->expectedDigest = element.expectedDigest;
            lines.add(tarn::LogLine("Updating [{}]", fileName));
            ++outcome.updated;
            continue;
        }

        lines.add(tarn::LogLine("Adding [{}]", fileName));
        index.add(element, offer.fileKey);
        entries.push_back(std::move(offer.entry));
        ++outcome.added;
    }
    if (! offers.empty())
        return false;

    // One line for all the skipped elements of each kind, however many.
    if (ownedElsewhere > 1)
        lines.add(tarn::LogLine("Skipping {} more catalogue entries: their files belong to other offers.",
                                ownedElsewhere - 1));
    const int unsafe = catalogue->skipped;
    const auto& [skippedFile, skippedUrl] = catalogue->firstSkipped;
    if (unsafe == 1)
        lines.add(tarn::LogLine("Skipping catalogue entry [{}] [{}]: Filename and URL must be plain file names.",
                                skippedFile, skippedUrl));
    else if (unsafe > 1)
        lines.add(tarn::LogLine(
            "Skipping {} catalogue entries, the first [{}] [{}]: Filename and URL must be plain file names.", unsafe,
            skippedFile, skippedUrl));
    outcome.skipped = ownedElsewhere + unsafe;
    over = true;
    return true;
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
    const auto v = [&](size_t i) { return i < bytes.size() ? hexValue(bytes[i]) : -1; };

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
        if (c == '/' || c == '\\' || tarn::isControlCharacter(static_cast<uint32_t>(c)))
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
