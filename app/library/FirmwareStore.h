#pragma once

#include "app/library/DigestQueue.h"
#include "app/library/FirmwareLibrary.h"

#include <juce_core/juce_core.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace tarn::app
{

// What the running program holds of the firmware library: every offer, from
// the local files and the catalogue, and the local files' digests while a
// thread of their own computes them. It draws nothing and asks nothing: the
// rows that a change suits are the caller's to refill, and the question
// about a newer application is the caller's to ask. Used on one thread (the
// message thread), apart from the digest thread it owns.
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

    // Adds the folder's firmware files to the entries. They stay pending
    // (not offered) until applyDigests takes their digests, which a thread
    // computes meanwhile. Files of an earlier listing whose digests were not
    // yet taken are hashed again with these, so none stays pending.
    void listLocal(const juce::File& supportFolder);

    // Takes the digests computed since the last call: the entries they are
    // for, in listing order, which are no longer pending.
    std::vector<const FirmwareEntry*> applyDigests();

    // Digests are being computed, or wait for applyDigests.
    bool hashing() const { return digests != nullptr; }

    // Stops the digest thread within the file being hashed; what it has not
    // hashed stays pending.
    void stopHashing();

    // Merges the catalogue at path into the entries. A catalogue that names
    // a newer application calls offerAppUpdate first (unless createXml).
    FirmwareLibrary::CatalogueResult readCatalogue(const juce::File& path, bool createXml,
                                                   const FirmwareLibrary::AppUpdateOffer& offerAppUpdate);

    FirmwareStore(const FirmwareStore&) = delete;
    FirmwareStore& operator=(const FirmwareStore&) = delete;

private:
    const DigestQueue::Hasher hasher;
    FirmwareEntryList list;
    // The local files' digests while they are computed, the entries they
    // are for (positions in list) and their files, and how many of them
    // have been taken.
    std::unique_ptr<DigestQueue> digests;
    std::vector<size_t> digestEntries;
    std::vector<std::string> digestPaths;
    size_t digestsApplied = 0;
};

} // namespace tarn::app
