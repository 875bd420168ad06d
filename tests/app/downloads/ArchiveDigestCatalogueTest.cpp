/*
 * Tests archive extraction, file digests and firmware-catalogue reading against hostile and
 * well-formed input. Archives are built with the zip tool, Python's zipfile or test helpers, and
 * some have entry names patched in place to get names zip refuses to write. Each extraction is
 * judged by its result and by what it left on disk. Catalogue cases are written to scratch folders
 * and judged by the parse result, the calling thread's CPU time, the entry list merged into and
 * the lines logged. Each case builds its own scratch folders, so no case sees another's files.
 */
#include "app/library/FileDigest.h"
#include "app/library/FirmwareLibrary.h"
#include "app/downloads/ZipExtract.h"
#include "base/Text.h"

#include "tests/app/downloads/DownloadTestSupport.h"
#include "tests/common/CapturingLogger.h"

#include <gtest/gtest.h>

#include <ctime>

#include <chrono>
#include <fstream>

using namespace tarn::app;
using tarn::test::ScratchFolder;

namespace
{

// Returns CPU time used by the calling thread alone, in seconds, so time spent waiting on a loaded
// machine is not counted. Example: tv_sec 2 and tv_nsec 500000000 give 2.5.
double threadCpuSeconds()
{
    // Zero-initialised, so the result is 0.0 if clock_gettime leaves it untouched.
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Replaces every occurrence of a placeholder name in an archive's bytes (its
// local header and central directory) with raw bytes of the same length:
// names that zip itself refuses to write.
void patchName(const juce::File& zip, const std::string& from, const std::string& to)
{
    // Lengths must match so every offset and size field in the archive stays valid after the bytes
    // are swapped in place.
    ASSERT_EQ(from.size(), to.size());
    juce::MemoryBlock data;
    zip.loadFileAsData(data);
    std::string bytes(static_cast<const char*>(data.getData()), data.getSize());
    int replaced = 0;
    // Each search resumes after the text just written, so a replacement that contains the
    // placeholder is not matched again. Every swap adds one to replaced.
    for (size_t at = bytes.find(from); at != std::string::npos; at = bytes.find(from, at + to.size()), ++replaced)
        bytes.replace(at, from.size(), to);
    // The name is stored in both the local header and the central directory, so fewer than two
    // swaps would leave the two records disagreeing. A failed ASSERT returns from this function
    // early, so the archive is left unwritten.
    ASSERT_GE(replaced, 2);
    zip.replaceWithData(bytes.data(), bytes.size());
}

// Full path as a std::string, the form extractZip and the command helpers take.
std::string pathOf(const juce::File& f)
{
    return f.getFullPathName().toStdString();
}

} // namespace

// Each name is checked in two modes. With false, only a single plain part passes. With true, parts
// may be joined by single slashes. Empty, dot and dot-dot parts, a leading slash, backslashes,
// invalid UTF-8, control bytes and an embedded NUL fail in both modes.
TEST(ZipExtract, EntryNameRules)
{
    struct Case
    {
        std::string name;
        // flat is the expected result without subfolders, nested the expected result with them.
        bool flat, nested;
    };
    const Case cases[] = {
        { "QCTB0109A.bin", true, true },
        { "f\xc3\xbcnf.bin", true, true },
        { "dir/file", false, true },
        { "dir/", false, true },
        { "", false, false },
        { "/etc/passwd", false, false },
        { "../x", false, false },
        { "a/../../x", false, false },
        { "a/./x", false, false },
        { "..", false, false },
        { "a//b", false, false },
        { "a\\..\\b", false, false },
        { "bad\xff.bin", false, false },
        { "ctl\x01.bin", false, false },
        { std::string("nul\0.bin", 8), false, false },
    };
    for (const auto& c : cases)
    {
        // printableBytes keeps names with raw or control bytes readable in the failure message.
        EXPECT_EQ(isSafeEntryName(c.name, false), c.flat) << tarn::printableBytes(c.name);
        EXPECT_EQ(isSafeEntryName(c.name, true), c.nested) << tarn::printableBytes(c.name);
    }
}

// Every hostile archive also carries a good entry, and the target already holds ok.bin. The test
// therefore checks that the whole archive is refused before anything is written. ok.bin keeps its
// text, target holds only it, and nothing appears beside target or at the absolute path.
TEST(ZipExtract, HostileArchivesWriteNothing)
{
    ScratchFolder work("Zips");
    work.write("src/AAAAAAAAAAAA", "payload");
    work.write("src/ok.bin", "fine");
    work.write("src/BBBBBBBBBBBBBB", "payload");
    // With --symlinks, zip stores this link as a link entry, not as the contents of the file it
    // points to.
    ASSERT_TRUE(juce::File("/etc/passwd").createSymbolicLink(work.file("src/link"), true));
    const auto src = work.file("src");

    // Runs zip inside src, so entry names are relative to src.
    const auto makeZip = [&](const char* name, std::vector<std::string> args) {
        std::vector<std::string> cmd = { "zip", "-q" };
        cmd.insert(cmd.end(), args.begin(), args.end());
        // Inserting at begin() + 2 puts the archive path right after "zip", "-q" and ahead of the
        // options and names passed in.
        cmd.insert(cmd.begin() + 2, pathOf(work.file(name)));
        EXPECT_EQ(tarn::test::run(cmd, src), 0) << name;
        return work.file(name);
    };

    struct Case
    {
        const char* what;
        juce::File zip;
    };
    std::vector<Case> cases;
    cases.push_back({ "symbolic link", makeZip("link.zip", { "--symlinks", "ok.bin", "link" }) });
    // Placeholders are sized to their replacements: "../../escape" is 12 bytes, like the twelve
    // A's. "/tmp/absolute1" is 14 bytes, like the fourteen B's.
    auto traversal = makeZip("traversal.zip", { "ok.bin", "AAAAAAAAAAAA" });
    patchName(traversal, "AAAAAAAAAAAA", "../../escape");
    cases.push_back({ "traversal", traversal });
    auto absolute = makeZip("absolute.zip", { "ok.bin", "BBBBBBBBBBBBBB" });
    patchName(absolute, "BBBBBBBBBBBBBB", "/tmp/absolute1");
    cases.push_back({ "absolute", absolute });
    auto twice = makeZip("twice.zip", { "AAAAAAAAAAAA", "BBBBBBBBBBBBBB" });
    // "AAAAAAAAAAAA/." is 14 bytes. It names the first entry again through a dot part.
    patchName(twice, "BBBBBBBBBBBBBB", "AAAAAAAAAAAA/.");
    cases.push_back({ "dot part", twice });
    auto same = makeZip("same.zip", { "ok.bin", "AAAAAAAAAAAA" });
    // ok.bin followed by six NULs makes 12 bytes. A reader that stops at the first NUL would see
    // ok.bin, which already exists in the target.
    patchName(same, "AAAAAAAAAAAA", std::string("ok.bin\0\0\0\0\0\0", 12));
    cases.push_back({ "nul in name", same });
    auto utf8 = makeZip("utf8.zip", { "ok.bin", "AAAAAAAAAAAA" });
    // Three letters, two bytes that are not valid UTF-8 and seven more letters make 12 bytes.
    patchName(utf8, "AAAAAAAAAAAA", "bad\xff\xfe" "nam.bin");
    cases.push_back({ "not UTF-8", utf8 });
    auto nested = makeZip("nested.zip", { "ok.bin", "AAAAAAAAAAAA" });
    // Default ExtractRules leave allowSubfolders off, so a slash in this 12-byte name must be
    // refused.
    patchName(nested, "AAAAAAAAAAAA", "sub/firmware");
    cases.push_back({ "subfolder in a firmware archive", nested });
    // Two entries of one name: zip adds the second file under a placeholder
    // of the same length as the first.
    auto two = makeZip("two.zip", { "ok.bin", "BBBBBBBBBBBBBB" });
    // Six letters plus eight escaped bytes equal the 14-byte placeholder.
    patchName(two, "BBBBBBBBBBBBBB", "ok.bin" "\x2f\x2f\x2f\x2f\x2f\x2f\x2f\x2f");
    cases.push_back({ "trailing slashes", two });

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // A fresh outer folder per case, so leftovers from one case cannot change another's
        // counts.
        ScratchFolder outer("Outer");
        const auto target = outer.file("target");
        target.createDirectory();
        target.getChildFile("ok.bin").replaceWithText("already here");
        const auto result = extractZip(pathOf(c.zip), target, ExtractRules {});
        EXPECT_FALSE(result.ok);
        EXPECT_FALSE(result.error.empty());
        EXPECT_EQ(target.getChildFile("ok.bin").loadFileAsString(), "already here");
        // Exactly one child, the preexisting ok.bin: no partial or temporary file survives a
        // refusal.
        EXPECT_EQ(target.getNumberOfChildFiles(juce::File::findFilesAndDirectories), 1);
        // The outer folder holds only target, so nothing was written beside it.
        EXPECT_EQ(outer.path().getNumberOfChildFiles(juce::File::findFilesAndDirectories), 1);
        EXPECT_FALSE(juce::File("/tmp/absolute1").exists());
    }
}

TEST(ZipExtract, DuplicateNamesAreRefused)
{
    // Python's zipfile writes two entries of one name where zip will not.
    ScratchFolder work("Dup");
    const auto zip = work.file("dup.zip");
    // The script writes fw.bin twice with different contents.
    const auto script = work.write("dup.py", "import sys, zipfile\nwith zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                                             "    z.writestr('fw.bin', 'one')\n    z.writestr('fw.bin', 'two')\n");
    ASSERT_EQ(tarn::test::run({ "python3", pathOf(script), pathOf(zip) }), 0);
    const auto target = work.file("t");
    target.createDirectory();
    const auto result = extractZip(pathOf(zip), target, ExtractRules {});
    EXPECT_FALSE(result.ok);
    // The error is matched as a substring of the refusal text.
    EXPECT_NE(result.error.find("two entries of one name"), std::string::npos);
    // Nothing is extracted, not even the first copy of fw.bin.
    EXPECT_EQ(target.getNumberOfChildFiles(juce::File::findFilesAndDirectories), 0);
}

TEST(ZipExtract, GoodArchivesAndTheNoOverwriteRule)
{
    ScratchFolder work("Good");
    work.write("src/fw.bin", "new firmware");
    work.write("src/dir/inner.txt", "inner");
    ASSERT_EQ(tarn::test::run({ "zip", "-q", "-r", pathOf(work.file("good.zip")), "fw.bin", "dir" }, work.file("src")), 0);

    const auto support = work.file("support");
    support.createDirectory();
    support.getChildFile("fw.bin").replaceWithText("old firmware");
    ExtractRules flat;
    // Default rules refuse the archive because of dir/, and the existing fw.bin keeps its old
    // text.
    const auto refused = extractZip(pathOf(work.file("good.zip")), support, flat); // has a subfolder
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(support.getChildFile("fw.bin").loadFileAsString(), "old firmware");

    ExtractRules nested;
    nested.allowSubfolders = true;
    const auto fresh = work.file("fresh");
    fresh.createDirectory();
    const auto ok = extractZip(pathOf(work.file("good.zip")), fresh, nested);
    EXPECT_TRUE(ok.ok) << ok.error;
    EXPECT_EQ(fresh.getChildFile("dir/inner.txt").loadFileAsString(), "inner");
    // fw.bin was named first to zip, and files lists it first.
    EXPECT_EQ(ok.files.front(), "fw.bin");
    // Two children, fw.bin and dir, so no temporary file outlived the extraction.
    EXPECT_EQ(fresh.getNumberOfChildFiles(juce::File::findFilesAndDirectories), 2); // no temporary left

    // Again into the same folder: nothing replaced.
    fresh.getChildFile("fw.bin").replaceWithText("kept");
    // fw.bin now exists, so the whole extraction is refused rather than replacing it.
    EXPECT_FALSE(extractZip(pathOf(work.file("good.zip")), fresh, nested).ok);
    EXPECT_EQ(fresh.getChildFile("fw.bin").loadFileAsString(), "kept");

    // A missing archive gives a failed result.
    EXPECT_FALSE(extractZip(pathOf(work.file("missing.zip")), fresh, nested).ok);
}

// A firmware archive yields its offer's one file, checked, and nothing else:
// each hostile archive leaves the support folder byte for byte as it was,
// except the offer's own checked file.
TEST(ZipExtract, FirmwareArchivesYieldOnlyTheirOffersCheckedFile)
{
    ScratchFolder work("FwZips");
    const std::string image = "firmware image 1.9";
    const auto src = work.file("src");
    work.write("src/QCTB0109A.bin", juce::String(image));
    work.write("src/qctb0109a.bin", "same name, other case");
    work.write("src/QCHD0200A.bin", "planted firmware of another device");
    work.write("src/tarnfirmware.xml", "<planted/>");
    work.write("src/AAAAAAAAAAAA", "escape");
    // Digest of the true image, dereferenced without a check; tampered.zip carries other bytes
    // under the same name.
    const auto digest = *sha256OfBytes({ reinterpret_cast<const uint8_t*>(image.data()), image.size() });
    // zipFiles archives the listed files from src in the order given.
    const auto zipOf = [&](const char* name, std::vector<std::string> files) {
        EXPECT_TRUE(tarn::test::zipFiles(work.file(name), src, files)) << name;
        return work.file(name);
    };

    struct Case
    {
        const char* what;
        juce::File zip;
        bool taken;          // the offer's file lands
        const char* error;   // part of the refusal
    };
    std::vector<Case> cases;
    // The first three cases expect the offer's file to land. Other entries, even a bad one after
    // it, are left out and do not cause a refusal.
    cases.push_back({ "a second .bin of another device", zipOf("other.zip", { "QCHD0200A.bin", "QCTB0109A.bin" }), true, "" });
    cases.push_back({ "the catalogue's name in another case", zipOf("cat.zip", { "tarnfirmware.xml", "QCTB0109A.bin" }), true, "" });
    auto escape = zipOf("escape.zip", { "QCTB0109A.bin", "AAAAAAAAAAAA" });
    patchName(escape, "AAAAAAAAAAAA", "../../escape");
    cases.push_back({ "a bad entry after the good one", escape, true, "" });
    // Names that differ only in case count as one name, as they would be on a case-insensitive
    // disk.
    cases.push_back({ "names that differ only in case", zipOf("case.zip", { "QCTB0109A.bin", "qctb0109a.bin" }), false,
                      "two entries of one name" });
    cases.push_back({ "without the file", zipOf("none.zip", { "QCHD0200A.bin" }), false, "no entry" });
    work.write("src2/QCTB0109A.bin", "tampered image");
    ASSERT_TRUE(tarn::test::zipFiles(work.file("tampered.zip"), work.file("src2"), { "QCTB0109A.bin" }));
    cases.push_back({ "a file that fails its digest", work.file("tampered.zip"), false, "does not match its SHA256 signature" });
    ASSERT_TRUE(tarn::test::writeZerosArchive(work.file("bomb.zip"), "QCTB0109A.bin", 1024));
    // The bound 64 << 20 is 67,108,864 bytes, the figure in the expected error.
    cases.push_back({ "1 GB of zeros", work.file("bomb.zip"), false, "entry larger than 67108864 bytes" });
    ASSERT_TRUE(tarn::test::writeZerosArchive(work.file("liar.zip"), "QCTB0109A.bin", 1024, 4096));
    // The error is empty here, so only the refusal and the unchanged folder are checked.
    cases.push_back({ "1 GB of zeros declared as 4 KB", work.file("liar.zip"), false, "" });
    ASSERT_TRUE(tarn::test::writeManyEntriesArchive(work.file("many.zip"), 20000));
    cases.push_back({ "20,000 entries", work.file("many.zip"), false, "more than 1000 entries" });
    const auto bad = work.write("bad.zip", "PK not an archive");
    cases.push_back({ "not an archive", bad, false, "not a ZIP archive" });
    // An end record that claims 50,000 entries: refused before the archive's
    // directory is read into memory.
    const uint8_t claim[22] = { 0x50, 0x4b, 0x05, 0x06, 0, 0, 0, 0, 0x50, 0xc3, 0x50, 0xc3 };
    work.file("claim.zip").replaceWithData(claim, sizeof claim);
    cases.push_back({ "an end record claiming 50,000 entries", work.file("claim.zip"), false, "more than 1000 entries" });

    // 1000 entries and two byte bounds, each 64 << 20.
    const ArchiveBounds firmwareBounds { 1000, int64_t { 64 } << 20, int64_t { 64 } << 20 };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        ScratchFolder outer("Outer");
        const auto support = outer.file("support");
        support.createDirectory();
        // The catalogue, another device's firmware and the offer's old file are present, so the
        // snapshot catches any of them being overwritten.
        support.getChildFile("TarnFirmware.xml").replaceWithText("<TarnFirmware/>");
        support.getChildFile("QCHD0200A.bin").replaceWithText("the real QCHD firmware");
        support.getChildFile("QCTB0109A.bin").replaceWithText("the offer's old file");
        auto before = tarn::test::folderSnapshot(outer.path());

        const auto result = extractFirmwareFile(pathOf(c.zip), support, "QCTB0109A.bin", digest, firmwareBounds);
        EXPECT_EQ(result.ok, c.taken) << result.error;
        // std::string::find of an empty string returns 0, so an empty expected error matches any
        // text.
        EXPECT_NE(result.error.find(c.error), std::string::npos) << result.error;
        if (c.taken)
            before["support/QCTB0109A.bin"] = image;
        EXPECT_EQ(tarn::test::folderSnapshot(outer.path()), before);
    }
}

// The application's archive unpacks whole into its own folder, within its
// bounds; a refused one leaves nothing there.
TEST(ZipExtract, ApplicationArchiveBoundsRefuseTheWholeArchive)
{
    ScratchFolder work("AppZips");
    work.write("src/program", "the program");
    // program and Program are two files on a case-sensitive disk but collide on a case-insensitive
    // one.
    work.write("src/Program", "the same name on a case-insensitive disk");
    ASSERT_TRUE(tarn::test::writeZerosArchive(work.file("bomb.zip"), "program", 1024));
    // 64 MB of zeros recorded as 4096 bytes.
    ASSERT_TRUE(tarn::test::writeZerosArchive(work.file("liar.zip"), "program", 64, 4096));
    ASSERT_TRUE(tarn::test::writeManyEntriesArchive(work.file("many.zip"), 20000));
    ASSERT_TRUE(tarn::test::zipFiles(work.file("case.zip"), work.file("src"), { "program", "Program" }));
    // A folder, then a file in the same folder spelt in another case (a
    // folder of its own here, one folder on a case-insensitive disk); a
    // file under a folder of a reserved name.
    ASSERT_TRUE(work.file("src/dir").createDirectory());
    work.write("src/diR/inner.txt", "inner");
    work.write("src/reserved.TXT/inner.txt", "inner");
    // The archive holds the folder entry dir/ and then diR/inner.txt, which differs from it only
    // in case.
    ASSERT_TRUE(tarn::test::zipFiles(work.file("folders.zip"), work.file("src"), { "dir/", "diR/inner.txt" }));
    ASSERT_TRUE(tarn::test::zipFiles(work.file("reserved.zip"), work.file("src"), { "program", "reserved.TXT/inner.txt" }));
    // A good entry, then one whose stored bytes no longer match their CRC.
    work.write("src/second", "PAYLOAD-TO-DAMAGE");
    // -0 stores without compression, so the payload's text appears verbatim in the archive and can
    // be found and altered. -X leaves out extra attribute fields.
    ASSERT_EQ(tarn::test::run({ "zip", "-q", "-X", "-0", pathOf(work.file("damaged.zip")), "program", "second" },
                              work.file("src")),
              0);
    {
        juce::MemoryBlock data;
        work.file("damaged.zip").loadFileAsData(data);
        std::string bytes(static_cast<const char*>(data.getData()), data.getSize());
        const auto at = bytes.find("PAYLOAD-TO-DAMAGE");
        ASSERT_NE(at, std::string::npos);
        // One byte changes and the length stays the same, so only the stored CRC no longer
        // matches.
        bytes[at] = 'X';
        work.file("damaged.zip").replaceWithData(bytes.data(), bytes.size());
    }

    struct Case
    {
        const char* what;
        juce::File zip;
        ArchiveBounds bounds;
        const char* error;
    };
    // The default bounds: from the expected errors, 10000 entries and 268,435,456 bytes (256 <<
    // 20) per entry.
    const ArchiveBounds real = ExtractRules {}.bounds;
    // The liar case uses a 10-entry, 1 MB bound, so reading stops after about 1 MB instead of 64.
    // Reserved.txt in the rules catches reserved.TXT, so reserved names are compared without
    // regard to case. In the damaged case the good first entry must also be gone from the folder.
    const Case cases[] = {
        { "1 GB of zeros", work.file("bomb.zip"), real, "entry larger than 268435456 bytes" },
        // Read until the bound: a small one keeps the test's disk use small.
        { "64 MB of zeros declared as 4 KB", work.file("liar.zip"), { 10, 1 << 20, 1 << 20 }, "" },
        { "20,000 entries", work.file("many.zip"), real, "more than 10000 entries" },
        { "names that differ only in case", work.file("case.zip"), real, "two entries of one name" },
        { "a folder's name in another case", work.file("folders.zip"), real, "two entries of one name [diR/inner.txt]" },
        { "a folder of a reserved name", work.file("reserved.zip"), real, "entry name reserved [reserved.TXT/inner.txt]" },
        { "a damaged entry after a good one", work.file("damaged.zip"), real, "damaged entry [second]" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        ScratchFolder fresh("Fresh");
        ExtractRules rules;
        rules.allowSubfolders = true;
        rules.reservedNames = { "Reserved.txt" };
        rules.bounds = c.bounds;
        const auto result = extractZip(pathOf(c.zip), fresh.path(), rules);
        EXPECT_FALSE(result.ok);
        EXPECT_NE(result.error.find(c.error), std::string::npos) << result.error;
        // Every refused archive leaves the fresh folder empty.
        EXPECT_EQ(fresh.path().getNumberOfChildFiles(juce::File::findFilesAndDirectories), 0);
    }
}

TEST(FileDigest, AgreesWithSha256sumAndFailsOnUnreadableFiles)
{
    ScratchFolder work("Digest");
    // 3 MB plus 17 bytes is odd, so it is not a multiple of any power-of-two block size, and the
    // last read is partial.
    std::string data(3 * 1024 * 1024 + 17, '\0');
    // A fixed seed makes the data the same on every run.
    juce::Random random(7);
    for (auto& c : data)
        c = "\0\x01\x7f\xff"[random.nextInt(4)];
    const auto file = work.file("blob");
    file.replaceWithData(data.data(), data.size());
    const auto expected = tarn::test::sha256sumOf(file);
    // 64 hex characters are the 32 bytes of a SHA-256 digest.
    ASSERT_EQ(expected.length(), 64);

    const auto digest = sha256OfFile(pathOf(file));
    ASSERT_TRUE(digest.has_value());
    // toHexString with a group size of 0 writes the bytes with no separators, in the form
    // sha256sum prints.
    EXPECT_EQ(juce::String::toHexString(digest->data(), 32, 0), expected);

    EXPECT_FALSE(sha256OfFile(pathOf(work.file("missing"))));
    // A folder cannot be read as a file and yields no digest.
    EXPECT_FALSE(sha256OfFile(pathOf(work.path())));
    const auto empty = work.write("empty", "");
    // An empty file still yields a digest rather than an empty optional.
    EXPECT_EQ(juce::String::toHexString(sha256OfFile(pathOf(empty))->data(), 32, 0),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

// The catalogue's 4 MB bound is the file's size by fstat, before any block
// is read (the reader's goOn, asked before each block, is never asked), and
// the bytes counted while reading: a file that grows past the bound after
// its fstat is refused, however well formed.
TEST(CatalogueReader, TheBoundIsTheSizeBeforeAnyReadAndTheBytesWhileReading)
{
    ScratchFolder folder("CatalogueBound");
    const std::string offer = "<F DeviceID=\"20\" FWRevHI=\"1\" FWRevLO=\"9\" Filename=\"a.bin\" URL=\"a.zip\"/>";
    // The offer plus these spaces is one byte over the bound before the root tags are added.
    const std::string spaces((FirmwareLibrary::maximumCatalogueSize - offer.size()) + 1, ' ');
    const auto xml = folder.file("TarnFirmware.xml");
    const auto write = [&](const std::string& text, std::ios::openmode mode) {
        std::ofstream out(pathOf(xml), std::ios::binary | mode);
        out << text;
    };
    int asked = 0;
    // count records each goOn call and never asks the reader to stop.
    const auto count = [&] { ++asked; return true; };

    // Well formed, one byte above the bound.
    write("<r>" + offer + spaces + "</r>", std::ios::trunc);
    ASSERT_GT(xml.getSize(), static_cast<juce::int64>(FirmwareLibrary::maximumCatalogueSize));
    EXPECT_FALSE(FirmwareLibrary::readCatalogueFile(xml, count).has_value());
    // No call to goOn shows the refusal came from the size taken before any block was read.
    EXPECT_EQ(asked, 0);

    // Within the bound when opened, past it by the time it is read.
    write("<r>" + offer, std::ios::trunc);
    bool grown = false;
    // The first call appends two runs of spaces after the file was opened, pushing it past the
    // bound while it is being read. Later calls append nothing.
    const auto grow = [&] {
        if (! grown)
            write(spaces + spaces + "</r>", std::ios::app);
        grown = true;
        return true;
    };
    EXPECT_FALSE(FirmwareLibrary::readCatalogueFile(xml, grow).has_value());
    // grown shows goOn was called, so this refusal came from the bytes counted while reading.
    EXPECT_TRUE(grown);

    // The same document within the bound is read.
    write("<r>" + offer + "</r>", std::ios::trunc);
    const auto read = FirmwareLibrary::readCatalogueFile(xml, count);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->offers.size(), 1u);
    // Reading a file within the bound calls goOn before its blocks.
    EXPECT_GT(asked, 0);
}

TEST(CatalogueReader, HostileCataloguesAreRefusedOrReadQuickly)
{
    const auto repeated = [](const std::string& part, size_t times) {
        std::string out;
        out.reserve(part.size() * times);
        for (size_t i = 0; i < times; ++i)
            out += part;
        return out;
    };
    const std::string offer = "<F DeviceID=\"20\" FWRevHI=\"1\" FWRevLO=\"9\" Filename=\"a.bin\" URL=\"a.zip\"/>";
    // Entity a is "lol". Each of b to j refers to the one before it eight times, so &j; would
    // expand to 8^9 = 134,217,728 copies.
    std::string laughs = "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY a \"lol\">";
    for (char c = 'b'; c <= 'j'; ++c)
        laughs += std::string("<!ENTITY ") + c + " \"&" + char(c - 1) + ";&" + char(c - 1) + ";&" + char(c - 1) + ";&"
                  + char(c - 1) + ";&" + char(c - 1) + ";&" + char(c - 1) + ";&" + char(c - 1) + ";&" + char(c - 1)
                  + ";\">";
    laughs += "]><r Version=\"&j;\"/>";
    std::string deep = "<r>";
    // 100,000 nested open tags, never closed.
    for (int i = 0; i < 100000; ++i)
        deep += "<d>";
    std::string big = "<r Version=\"1.0.0\">";
    // Over 50 MB of offers, far past the catalogue's size bound.
    while (big.size() < 50u * 1024 * 1024)
        big += offer;
    big += "</r>";
    // Just under the size limit: tens of thousands of distinct offers, each
    // merged without scanning the whole list.
    std::string many = "<r>";
    // i sets DeviceID, FWRevHI, FWRevLO and the file name, so every offer is distinct. Example: i
    // = 65793 gives DeviceID 1, FWRevHI 1 and FWRevLO 1.
    for (int i = 1; many.size() < FirmwareLibrary::maximumCatalogueSize - 200; ++i)
        many += "<F DeviceID=\"" + std::to_string(i % 256) + "\" FWRevHI=\"" + std::to_string(i / 256 % 256)
                + "\" FWRevLO=\"" + std::to_string(i / 65536) + "\" Filename=\"f" + std::to_string(i)
                + ".bin\" URL=\"f.zip\"/>";
    many += "</r>";

// gcc names the sanitizers by macros, clang by __has_feature.
#if defined(__has_feature)
#define TARN_HAS_FEATURE(x) __has_feature(x)
#else
// Without __has_feature, the macro gives 0 and only the __SANITIZE_ macros are checked.
#define TARN_HAS_FEATURE(x) 0
#endif
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__) || TARN_HAS_FEATURE(thread_sanitizer) \
    || TARN_HAS_FEATURE(address_sanitizer)
    // Every memory access is instrumented (thread or address checks): still
    // far below what a quadratic merge of the large cases takes.
    const auto readLimit = std::chrono::seconds(10);
#else
    // One second of the thread's CPU time without sanitizers.
    const auto readLimit = std::chrono::seconds(1);
#endif

    struct Case
    {
        const char* what;
        std::string document;
        bool parsed;
        // Set where the element-count refusal line is expected.
        bool tooManyElements = false;
    };
    // Entities of every kind are refused, and character references are decoded: the Version reads
    // 1.0.9. Exactly maximumCatalogueElements empty elements are read, and one more is refused.
    // With text between them, the same element count is refused, so text counts toward the bound.
    // The 4 MB case fits the size bound, so its refusal comes from the count alone.
    const Case cases[] = {
        { "internal entities", laughs, false },
        { "self-referring entity", "<!DOCTYPE r [<!ENTITY e \"&e;\">]><r>&e;</r>", false },
        { "external entity", "<!DOCTYPE r [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><r>" + offer + "&e;</r>", false },
        { "parameter entity", "<!DOCTYPE r [<!ENTITY % p SYSTEM \"http://127.0.0.1:9/x\"> %p;]><r/>", false },
        { "undeclared entity", "<r>&nbsp;</r>", false },
        { "processing instruction then text", "<r><?pi data?>text" + offer + "</r>", true },
        { "character references", "<r Version=\"&#49;.&#x30;.&#57;\">" + offer + "</r>", true },
        { "unterminated character reference", "<r>" + offer + "&#x3", false },
        { "deep nesting", deep, false },
        { "three levels", "<r><F><G/></F></r>", true },
        { "50 MB", big, false },
        { "many distinct offers", many, true },
        // Elements are bounded in number, skipped ones too: up to the bound
        // the catalogue is read, past it refused whole.
        { "empty elements up to the bound", "<r>" + repeated("<a/>", FirmwareLibrary::maximumCatalogueElements) + "</r>",
          true },
        { "one element past the bound",
          "<r>" + repeated("<a/>", FirmwareLibrary::maximumCatalogueElements) + "<a/></r>", false, true },
        { "text past the bound", "<r>" + repeated("x<a/>", FirmwareLibrary::maximumCatalogueElements) + "x</r>", false,
          true },
        { "4 MB of empty elements", "<r>" + repeated("x<a/>", (FirmwareLibrary::maximumCatalogueSize - 10) / 5) + "</r>",
          false, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        tarn::test::CapturingLogger log;
        ScratchFolder folder("Hostile");
        const auto xml = folder.file("TarnFirmware.xml");
        {
            std::ofstream out(pathOf(xml), std::ios::binary);
            out << c.document;
        }
        FirmwareEntryList entries;
        // A preexisting entry named kept.bin checks that parsing leaves existing entries unchanged
        // and, on refusal, adds none.
        entries.push_back(std::make_unique<FirmwareEntry>());
        entries[0]->setFileName("kept.bin");
        // The parsing thread's own CPU time: a quadratic merge or a parser
        // that never returns shows there, however loaded the machine is.
        const double start = threadCpuSeconds();
        const auto result = FirmwareLibrary::parseCatalogue(xml, entries, false);
        EXPECT_LT(threadCpuSeconds() - start, std::chrono::duration<double>(readLimit).count());
        EXPECT_EQ(result.parsed, c.parsed);
        // isCatalogue must agree with parseCatalogue for every document.
        EXPECT_EQ(FirmwareLibrary::isCatalogue(xml), c.parsed);
        EXPECT_EQ(entries[0]->fileName(), "kept.bin");
        if (! c.parsed)
            EXPECT_EQ(entries.size(), 1u);
        // Refused by their count with one line (each of the two reads).
        EXPECT_EQ(log.count("Catalogue [TarnFirmware.xml] refused: more than 65536 elements under its root."),
                  c.tooManyElements ? 2 : 0);
        // However many elements are skipped, they take one line.
        EXPECT_LE(log.countStartingWith("Skipping "), 1);
        // Apart from "Adding [" lines, fewer than ten lines are logged, so refused or skipped
        // parts are not logged one line each.
        EXPECT_LT(log.lines().size() - log.countStartingWith("Adding ["), 10);
    }
}
