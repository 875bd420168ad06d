/*
 * Tests of how the desktop layer reads its surroundings: the locale from the locale variables, the
 * operating system's name from os-release text, the user folders from HOME, the XDG variables and
 * user-dirs.dirs, and the requests to end sibling applications. The pure parsers take their inputs
 * as arguments and run in the test process itself. Cases that must read the live environment go
 * through withScratchEnvironment, so every variable they set or unset changes only in a child with
 * a scratch home.
 */
#include "app/view/TarnFirmwareApplication.h"
#include "platform/desktop/Locale.h"
#include "platform/desktop/OperatingSystem.h"
#include "platform/desktop/Paths.h"
#include "platform/desktop/RunningApplications.h"
#include "tests/app/TestHome.h"
#include "tests/common/InChildProcess.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

namespace
{

// Runs body in a child process of its own whose environment has HOME at a
// scratch home and none of the variables that would send the folders and
// the locale elsewhere: these tests are of the environment's reading, and
// the environment of this threaded test process is never rewritten.
void withScratchEnvironment(const std::function<void(const juce::File& home)>& body)
{
    // All setenv and unsetenv calls happen inside the child, so no other thread of the test
    // process ever reads an environment that is being changed.
    tarn::test::inChildProcess([&] {
        const tarn::test::TestHome home;
        // Unsetting these first makes each body start from HOME alone: a value inherited from the
        // shell that ran the tests would otherwise move the folders or the locale away from the
        // scratch home.
        for (const char* name : {"XDG_STATE_HOME", "XDG_CONFIG_HOME", "LC_ALL", "LC_MESSAGES", "LANG", "LANGUAGE"})
            unsetenv(name);
        setenv("HOME", home.folder().getFullPathName().toRawUTF8(), 1);
        body(home.folder());
        home.folder().deleteRecursively(); // the child ends without destructors
    });
}

// Each case gives LC_ALL, LC_MESSAGES, LANG and LANGUAGE in that order. The first non-empty of the
// first three decides the language and the region. For example, the second row takes de_AT from
// LC_ALL over fr_FR and ja_JP, and drops the codeset and the @euro modifier. LANGUAGE's first
// non-empty entry changes only the display language, as in the last row, where the empty entry
// before pt_BR is skipped.
TEST(Locale, FromTheEnvironmentInGlibcOrder)
{
    struct Case
    {
        const char *lcAll, *lcMessages, *lang, *languageList;
        const char *language, *region, *display;
    };
    const Case cases[] = {
        {"", "", "ja_JP.UTF-8", "", "ja", "JP", "ja-JP"},
        {"de_AT.UTF-8@euro", "fr_FR.UTF-8", "ja_JP.UTF-8", "", "de", "AT", "de-AT"},
        {"", "fr_FR.UTF-8", "ja_JP.UTF-8", "", "fr", "FR", "fr-FR"},
        {"", "", "he_IL.UTF-8", "", "iw", "IL", "he-IL"}, // the code the notices know Hebrew by
        {"", "", "iw_IL.UTF-8", "", "iw", "IL", "iw-IL"},
        {"", "", "hr_HR.UTF-8", "", "hr", "HR", "hr-HR"},
        {"", "", "sv", "", "sv", "", "sv"},
        {"", "", "C", "", "en", "", "en"},
        {"", "", "C.UTF-8", "de", "en", "", "en"}, // LANGUAGE is ignored for the C locale
        {"POSIX", "", "de_DE.UTF-8", "", "en", "", "en"},
        {"", "", "", "", "en", "", "en"},
        {"", "", "de_DE.UTF-8", "fr_CA:en", "de", "DE", "fr-CA"},
        {"", "", "de_DE.UTF-8", ":pt_BR.UTF-8", "de", "DE", "pt-BR"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.lcAll) + "|" + c.lcMessages + "|" + c.lang + "|" + c.languageList);
        // The variables are passed as arguments, so no environment is touched and these cases can
        // run in the threaded process.
        const auto l = tarn::desktop::localeFromEnvironment(c.lcAll, c.lcMessages, c.lang, c.languageList);
        EXPECT_EQ(l.language, c.language);
        EXPECT_EQ(l.region, c.region);
        EXPECT_EQ(l.displayLanguage, c.display);
    }
}

// LC_MESSAGES outranks LANG in the live environment too, so zh_TW wins over ko_KR.
TEST(Locale, ReadsThisProcesssEnvironment)
{
    withScratchEnvironment([](const juce::File&) {
        setenv("LANG", "ko_KR.UTF-8", 1);
        setenv("LC_MESSAGES", "zh_TW.UTF-8", 1);
        const auto l = tarn::desktop::currentLocale();
        EXPECT_EQ(l.language, "zh");
        EXPECT_EQ(l.region, "TW");
    });
}

// NAME and VERSION_ID are joined with a space, while PRETTY_NAME and BUILD_ID are not used. Double
// or single quotes are removed and backslash escapes are undone. Without a NAME, the text falls
// back to Linux and the kernel release given as the second argument, even when VERSION_ID is
// present.
TEST(OperatingSystem, NameAndVersionFromOsRelease)
{
    struct Case
    {
        const char* osRelease;
        const char* text;
    };
    const Case cases[] = {
        {"PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n",
         "Debian GNU/Linux 12"},
        {"NAME=Fedora\nVERSION_ID=39\n", "Fedora 39"},
        {"NAME='Arch Linux'\nBUILD_ID=rolling\n", "Arch Linux"},
        {"NAME=\"Say \\\"hi\\\"\"\nVERSION_ID=\"1.0\"", "Say \"hi\" 1.0"},
        {"", "Linux 6.1.0-test"},
        {"VERSION_ID=3\n", "Linux 6.1.0-test"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.osRelease);
        EXPECT_EQ(tarn::desktop::operatingSystemFromOsRelease(c.osRelease, "6.1.0-test").text(), c.text);
    }
}

// operatingSystem() hands back one shared value: two calls give the same address.
TEST(OperatingSystem, DecidedOnceAndNamed)
{
    const auto& a = tarn::desktop::operatingSystem();
    EXPECT_EQ(&a, &tarn::desktop::operatingSystem());
    EXPECT_TRUE(a.name.isNotEmpty());
}

// A variable whose value is not valid UTF-8 is treated as unset. Each folder then drops back to
// its default below HOME rather than to a path built from those bytes.
TEST(Paths, FolderVariablesThatAreNotUtf8AreIgnored)
{
    withScratchEnvironment([](const juce::File& h) {
        setenv("XDG_CONFIG_HOME", h.getChildFile("config").getFullPathName().toRawUTF8(), 1);
        EXPECT_EQ(tarn::desktop::supportFolder(), h.getChildFile("config/Tarn"));

        // Overlong and surrogate forms: each variable falls back to its default.
        setenv("XDG_STATE_HOME", "/tmp/\xC0\xAF" "state", 1);
        setenv("XDG_CONFIG_HOME", "/tmp/\xED\xA0\x80", 1);
        EXPECT_EQ(tarn::desktop::logFolder(), h.getChildFile(".local/state/Tarn"));
        EXPECT_EQ(tarn::desktop::supportFolder(), h.getChildFile(".config/Tarn"));
        EXPECT_FALSE(tarn::desktop::folderFromEnvironment("XDG_STATE_HOME").has_value());

        // A bad HOME gives way to the account's home folder, itself checked.
        setenv("HOME", "/tmp/\xC0\xAF", 1);
        // With HOME rejected, the fallback must be an existing folder or the root, and must not be
        // the rejected path. The log folder is then derived from it.
        const juce::File fallback = tarn::desktop::homeFolder();
        EXPECT_TRUE(fallback.isRoot() || fallback.isDirectory()) << fallback.getFullPathName();
        EXPECT_FALSE(fallback.getFullPathName().contains("/tmp/"));
        EXPECT_EQ(tarn::desktop::logFolder(), fallback.getChildFile(".local/state/Tarn"));
    });
}

// A relative XDG_STATE_HOME is ignored as if it were unset. The downloads folder follows
// XDG_DOWNLOAD_DIR in user-dirs.dirs, with $HOME expanded, when the named folder exists. Pointing
// it at the uncreated Missing gives Downloads again.
TEST(Paths, FollowHomeAndTheStateVariable)
{
    withScratchEnvironment([](const juce::File& h) {
        EXPECT_EQ(tarn::desktop::logFolder(), h.getChildFile(".local/state/Tarn"));
        EXPECT_EQ(tarn::desktop::supportFolder(), h.getChildFile(".config/Tarn"));
        EXPECT_EQ(tarn::desktop::downloadsFolder(), h.getChildFile("Downloads"));

        setenv("XDG_STATE_HOME", h.getChildFile("state").getFullPathName().toRawUTF8(), 1);
        EXPECT_EQ(tarn::desktop::logFolder(), h.getChildFile("state/Tarn"));
        setenv("XDG_STATE_HOME", "relative/state", 1); // not absolute: ignored
        EXPECT_EQ(tarn::desktop::logFolder(), h.getChildFile(".local/state/Tarn"));

        ASSERT_TRUE(h.getChildFile("Herunterladen").createDirectory());
        ASSERT_TRUE(h.getChildFile(".config").createDirectory());
        ASSERT_TRUE(h.getChildFile(".config/user-dirs.dirs")
                        .replaceWithText("# comment\nXDG_DOWNLOAD_DIR=\"$HOME/Herunterladen\"\n"));
        EXPECT_EQ(tarn::desktop::downloadsFolder(), h.getChildFile("Herunterladen"));
        ASSERT_TRUE(h.getChildFile(".config/user-dirs.dirs").replaceWithText("XDG_DOWNLOAD_DIR=\"$HOME/Missing\"\n"));
        EXPECT_EQ(tarn::desktop::downloadsFolder(), h.getChildFile("Downloads"));
    });
}

// The folders below a given home are that home's, whatever this process's
// variables say: the demo's and the tests' folders never follow them.
TEST(Paths, FoldersBelowAHomeAreThatHomesWhateverTheVariablesSay)
{
    // HOME and both XDG variables point at other, yet foldersBelow ignores them all. It builds
    // every path, the user-dirs rule included, from the folder it is given.
    withScratchEnvironment([](const juce::File& h) {
        const juce::File other = h.getChildFile("other");
        setenv("XDG_STATE_HOME", other.getChildFile("state").getFullPathName().toRawUTF8(), 1);
        setenv("XDG_CONFIG_HOME", other.getChildFile("config").getFullPathName().toRawUTF8(), 1);
        setenv("HOME", other.getFullPathName().toRawUTF8(), 1);
        const juce::File below = h.getChildFile("user");
        const tarn::desktop::UserFolders f = tarn::desktop::foldersBelow(below);
        EXPECT_EQ(f.log, below.getChildFile(".local/state/Tarn"));
        EXPECT_EQ(f.support, below.getChildFile(".config/Tarn"));
        EXPECT_EQ(f.downloads, below.getChildFile("Downloads"));
        // The user-dirs rule is that home's too.
        ASSERT_TRUE(below.getChildFile("Herunterladen").createDirectory());
        ASSERT_TRUE(below.getChildFile(".config").createDirectory());
        ASSERT_TRUE(below.getChildFile(".config/user-dirs.dirs").replaceWithText("XDG_DOWNLOAD_DIR=\"$HOME/Herunterladen\"\n"));
        EXPECT_EQ(tarn::desktop::foldersBelow(below).downloads, below.getChildFile("Herunterladen"));
        // And the process's own follow the variables.
        EXPECT_EQ(tarn::desktop::userFolders().log, other.getChildFile("state/Tarn"));
        EXPECT_EQ(tarn::desktop::userFolders().support, other.getChildFile("config/Tarn"));
    });
}

// terminateSiblingApplications asks the given RunningApplications for each sibling by identifier,
// in a fixed order. The recording double only notes the names, so nothing is ended.
TEST(RunningApplications, SiblingsAreAskedInOrderAndTheSystemLayerKillsNothing)
{
    tarn::desktop::RecordingRunningApplications recorder;
    terminateSiblingApplications(recorder);
    EXPECT_EQ(recorder.requests, (juce::StringArray{"com.tarnaudio.TarnMixer", "com.tarnaudio.DumaRemote",
                                                    "com.tarnaudio.Quorvane", "com.tarnaudio.Rook-Remote"}));

    // The process-wide instance can be replaced for a test.
    tarn::desktop::RecordingRunningApplications installed;
    // After nullptr, runningApplications() no longer returns the recorder, which is uninstalled
    // here before it is destroyed at the end of the scope.
    tarn::desktop::setRunningApplications(&installed);
    tarn::desktop::runningApplications().terminate("x");
    tarn::desktop::setRunningApplications(nullptr);
    EXPECT_EQ(installed.requests, juce::StringArray{"x"});
    EXPECT_NE(&tarn::desktop::runningApplications(), &installed);
}

} // namespace
