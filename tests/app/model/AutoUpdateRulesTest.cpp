// The unattended run's rules as values: which row gets its one job, and
// when the run may decide.
#include "app/programming/AutoUpdate.h"

#include <gtest/gtest.h>

#include <vector>

using tarn::app::AutomaticRowFacts;

namespace
{

TEST(AutomaticPick, FirstRowWithItsOfferInTheLibraryAndNeverALowerOneWithoutASerialNumber)
{
    // evaluable, offer present, device high and low, offer high and low
    const AutomaticRowFacts newer{true, true, 3, 2, 3, 3};
    const AutomaticRowFacts older{true, true, 7, 5, 7, 2};
    const AutomaticRowFacts current{true, true, 3, 3, 3, 3};
    const AutomaticRowFacts notHere{true, false, 3, 2, 3, 3}; // the offer still needs a download
    const AutomaticRowFacts ended{false, true, 3, 2, 3, 3};   // no offer chosen, or its job has ended
    struct Case
    {
        const char* what;
        std::vector<AutomaticRowFacts> rows;
        bool serialNumber;
        std::optional<size_t> row;
        std::vector<size_t> notLowered;
        std::vector<size_t> needDownload = {}; // rows before the pick whose newer offer is not in the library
    };
    const AutomaticRowFacts currentNotHere{true, false, 3, 3, 3, 3};
    const AutomaticRowFacts olderNotHere{true, false, 3, 4, 3, 3};
    const Case cases[] = {
        {"a newer offer", {newer, newer}, false, 0, {}},
        {"an older offer is passed over for the next row", {older, notHere, newer}, false, 2, {0}, {1}},
        {"only older offers", {older, older}, false, std::nullopt, {0, 1}},
        {"a current device is programmed again", {current, newer}, false, 0, {}},
        {"SN= on a current device", {current, newer}, true, 0, {}},
        {"SN= may lower", {older, newer}, true, 0, {}},
        {"no offer in the library", {notHere, ended}, false, std::nullopt, {}, {0}},
        {"no row", {}, false, std::nullopt, {}},
        {"rows without a usable offer come first", {ended, notHere, newer}, false, 2, {}, {1}},
        {"1.100 is the same version as 2.0", {{true, true, 2, 0, 1, 100}}, false, 0, {}},
        {"1.99 is lower than 2.0", {{true, true, 2, 0, 1, 99}}, false, std::nullopt, {0}},
        {"a current or older offer to download is not needed", {currentNotHere, olderNotHere}, false, std::nullopt, {}},
        {"SN= needs the older one", {currentNotHere, olderNotHere}, true, std::nullopt, {}, {1}},
        {"rows after the pick are not looked at", {newer, notHere}, false, 0, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const auto pick = tarn::app::pickAutomaticRow(c.rows, c.serialNumber);
        EXPECT_EQ(pick.row, c.row);
        EXPECT_EQ(pick.notLowered, c.notLowered);
        EXPECT_EQ(pick.needDownload, c.needDownload);
    }
}

// The run picks its row only once every offer is known: the scan handed
// over, the catalogue download ended and its offers taken in, the local
// files listed, no local digest pending.
TEST(AutomaticPick, WaitsForEveryInput)
{
    using tarn::app::AutomaticRunInputs;
    EXPECT_TRUE(tarn::app::automaticRunMaySettle({true, false, false, false, false}));
    const AutomaticRunInputs waiting[] = {
        {false, false, false, false, false}, // no scan handed over yet, or one runs
        {true, true, false, false, false},   // the catalogue downloads
        {true, false, true, false, false},   // its offers are still being taken in
        {true, false, false, true, false},   // the local files are being listed
        {true, false, false, false, true},   // a digest is pending
        {false, true, true, true, true},
    };
    for (const auto& w : waiting)
        EXPECT_FALSE(tarn::app::automaticRunMaySettle(w));
}

// Every end of an unattended run: its exit code and its log line, from the
// facts of how it ended.
TEST(UnattendedEnd, EachEndHasItsExitCodeAndLine)
{
    using Event = tarn::app::UnattendedFacts::Event;
    using tarn::app::UnattendedExit;
    using tarn::app::UnattendedFacts;
    const auto facts = [](Event e, bool needsDownload = false, bool completed = false, bool card = false) {
        UnattendedFacts f{e};
        f.needsDownload = needsDownload;
        f.jobCompleted = completed;
        f.cardRoute = card;
        f.rowName = "Tarn M48";
        return f;
    };
    struct Case
    {
        const char* what;
        UnattendedFacts facts;
        UnattendedExit exit;
    };
    const Case cases[] = {
        {"refused driver", facts(Event::driverRefused),
         {1, "AUTOUPDATE: the Tarn driver is refused; no device is programmed.  Closing application."}},
        {"nothing to do", facts(Event::nothingPicked), {0, "AUTOUPDATE: no device needs programming.  Closing application."}},
        {"a download needed", facts(Event::nothingPicked, true),
         {1, "AUTOUPDATE: no device programmed: the firmware needs a download.  Closing application."}},
        {"picked, no press", facts(Event::pickStartedNoJob), {1, "AUTOUPDATE: no job was started.  Closing application."}},
        {"press without a job", facts(Event::pressEndedNoJob),
         {1, "AUTOUPDATE: [Tarn M48] was not programmed.  Closing application."}},
        {"start refused", facts(Event::startRefused), {1, ""}},
        {"device job complete", facts(Event::jobEnded, false, true),
         {0, "PROG_MODE_DONE: AUTOUPDATE closing application."}},
        {"device job failed", facts(Event::jobEnded), {1, "PROG_MODE_DONE: AUTOUPDATE closing application."}},
        {"card job complete", facts(Event::jobEnded, false, true, true),
         {0, "PROGRAMSTATUS_COMPLETE: AUTOUPDATE closing application."}},
        {"card job failed", facts(Event::jobEnded, false, false, true),
         {1, "PROGRAMSTATUS_ERROR: AUTOUPDATE closing application."}},
    };
    for (const Case& c : cases)
    {
        const UnattendedExit got = tarn::app::unattendedExit(c.facts);
        EXPECT_EQ(got.exitCode, c.exit.exitCode) << c.what;
        EXPECT_EQ(got.logLine, c.exit.logLine) << c.what;
    }
}

// The run as one value: off without AUTOUPDATE; on, it picks one row and
// ends once.
TEST(UnattendedEnd, TheRunPicksOneRowAndEndsOnce)
{
    using Event = tarn::app::UnattendedFacts::Event;
    tarn::Settings attended;
    tarn::app::UnattendedRun off(attended);
    EXPECT_FALSE(off.waiting());
    off.pick(tarn::app::RowId{1}, "row");
    EXPECT_FALSE(off.isRow(tarn::app::RowId{1}));
    EXPECT_FALSE(off.end({Event::nothingPicked}).has_value());

    const tarn::Settings unattended{.autoUpdate = true};
    tarn::app::UnattendedRun run(unattended);
    EXPECT_TRUE(run.waiting());
    run.pick(tarn::app::RowId{2}, "row 2");
    run.pick(tarn::app::RowId{3}, "row 3");
    EXPECT_TRUE(run.isRow(tarn::app::RowId{2}));
    EXPECT_FALSE(run.isRow(tarn::app::RowId{3}));
    EXPECT_FALSE(run.waiting());
    EXPECT_EQ(run.end({Event::jobEnded})->exitCode, 1);
    EXPECT_TRUE(run.ended());
    EXPECT_FALSE(run.end({Event::nothingPicked}).has_value());
}

} // namespace
