#include "app/library/FirmwareStore.h"

#include "base/Memory.h"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <limits>
#include <utility>

namespace tarn::app
{

FirmwareStore::FirmwareStore(DigestQueue::Hasher h) : hasher(h) {}

FirmwareStore::~FirmwareStore()
{
    stopListing();
    stopHashing();
}

void FirmwareStore::stopHashing() { digests.reset(); }

std::vector<FirmwareEntry*> FirmwareStore::familyOffers(uint8_t familyId)
{
    // The list only grows and an entry's device id never changes: what was
    // noted stays true.
    jassert(families.size() <= list.size());
    const size_t noted = families.size();
    families.resize(list.size());
    for (size_t i = noted; i < list.size(); ++i)
        families[i] = list[i]->deviceId;
    std::vector<FirmwareEntry*> offers;
    offers.reserve(static_cast<size_t>(std::count(families.begin(), families.end(), familyId)));
    for (size_t i = 0; i < families.size(); ++i)
        if (families[i] == familyId)
            offers.push_back(list[i].get());
    return offers;
}

void FirmwareStore::startListing(const juce::File& supportFolder, std::function<void()> first)
{
    lister.reset();
    // The thread works on a copy of the index: at the start it is empty.
    index.cover(list);
    lister = std::make_unique<tarn::Worker<PreparedListing>>(
        [supportFolder, first = std::move(first), base = index, size = list.size(), generation = generation](
            std::stop_token stop) {
            if (first)
                first();
            const auto goOn = [&stop] { return ! stop.stop_requested(); };
            auto listed = FirmwareLibrary::scanLocalFolder(supportFolder, goOn);
            if (! goOn())
                return PreparedListing{}; // stopped: nothing of it is added or logged
            auto prepared = prepareListing(std::move(listed), base, size, generation, supportFolder);
            // The folder's names and the copy of the index have gone: their
            // pages go back before the window takes the rest over.
            tarn::returnFreedMemory();
            return prepared;
        });
}

FirmwareStore::PreparedListing FirmwareStore::prepareListing(FirmwareLibrary::LocalListing listing, OfferIndex index,
                                                             size_t listSize, uint64_t generation,
                                                             const juce::File& supportFolder)
{
    PreparedListing prepared;
    prepared.entries = FirmwareLibrary::prepareLocalFiles(std::move(listing), index);
    // The listed names are plain file names of the folder.
    const std::string folder = supportFolder.getFullPathName().toStdString() + "/";
    prepared.paths.reserve(prepared.entries.size());
    for (const auto& entry : prepared.entries)
        prepared.paths.push_back(folder + entry->fileName().toStdString());
    prepared.index = std::move(index);
    prepared.listSize = listSize;
    prepared.generation = generation;
    return prepared;
}

bool FirmwareStore::takeListing()
{
    if (lister == nullptr || ! lister->finished())
        return false;
    auto prepared = lister->take();
    lister.reset();
    addListing(std::move(prepared));
    return true;
}

void FirmwareStore::listLocal(const juce::File& supportFolder)
{
    index.cover(list);
    addListing(prepareListing(FirmwareLibrary::scanLocalFolder(supportFolder), index, list.size(), generation,
                              supportFolder));
}

void FirmwareStore::addListing(PreparedListing prepared)
{
    // The earlier queue's files not yet taken join this one; their digests
    // would otherwise never arrive.
    std::vector<size_t> positions;
    std::vector<std::string> paths;
    if (digests != nullptr)
    {
        for (size_t i = digestsApplied; i < digests->size(); ++i)
        {
            positions.push_back(digestEntries[i]);
            paths.push_back(digests->path(i));
        }
        digests.reset();
    }

    if (prepared.listSize == list.size() && prepared.generation == generation)
    {
        // The list is as the listing saw it: its entries and index are taken
        // as they are, in one step.
        list.reserve(list.size() + prepared.entries.size());
        for (auto& entry : prepared.entries)
        {
            positions.push_back(list.size());
            list.push_back(std::move(entry));
        }
        index = std::move(prepared.index);
        if (paths.empty())
            paths = std::move(prepared.paths);
        else
            paths.insert(paths.end(), std::make_move_iterator(prepared.paths.begin()),
                         std::make_move_iterator(prepared.paths.end()));
    }
    else
    {
        // Offers came meanwhile: each file is held against the list as it is
        // now (its line was logged when it was listed).
        index.cover(list);
        for (size_t k = 0; k < prepared.entries.size(); ++k)
        {
            FirmwareEntry& e = *prepared.entries[k];
            if (index.find(e.deviceId, e.revHi, e.revLo, e.pcbRev) != nullptr)
                continue;
            positions.push_back(list.size());
            paths.push_back(std::move(prepared.paths[k]));
            list.push_back(std::move(prepared.entries[k]));
            index.cover(list);
        }
    }
    digestEntries = std::move(positions);
    digestsApplied = 0;
    digests = std::make_unique<DigestQueue>(std::move(paths), hasher);
}

std::vector<FirmwareEntry*> FirmwareStore::applyDigests()
{
    std::vector<FirmwareEntry*> known;
    if (digests == nullptr)
        return known;
    const size_t ready = digests->ready();
    for (; digestsApplied < ready; ++digestsApplied)
    {
        FirmwareEntry& entry = *list[digestEntries[digestsApplied]];
        FirmwareLibrary::setLocalDigest(entry, digests->digest(digestsApplied));
        known.push_back(&entry);
    }
    if (ready == digests->size())
    {
        digests.reset(); // nothing left to take
        tarn::returnFreedMemory();
    }
    return known;
}

FirmwareLibrary::CatalogueResult FirmwareStore::mergeCatalogue(FirmwareLibrary::CatalogueRead catalogue, bool createXml,
                                                               const FirmwareLibrary::AppUpdateOffer& offerAppUpdate)
{
    startMerge(std::move(catalogue), createXml, offerAppUpdate);
    return *mergeSome(std::numeric_limits<size_t>::max());
}

void FirmwareStore::startMerge(FirmwareLibrary::CatalogueRead catalogue, bool createXml,
                               FirmwareLibrary::AppUpdateOffer offerAppUpdate)
{
    if (merge != nullptr)
        mergeSome(std::numeric_limits<size_t>::max());
    merge = std::make_unique<FirmwareLibrary::CatalogueMerge>(std::move(catalogue), createXml,
                                                              std::move(offerAppUpdate));
}

std::optional<FirmwareLibrary::CatalogueResult> FirmwareStore::mergeSome(size_t count)
{
    if (merge == nullptr)
        return std::nullopt;
    // A listing prepared before this slice holds against the entries as
    // they were: its take-over looks again.
    ++generation;
    if (! merge->step(list, index, count))
        return std::nullopt;
    auto result = merge->result();
    merge.reset();
    // What the read built and the merge did not keep has gone; its pages go
    // back.
    tarn::returnFreedMemory();
    return result;
}

FirmwareLibrary::CatalogueResult FirmwareStore::readCatalogue(const juce::File& path, bool createXml,
                                                              const FirmwareLibrary::AppUpdateOffer& offerAppUpdate)
{
    return mergeCatalogue(FirmwareLibrary::readCatalogueFile(path), createXml, offerAppUpdate);
}

} // namespace tarn::app
