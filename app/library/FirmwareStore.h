#pragma once

#include "app/library/DigestQueue.h"
#include "app/library/FirmwareLibrary.h"
#include "base/Worker.h"

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarn::app
{

// What the running program holds of the firmware library: every offer, from
// the local files and the catalogue, and the local files' digests while a
// thread of their own computes them. It draws nothing and asks nothing: the
// rows that a change suits are the caller's to refill, and the question
// about a newer application is the caller's to ask. Used on one thread (the
// message thread), apart from the listing and digest threads it owns, which
// touch only the folder and the files they are given.
class FirmwareStore
{
public:
    explicit FirmwareStore(DigestQueue::Hasher hasher = nullptr);
    // Stops the digest thread within the file it reads.
    ~FirmwareStore();

    // Every offer in the order it was added. An entry never moves, so rows
    // keep plain pointers into it.
    FirmwareEntryList& entries() { return list; }
    const FirmwareEntryList& entries() const { return list; }
    // The offers of one family (device id), in the order they were added:
    // a row's fill reads its own family's, not every offer. Entries
    // appended to entries() directly are taken in at the next call.
    std::vector<FirmwareEntry*> familyOffers(uint8_t familyId);

    // Lists the folder's firmware files on a thread of its own; takeListing
    // adds them. A listing not yet taken is replaced. first, when given, runs
    // on that thread before the listing: the start's tidying of the folder
    // walks it there too, not on the caller's.
    void startListing(const juce::File& supportFolder, std::function<void()> first = {});
    // A listing has been started and not yet taken.
    bool listing() const { return lister != nullptr; }
    // Stops the listing at its next file; nothing of it is added.
    void stopListing() { lister.reset(); }
    // When the listing has ended: adds its files to the entries (true), in
    // one step: the same-offer rule, the entries, their files and their
    // "Found [...]" lines were made on the listing's thread. They stay
    // pending (not offered) until applyDigests takes their digests,
    // which a thread computes meanwhile. Files of an earlier listing whose
    // digests were not yet taken are hashed again with these, so none stays
    // pending. False while the listing runs or when none was started.
    bool takeListing();
    // The same listing, made now on the caller's thread.
    void listLocal(const juce::File& supportFolder);

    // Takes the digests computed since the last call: the entries they are
    // for, in listing order, which are no longer pending.
    std::vector<FirmwareEntry*> applyDigests();

    // Digests are being computed, or wait for applyDigests.
    bool hashing() const { return digests != nullptr; }

    // Stops the digest thread within the file being hashed; what it has not
    // hashed stays pending.
    void stopHashing();

    // Merges a catalogue read on another thread into the entries, in one
    // step. A catalogue that names a newer application calls offerAppUpdate
    // first (unless createXml).
    FirmwareLibrary::CatalogueResult mergeCatalogue(FirmwareLibrary::CatalogueRead catalogue, bool createXml,
                                                    const FirmwareLibrary::AppUpdateOffer& offerAppUpdate);
    // The same merge in slices: startMerge begins it (an earlier one not yet
    // over is finished first), mergeSome takes up to count more elements in
    // and gives the result once the merge is over. Between slices the
    // entries are whole and may be read, listed into and offered.
    void startMerge(FirmwareLibrary::CatalogueRead catalogue, bool createXml,
                    FirmwareLibrary::AppUpdateOffer offerAppUpdate);
    std::optional<FirmwareLibrary::CatalogueResult> mergeSome(size_t count);
    bool merging() const { return merge != nullptr; }
    // Reads the catalogue at path on the caller's thread and merges it.
    FirmwareLibrary::CatalogueResult readCatalogue(const juce::File& path, bool createXml,
                                                   const FirmwareLibrary::AppUpdateOffer& offerAppUpdate);

    FirmwareStore(const FirmwareStore&) = delete;
    FirmwareStore& operator=(const FirmwareStore&) = delete;

private:
    // A listing made ready on its thread: its new entries (the same-offer
    // rule applied against the list as it was when the listing started, its
    // lines logged there), the index of that list with them, and their files.
    struct PreparedListing
    {
        std::vector<std::unique_ptr<FirmwareEntry>> entries;
        OfferIndex index;
        std::vector<std::string> paths;
        size_t listSize = 0;      // the list the index covered
        uint64_t generation = 0;  // and its merges
    };
    static PreparedListing prepareListing(FirmwareLibrary::LocalListing listing, OfferIndex index, size_t listSize,
                                          uint64_t generation, const juce::File& supportFolder);
    void addListing(PreparedListing prepared);

    const DigestQueue::Hasher hasher;
    FirmwareEntryList list;
    OfferIndex index; // of list, for the same-offer rule
    // Each entry's device id, by position in list: a byte an offer, read
    // without reaching the entries themselves.
    std::vector<uint8_t> families;
    uint64_t generation = 0; // counts the catalogue merges' slices, which rename entries
    std::unique_ptr<FirmwareLibrary::CatalogueMerge> merge; // the one under way
    // The running listing.
    std::unique_ptr<tarn::Worker<PreparedListing>> lister;
    // The local files' digests while they are computed (with their files),
    // the entries they are for (positions in list), and how many of them
    // have been taken.
    std::unique_ptr<DigestQueue> digests;
    std::vector<size_t> digestEntries;
    size_t digestsApplied = 0;
};

} // namespace tarn::app
