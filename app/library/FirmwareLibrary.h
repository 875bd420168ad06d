#pragma once

#include "app/AppInfo.h"
#include "base/Log.h"

#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <string_view>
#include <vector>

// An offer's three texts (file name, date text, archive name) in one block
// of their own: a catalogue may hold tens of thousands of offers, and a
// framework string apiece would cost each text an allocation and a header.
// The texts are valid UTF-8: they are only ever made from framework strings.
class OfferTexts
{
public:
    OfferTexts() = default;
    OfferTexts(const juce::String& fileName, const juce::String& dateText, const juce::String& archiveName);
    OfferTexts(const OfferTexts& other);
    OfferTexts& operator=(const OfferTexts& other);
    OfferTexts(OfferTexts&&) noexcept = default;
    OfferTexts& operator=(OfferTexts&&) noexcept = default;

    // Copies, as framework strings. Const, so that assigning to one does
    // not compile: the setters of FirmwareEntry change a text.
    const juce::String fileName() const { return juce::String(juce::CharPointer_UTF8(textAt(0))); }
    const juce::String dateText() const { return juce::String(juce::CharPointer_UTF8(textAt(1))); }
    const juce::String archiveName() const { return juce::String(juce::CharPointer_UTF8(textAt(2))); }
    // Without a copy: for comparisons over many entries.
    juce::StringRef fileNameRef() const { return juce::StringRef(juce::CharPointer_UTF8(textAt(0))); }
    juce::StringRef dateTextRef() const { return juce::StringRef(juce::CharPointer_UTF8(textAt(1))); }

private:
    // The which-th text: each ends with its NUL, the next follows it.
    const char* textAt(int which) const;
    size_t blockBytes() const;

    std::unique_ptr<char[]> block; // nullptr: three empty texts
};

// One firmware offer: a file of the local firmware library or an element of
// the firmware catalogue. Device rows keep plain pointers to entries, so an
// entry never moves once it is in the list.
struct FirmwareEntry
{
    FirmwareEntry() = default;
    FirmwareEntry(uint8_t deviceId_, uint8_t revHi_, uint8_t revLo_, uint8_t pcbRev_, const juce::String& fileName_,
                  const juce::String& dateText_, const juce::String& archiveName_, uint8_t present_ = 0,
                  const std::array<uint8_t, 32>& expectedDigest_ = {}, const std::array<uint8_t, 32>& computedDigest_ = {})
        : deviceId(deviceId_), revHi(revHi_), revLo(revLo_), pcbRev(pcbRev_),
          texts(fileName_, dateText_, archiveName_), present(present_), expectedDigest(expectedDigest_),
          computedDigest(computedDigest_)
    {
    }

    uint8_t deviceId = 0;   // family id of the rows it suits
    uint8_t revHi = 0;      // firmware version before the point
    uint8_t revLo = 0;      // firmware version after the point
    uint8_t pcbRev = 0;     // PCB revision the firmware is made for
    OfferTexts texts;       // file name, date text and archive name
    uint8_t present = 0;    // the firmware file is in the support folder
    std::array<uint8_t, 32> expectedDigest {};
    std::array<uint8_t, 32> computedDigest {};
    bool digestPending = false; // a local file whose digest is still being computed: not offered yet
    bool unhashed = false;      // a local file whose digest could not be computed: never offered

    // The firmware file in the support folder.
    const juce::String fileName() const { return texts.fileName(); }
    // "%b %d, %Y", English month names.
    const juce::String dateText() const { return texts.dateText(); }
    // The archive on the server and in the support folder.
    const juce::String archiveName() const { return texts.archiveName(); }
    void setFileName(const juce::String& name) { texts = OfferTexts(name, dateText(), archiveName()); }
    void setDateText(const juce::String& date) { texts = OfferTexts(fileName(), date, archiveName()); }
    void setArchiveName(const juce::String& name) { texts = OfferTexts(fileName(), dateText(), name); }
};

// Owns the entries in the order they were added; it only ever grows, and
// the entries themselves never move.
using FirmwareEntryList = std::vector<std::unique_ptr<FirmwareEntry>>;

// The offers by identity, for the same-offer rule: (id, high, low) leads
// to the entries of that version in list order, and the PCB revision picks
// the first that matches. Kept beside its list, so that neither a listing
// nor a catalogue merge scans the whole list for each file or element.
class OfferIndex
{
public:
    OfferIndex() = default;
    explicit OfferIndex(const FirmwareEntryList& entries) { cover(entries); }

    // Takes in the entries appended to the list since the last call (the
    // list only grows, and an entry's identity never changes).
    void cover(const FirmwareEntryList& entries);
    // Takes in one entry that will be appended to the list next: an index
    // copied for a listing's thread grows so ahead of its list. fileKey is
    // the key of its file name (fileKeyOf), when the caller has it.
    void add(FirmwareEntry& entry);
    void add(FirmwareEntry& entry, uint32_t fileKey);
    // How many entries of the list it covers.
    size_t size() const { return covered.size(); }
    // Room for that many more entries, before a large merge.
    void reserve(size_t more);
    // The first entry that is the same offer as (id, high, low, PCB), or
    // nullptr. For the Cantor 16 and Cantor 8 families the PCB revision must
    // be equal, for any other id the entry's PCB revision must be PCB or
    // higher.
    FirmwareEntry* find(uint8_t deviceId, uint8_t revHi, uint8_t revLo, uint8_t pcbRev) const;
    // A covered entry other than besides whose file name is name, compared
    // folded for case (the support folder may not tell the two apart), or
    // nullptr. fileKey is the name's fileKeyOf.
    FirmwareEntry* fileOwner(const juce::String& name, uint32_t fileKey, const FirmwareEntry* besides) const;
    // A covered entry's file name has changed from oldName; newFileKey is
    // the new name's fileKeyOf.
    void renamed(FirmwareEntry& entry, const juce::String& oldName, uint32_t newFileKey);

    // The key a file name is indexed by: a hash of the name folded for case.
    // A pure function of the name, so a reading thread can make it.
    static uint32_t fileKeyOf(const juce::String& name);

private:
    // Open addressing in flat tables of positions into covered, so that an
    // offer costs a few words here, not a node of its own per table (a
    // catalogue may hold tens of thousands). A slot holds a position + 1;
    // 0 is empty and a removed file slot holds its tombstone. A slot keeps
    // its key: a probe reads no entry until the key is the one looked for.
    static constexpr uint32_t emptySlot = 0;
    static constexpr uint32_t removedSlot = 0xFFFFFFFFu;
    struct Slot
    {
        uint32_t key = 0;
        uint32_t at = emptySlot;
    };
    static uint32_t versionKey(uint8_t deviceId, uint8_t revHi, uint8_t revLo);
    static size_t spread(uint32_t key);
    // Makes room so that the tables stay at most three quarters full with n
    // entries.
    static size_t capacityFor(size_t count);
    void grow(size_t n);
    static void place(std::vector<Slot>& table, uint32_t key, uint32_t at);

    std::vector<FirmwareEntry*> covered;  // in list order
    std::vector<Slot> versions;           // version key -> its first entry
    std::vector<Slot> files;              // file key -> every entry of that key
    size_t fileSlotsUsed = 0;             // taken or removed
    // A version's entries after its first, in list order: few versions
    // have a second one.
    std::unordered_map<uint32_t, std::vector<FirmwareEntry*>> moreOfVersion;
};

// The local firmware library and the firmware catalogue, kept free of any
// window so that it can be tested on its own. The main component owns the
// list; these operations only add to it and update its entries in place.
class FirmwareLibrary
{
public:
    static constexpr const char* catalogueFileName = "TarnFirmware.xml";
    static constexpr const char* previousCatalogueFileName = "TarnFirmware.xml.old";

    // Version value of this program, from the project's version; a
    // catalogue offers an application update only above it.
    static constexpr int64_t ownVersionValue = tarn::app::applicationVersionNumber;

    // Whether a catalogue of that version value offers the application
    // update to a program of ownVersion: only a newer one, and never while
    // the catalogue is being made (CREATEXML).
    static bool offersApplicationUpdate(int64_t catalogueVersion, int64_t ownVersion, bool createXml);

    // A catalogue file larger than this is not read.
    static constexpr size_t maximumCatalogueSize = 4u << 20;
    // A catalogue with more elements under its root than this is refused as
    // a whole, skipped ones counted too: above the real offers that fit in
    // 4 MB (about 21,000 with every attribute, 54,000 with only the numbers
    // and the names), far below the 1.68 million empty elements that do.
    static constexpr int maximumCatalogueElements = 65536;

    // A kept catalogue this size or smaller is not read.
    static constexpr int64_t previousCatalogueMinimumSize = 1024;

    struct CatalogueResult
    {
        bool parsed = false;       // the file was an XML document and was read
        juce::String versionText;  // root `Version` as written (empty when absent)
        int64_t versionValue = 0;  // a*65536 + b*256 + c; 0 when absent or not digits and dots
        bool offerAppUpdate = false; // versionValue > ownVersionValue and no CREATEXML
        int added = 0;
        int updated = 0;
        int skipped = 0;           // elements refused: unsafe names, or another offer's file
    };

    // Called during a catalogue read, before the offers are merged, when the
    // catalogue names a newer application (versionText is digits and dots).
    using AppUpdateOffer = std::function<void(const juce::String& versionText)>;

    // A catalogue file as read, before anything of it is merged: made on a
    // reading thread, handed to the owner of the offers in one step.
    // What the merge needs of an element that depends on the element alone
    // is worked out here, on the reading thread: the window's take-over is
    // left the look-ups in the offers it holds.
    struct CatalogueOffer
    {
        std::unique_ptr<FirmwareEntry> entry; // a catalogue addition (present 0, zero computed digest)
        uint32_t fileKey = 0;                 // OfferIndex::fileKeyOf its file name
        bool namedForAnother = false;         // the family table reads another offer from its file name
    };
    struct Catalogue
    {
        juce::String versionText; // root `Version` as written (empty when absent)
        // Document order, the skipped ones left out. In blocks, which the
        // merge gives back as it takes the offers in.
        std::deque<CatalogueOffer> offers;
        int elements = 0;                   // offers and skipped ones alike
        int skipped = 0;                    // refused for unsafe names
        std::pair<juce::String, juce::String> firstSkipped; // the first of them: its Filename and URL
    };
    // Nothing: the file was not a catalogue document (or could not be read).
    using CatalogueRead = std::optional<Catalogue>;

    // Reads the catalogue file in one pass, in blocks, from one open file
    // (a regular file, not a link): a file renamed or replaced meanwhile
    // gives the bytes of the one that was opened. Within the size bound;
    // goOn, asked between blocks, may end the read early (it then gives
    // nothing). Touches no offer: safe on any thread.
    static CatalogueRead readCatalogueFile(const juce::File& path, const std::function<bool()>& goOn = {});
    static CatalogueRead readCatalogueBytes(std::string_view bytes);

    // Merges a read catalogue into the list, with the log lines of the read
    // ("Parsing [TarnFirmware.xml].", then one per element) and the update
    // offer first. Nothing read changes nothing and offers nothing. The index
    // is the list's: it is brought up to date first and kept so.
    static CatalogueResult mergeCatalogue(CatalogueRead catalogue, FirmwareEntryList& entries, OfferIndex& index,
                                          bool createXml, const AppUpdateOffer& offerAppUpdate = {});

    // The same merge taken a slice of elements at a time, so that tens of
    // thousands never hold the caller at once: its lines, rules and result
    // are those of the one-step merge, in document order. The first slice
    // logs the read and makes the update offer, the last one the lines of
    // the skipped elements. Every slice leaves the list and its index whole:
    // they may be read, and the list added to, between slices.
    class CatalogueMerge
    {
    public:
        CatalogueMerge(CatalogueRead catalogue, bool createXml, AppUpdateOffer offerAppUpdate);
        // Merges up to count more elements; true once the merge is over.
        bool step(FirmwareEntryList& entries, OfferIndex& index, size_t count);
        bool finished() const { return over; }
        const CatalogueResult& result() const { return outcome; }

    private:
        void begin(FirmwareEntryList& entries, OfferIndex& index);

        CatalogueRead catalogue;
        bool createXml;
        AppUpdateOffer offerAppUpdate;
        CatalogueResult outcome;
        bool begun = false;
        bool over = false;
        int ownedElsewhere = 0; // elements skipped for another offer's file
    };

    // Reads the catalogue at path and merges its elements into the list, on
    // the caller's thread.
    static CatalogueResult parseCatalogue(const juce::File& path,
                                          FirmwareEntryList& entries,
                                          bool createXml,
                                          const AppUpdateOffer& offerAppUpdate = {});

    // Whether the file (or the bytes) is a catalogue that parseCatalogue
    // would read; nothing is merged.
    static bool isCatalogue(const juce::File& path);
    static bool isCatalogueDocument(std::string_view bytes);

    // The local library's files as listed, before any is added: made on a
    // listing thread. notes are the log lines of names skipped while the
    // folder was read; files are the candidates in name order, each an entry
    // (present, digest pending) with the line logged when it is added or,
    // for a file gone meanwhile, no entry and the line that says so.
    struct LocalFile
    {
        std::unique_ptr<FirmwareEntry> entry;
        tarn::LogLine line;
    };
    struct LocalListing
    {
        std::vector<tarn::LogLine> notes;
        std::vector<LocalFile> files;
    };

    // Lists the folder's *.bin files (not its subfolders) whose names are
    // known, in name order; goOn, asked before each entry of the folder and
    // then before each listed file is looked at, may end the listing early
    // (what it has not looked at is not listed). Touches no offer: safe on
    // any thread.
    static LocalListing scanLocalFolder(const juce::File& supportFolder, const std::function<bool()>& goOn = {});
    // Of the listed files, those that are not the same offer as an entry the
    // index covers or an earlier file, in listing order, with the listing's
    // lines logged ("Found [...]" for each of them); the index takes them in
    // (OfferIndex::add) as the entries that follow those it covers. Touches
    // no list: a listing's thread runs it on a copy of the list's index.
    static std::vector<std::unique_ptr<FirmwareEntry>> prepareLocalFiles(LocalListing listing, OfferIndex& index);
    // Appends each listed file that is not the same offer as an entry
    // already in the list, logging "Found [...]" for it; returns the new
    // entries' positions (their digests are pending). The index is the
    // list's: it is brought up to date first and kept so.
    static std::vector<size_t> addLocalFiles(LocalListing listing, FirmwareEntryList& entries, OfferIndex& index);

    // Lists the folder now and appends its files (scanLocalFolder, then
    // addLocalFiles), with their digests computed here.
    static void listLocalFiles(const juce::File& supportFolder, FirmwareEntryList& entries);
    // The same listing with the digests left to the caller: the new entries
    // are marked digestPending, and their positions in the list returned.
    static std::vector<size_t> listLocalFilesDigestsPending(const juce::File& supportFolder,
                                                            FirmwareEntryList& entries);
    // A pending entry's digest has been computed: it becomes the computed
    // digest, and the expected one unless a catalogue has named it
    // meanwhile. Nothing (the file could not be read whole): the entry is
    // never offered.
    static void setLocalDigest(FirmwareEntry& entry, const std::optional<std::array<uint8_t, 32>>& digest);

    // Before a catalogue download: the previous catalogue becomes the ".old"
    // copy, replacing an older one.
    static void keepPreviousCatalogue(const juce::File& supportFolder);

    // The PCB part of the same-offer rule, for an entry's PCB revision.
    static bool pcbMatches(uint8_t deviceId, uint8_t entryPcb, uint8_t pcbRev);

    // Local file names: the entry a name (without extension) describes, or
    // false when its prefix is not a known one. Fills id, revisions and PCB.
    static bool identityFromFileName(const juce::String& nameWithoutExtension, FirmwareEntry& identity);

    // The offer that a file name belongs to when that is not the one a
    // catalogue element of identity element names (target: the entry it
    // merges into, or nullptr), as log text ("device 20, firmware 1.8, PCB
    // 1"): the identity the family table's rule reads from the name when an
    // entry of it would not be the element's same offer, else another entry
    // whose file it is. Nothing when the name may be the element's own.
    // What depends on the name alone comes worked out beforehand, on the
    // reading thread: its index key, and namedForAnotherOffer.
    static std::optional<juce::String> otherOwnerOfFile(const juce::String& fileName, uint32_t fileKey,
                                                        bool namedForAnother, const FirmwareEntry* target,
                                                        const OfferIndex& index);
    // Whether the family table's rule reads from the file name an offer that
    // an element of identity element would not be the same offer as.
    static bool namedForAnotherOffer(const juce::String& fileName, const FirmwareEntry& element);
    // Whether the offer's file name is its own: the family table's rule
    // reads no other offer from it, and it is no other entry's file.
    static bool fileIsOffersOwn(const FirmwareEntry& offer, const FirmwareEntryList& entries);
    // An offer's identity as log text: "device 51, firmware 2.7, PCB 3".
    static juce::String identityText(const FirmwareEntry& identity);

    // 64 hexadecimal digits (either case) to 32 bytes; a bad or missing digit
    // counts as -1, so a broken text gives bytes no real file matches.
    static std::array<uint8_t, 32> digestFromText(const juce::String& text);

    // "a.b.c" to a*65536 + b*256 + c, b after the first ".", c after the
    // last one (so "1.1" is 1.1.1); a text without "." is a.0.0.
    static int64_t versionValue(const juce::String& text);

    // Leading decimal number: white space, an optional sign, then digits;
    // 0 when there are none. Saturates instead of overflowing.
    static int32_t leadingNumber(std::string_view text);

    // "%b %d, %Y" with English month names whatever the locale (month 1-12).
    static juce::String formatEnglishDate(int year, int month, int day);
    static juce::String formatEnglishDate(juce::Time localTime);

    // A catalogue text that becomes a file name must be a plain one: not
    // empty, no path separator, no "..", no leading ".", no control character.
    static bool isPlainFileName(const juce::String& name);
    // Digits and dots only (and not empty), each part at most 255.
    static bool isVersionText(const juce::String& text);
};
