// Archive extraction under its rules, on any bytes. A firmware archive may
// leave in its folder only the offer's file, checked against its digest,
// and nothing else changes; an application archive writes only regular
// files and folders inside its own folder, within its bounds, and nothing
// at all when it is refused. A broken rule aborts.
#include "app/downloads/ZipExtract.h"
#include "app/library/FileDigest.h"

#include <juce_core/juce_core.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>

namespace fs = std::filesystem;

namespace
{

constexpr const char* offerFile = "FW.bin";
const std::string offerBytes = "firmware";
const std::string otherBytes = "another device's firmware";

void require(bool condition)
{
    if (! condition)
        std::abort();
}

std::string contentsOf(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

fs::path freshFolder(const fs::path& root, const char* name)
{
    const auto p = root / name;
    fs::remove_all(p);
    fs::create_directories(p);
    return p;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The run's scratch folder, removed when the run ends normally (a
    // finding aborts and leaves it, with the input that broke a rule).
    struct Scratch
    {
        fs::path path = fs::temp_directory_path() / ("FuzzArchive-" + std::to_string(::getpid()));
        Scratch() { fs::create_directories(path); }
        ~Scratch()
        {
            std::error_code ignored;
            fs::remove_all(path, ignored);
        }
    };
    static const Scratch scratch;
    const fs::path& root = scratch.path;
    const auto archive = root / "in.zip";
    {
        std::ofstream out(archive, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    const tarn::app::ArchiveBounds bounds { 8, 4096, 8192 };

    // Firmware: the folder holds another device's file and the catalogue.
    const auto support = freshFolder(root, "support");
    std::ofstream(support / "OTHER.bin") << otherBytes;
    std::ofstream(support / "TarnFirmware.xml") << "<r/>";
    const auto expected = *tarn::app::sha256OfBytes({ reinterpret_cast<const uint8_t*>(offerBytes.data()), offerBytes.size() });
    const auto firmware = tarn::app::extractFirmwareFile(archive.string(), juce::File(support.string()), offerFile,
                                                         expected, bounds);
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(support))
    {
        require(e.is_regular_file() && ! e.is_symlink());
        names.insert(e.path().filename().string());
    }
    require(contentsOf(support / "OTHER.bin") == otherBytes);
    require(contentsOf(support / "TarnFirmware.xml") == "<r/>");
    require(names.size() == (firmware.ok ? 3u : 2u));
    if (firmware.ok)
        require(contentsOf(support / offerFile) == offerBytes);

    // Application: a fresh folder of its own.
    const auto app = freshFolder(root, "app");
    tarn::app::ExtractRules rules;
    rules.allowSubfolders = true;
    rules.reservedNames = { "Reserved.txt" };
    rules.bounds = bounds;
    const auto result = tarn::app::extractZip(archive.string(), juce::File(app.string()), rules);
    int64_t files = 0, total = 0;
    std::map<fs::path, std::set<std::string>> folded;
    for (auto it = fs::recursive_directory_iterator(app); it != fs::recursive_directory_iterator(); ++it)
    {
        require(! it->is_symlink() && (it->is_regular_file() || it->is_directory()));
        const auto name = it->path().filename().string();
        require(tarn::app::foldedName(name) != "reserved.txt");
        require(folded[it->path().parent_path()].insert(tarn::app::foldedName(name)).second);
        if (it->is_regular_file())
        {
            ++files;
            total += static_cast<int64_t>(it->file_size());
            require(it->file_size() <= static_cast<uintmax_t>(bounds.maximumEntrySize));
        }
    }
    require(files <= bounds.maximumEntries && total <= bounds.maximumTotalSize);
    require(result.ok || fs::is_empty(app));
    require(! result.ok || static_cast<int64_t>(result.files.size()) == files);
    return 0;
}
