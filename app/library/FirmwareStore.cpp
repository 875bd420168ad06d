#include "app/library/FirmwareStore.h"

#include <cstddef>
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

void FirmwareStore::startListing(const juce::File& supportFolder, std::function<void()> first)
{
    lister.reset();
    listedFolder = supportFolder;
    lister = std::make_unique<LibraryWorker<FirmwareLibrary::LocalListing>>(
        [supportFolder, first = std::move(first)](const auto& goOn) {
            if (first)
                first();
            return FirmwareLibrary::scanLocalFolder(supportFolder, goOn);
        });
}

bool FirmwareStore::takeListing()
{
    if (lister == nullptr || ! lister->finished())
        return false;
    auto listed = lister->take();
    lister.reset();
    addListing(std::move(listed), listedFolder);
    return true;
}

void FirmwareStore::listLocal(const juce::File& supportFolder)
{
    addListing(FirmwareLibrary::scanLocalFolder(supportFolder), supportFolder);
}

void FirmwareStore::addListing(FirmwareLibrary::LocalListing listed, const juce::File& supportFolder)
{
    // The earlier queue's files not yet taken join this one; their digests
    // would otherwise never arrive.
    std::vector<size_t> positions;
    std::vector<std::string> paths;
    if (digests != nullptr)
    {
        digests.reset();
        const auto from = static_cast<std::ptrdiff_t>(digestsApplied);
        positions.assign(digestEntries.begin() + from, digestEntries.end());
        paths.assign(digestPaths.begin() + from, digestPaths.end());
    }
    // The listed names are plain file names of the folder.
    const std::string folder = supportFolder.getFullPathName().toStdString() + "/";
    for (const size_t position : FirmwareLibrary::addLocalFiles(std::move(listed), list, index))
    {
        positions.push_back(position);
        paths.push_back(folder + list[position]->fileName.toStdString());
    }
    digestEntries = std::move(positions);
    digestPaths = paths;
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
        digests.reset(); // nothing left to take
    return known;
}

FirmwareLibrary::CatalogueResult FirmwareStore::mergeCatalogue(FirmwareLibrary::CatalogueRead catalogue, bool createXml,
                                                               const FirmwareLibrary::AppUpdateOffer& offerAppUpdate)
{
    return FirmwareLibrary::mergeCatalogue(std::move(catalogue), list, index, createXml, offerAppUpdate);
}

FirmwareLibrary::CatalogueResult FirmwareStore::readCatalogue(const juce::File& path, bool createXml,
                                                              const FirmwareLibrary::AppUpdateOffer& offerAppUpdate)
{
    return mergeCatalogue(FirmwareLibrary::readCatalogueFile(path), createXml, offerAppUpdate);
}

} // namespace tarn::app
