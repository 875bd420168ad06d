// The programming starts on a row's facts alone, without a window: each
// family's checks, in the order the user meets them (log lines, boxes, what
// the start does to the device) and the answer they end in.
#include "app/library/FileDigest.h"
#include "app/library/FirmwareLibrary.h"
#include "app/routes/DeviceUpdater.h"
#include "app/starts/ProgrammingStarts.h"
#include "base/Log.h"
#include "device/DeviceIdentity.h"
#include "device/DeviceRegisters.h"
#include "device/MixerAPI.h"
#include "tests/common/TempFolder.h"
#include "ui/ModifierKeys.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace
{

using tarn::app::StartAnswer;
using tarn::app::StartFacts;
using Events = std::vector<std::string>;

// Turns a juce::String into a std::string so every timeline entry can be compared with plain
// std::string literals in the expected lists.
std::string text(const juce::String& s) { return s.toStdString(); }

// Everything a start did, in order: log lines, boxes, device writes, the answer.
struct Timeline : juce::Logger
{
    // Installs itself as the process logger and keeps the one it replaced; the destructor puts
    // that one back, so log lines reach the timeline only while the fixture lives.
    Timeline() { previous = tarn::exchangeLogger(this); }
    ~Timeline() override { tarn::exchangeLogger(previous); }
    // Each logged line becomes a "log " entry, in the same list the boxes and the row write to, so
    // their relative order can be checked.
    void logMessage(const juce::String& line) override { events.push_back("log " + text(line)); }

    // The single shared timeline: the fixture binds its events reference, the prompter and the row
    // to this list.
    Events events;
    juce::Logger* previous = nullptr;
};

// Records each box and holds it open until settle(): the real boxes are
// asynchronous, so what a start logs after showing a box comes before the
// box's answer. Questions are answered from the script (OK when it is empty).
class HeldPrompter final : public tarn::Prompter
{
public:
    explicit HeldPrompter(Events& e) : events(e) {}

    // Records the box as "box title: message" at once, but delays its dismissal until settle(),
    // like an asynchronous box would.
    void showMessage(Icon, const juce::String& title, const juce::String& message,
                     std::function<void()> onDismiss) override
    {
        events.push_back("box " + text(title) + ": " + text(message));
        // The wrapper checks the callback, so a box shown without a dismissal handler still
        // settles without a call.
        open.push_back([f = std::move(onDismiss)] { if (f) f(); });
    }
    // Records the question with both button texts; the answer is decided now from the script but
    // delivered only on settle().
    void askOkCancel(Icon, const juce::String& title, const juce::String& message, const juce::String& okText,
                     const juce::String& cancelText, std::function<void(bool)> onAnswer) override
    {
        events.push_back("ask " + text(title) + " [" + text(okText) + "/" + text(cancelText) + "]: " + text(message));
        // With no scripted answer left, the question is answered OK, which is why most cases need
        // no script.
        bool ok = true;
        if (! answers.empty())
        {
            ok = answers.front();
            answers.pop_front();
        }
        // The chosen answer is captured by value, so later changes to the script do not alter a
        // question already asked.
        open.push_back([f = std::move(onAnswer), ok] { f(ok); });
    }

    // Closes the open boxes, and those they lead to, in turn.
    void settle()
    {
        // Loops until nothing is open, because a callback can show a further box, such as the
        // confirmation after a PROM warning.
        while (! open.empty())
        {
            // The box is taken out and popped before its callback runs, so a box the callback
            // opens lands behind it and is settled on a later pass.
            auto next = std::move(open.front());
            open.pop_front();
            next();
        }
    }

    // Scripted answers, consumed one per question in the order the questions are asked.
    std::deque<bool> answers;
    // Pending dismissals and answers; tests read its size to tell how many boxes a start left
    // open.
    std::deque<std::function<void()>> open;

private:
    Events& events;
};

// Modifier keys as the start sees them: a bit mask the test sets, built from the shift, control
// and option flags.
struct HeldKeys final : tarn::ModifierKeySource
{
    uint8_t heldKeys() const override { return held; }
    uint8_t held = 0;
};

// The application's side: what the start does to the row and device, and its answer.
struct RecordingRow final : tarn::app::StartRow
{
    explicit RecordingRow(Events& e) : events(e) {}

    // The start asks this after a box closes; clearing isListed mimics a row removed while its box
    // is open.
    bool listed() const override { return isListed; }
    // Device register writes appear as "write address=value"; kHold is the form the remote hold
    // takes.
    void writeDeviceRegister(uint8_t address, uint8_t value) override
    {
        events.push_back("write " + std::to_string(address) + "=" + std::to_string(value));
    }
    // Link state changes appear as "link N"; kTransfer is the state a remote start sets before its
    // checks.
    void setLinkState(uint8_t state) override { events.push_back("link " + std::to_string(state)); }
    // Marks the devices stop and resume being serviced around the confirmation question.
    void setConfirmationOpen(bool open) override { events.push_back(open ? "servicing" : "not servicing"); }
    void answer(StartAnswer a) override
    {
        // Maps the verdict to a fixed word so expected lists can name it.
        std::string line = a.verdict == StartAnswer::Verdict::start    ? "answer start"
                           : a.verdict == StartAnswer::Verdict::refuse ? "answer refuse"
                                                                       : "answer cancel";
        // A restored link state is written only for refusals and cancels; a start that goes ahead
        // never shows one even when linkState is set.
        if (a.verdict != StartAnswer::Verdict::start && a.linkState.has_value())
            line += ", link back to " + std::to_string(*a.linkState);
        // automaticRefused is what makes an unattended refusal fail the run.
        if (a.automaticRefused)
            line += ", run fails";
        events.push_back(line);
        // Every answer is kept whole so a test can inspect its firmware image and PROM choice.
        answers.push_back(std::move(a));
    }

    Events& events;
    bool isListed = true;
    std::vector<StartAnswer> answers;
};

// The link state each remote row begins in; refusals and cancels expect it back in their answer
// line.
constexpr uint8_t kLinkBefore = LINK_REFRESH;

// One start of a table: what it runs, and everything it should do, in order.
struct Case
{
    // Label shown by SCOPED_TRACE when the case fails.
    const char* what;
    std::function<void()> run;
    // The complete timeline the case should produce once all its boxes are settled.
    Events expected;
};

class StartChecks : public ::testing::Test
{
protected:
    // Each test gets its own folder for firmware files, removed with its contents when the fixture
    // goes.
    StartChecks()
    {
        folder = tarn::test::uniqueTempFolder("starts");
        folder.createDirectory();
    }
    ~StartChecks() override { folder.deleteRecursively(); }

    // A firmware file of that length in the support folder and its offer.
    FirmwareEntry& offer(uint8_t family, uint8_t hi, uint8_t lo, uint8_t pcb, size_t length = 1500)
    {
        // Byte i is i*7 truncated to eight bits, e.g. byte 40 is 280 mod 256 = 24; the image test
        // checks this pattern after padding.
        std::vector<uint8_t> bytes(length);
        for (size_t i = 0; i < length; ++i)
            bytes[i] = static_cast<uint8_t>(i * 7);
        auto e = std::make_unique<FirmwareEntry>();
        e->deviceId = family;
        e->revHi = hi;
        e->revLo = lo;
        e->pcbRev = pcb;
        // Named by the count of offers so far; check() clears offers per case, so each case's
        // first file is offer0.bin, as the expected messages say.
        e->setFileName("offer" + juce::String(offers.size()) + ".bin");
        e->present = 1;
        // The expected digest is taken from the same bytes written below, so the file matches
        // unless a test alters it afterwards.
        e->expectedDigest = *tarn::app::sha256OfBytes(bytes);
        folder.getChildFile(e->fileName()).replaceWithData(bytes.data(), bytes.size());
        offers.push_back(std::move(e));
        return *offers.back();
    }

    // A remote row: its device's family register (1) and Cantor(k) mark (6).
    StartFacts remote(uint8_t family, uint8_t kind, uint8_t hi, uint8_t lo, uint8_t pcb, uint8_t reg1,
                      uint8_t reg6 = 0, uint8_t prom2Selected = 1)
    {
        // Remote rows use the family as the model too, so name(family) gives the device name in
        // the messages.
        StartFacts f = common(family, family, kind, pcb);
        f.revisionHigh = hi;
        f.revisionLow = lo;
        f.prom2Selected = prom2Selected;
        f.hasDevice = true;
        // A full 256-register image, all zero except the family register and the Cantor(k) mark.
        f.registers.assign(256, 0);
        f.registers[REG_DEVICE_ID] = reg1;
        f.registers[REG_CANTORK_MARK] = reg6;
        // Every remote row starts in kLinkBefore, which refusals and cancels restore.
        f.linkState = kLinkBefore;
        return f;
    }

    // A PCI Express card (the DGX40e, or the Rook) and its PROM select reading.
    StartFacts card(uint8_t family, uint8_t modelId, uint8_t pcb, std::optional<uint32_t> promSelect)
    {
        // Cards keep a separate model id, which picks the adapter name used in their messages.
        StartFacts f = common(family, modelId, ROW_KIND_PCI_EXPRESS, pcb);
        // nullopt stands for a register that could not be read; the cases expect it treated like
        // PROM1, logged as MISTAT 0.
        f.promSelect = promSelect;
        return f;
    }

    // Runs the start of the row's family; the boxes stay open until settle().
    void start(StartFacts f, FirmwareEntry* e)
    {
        // The offer as pressed, and its file as the press reads it: once,
        // from one descriptor.
        if (e != nullptr)
            f.offer = tarn::app::PressedOffer::of(*e);
        // The file is read when the start runs, so a file deleted or altered after offer() shows
        // up as a file error.
        if (e != nullptr)
            f.file = std::make_shared<tarn::app::FileRead>(
                tarn::app::FirmwareFileReader().load(folder.getChildFile(e->fileName()).getFullPathName().toStdString()));
        // The aliasing shared_ptr has an empty owner: it points at the fixture's row without
        // owning it, so the starts never delete it.
        starts.start(tarn::app::updaterFor(f.kind, f.familyId), std::move(f),
                     std::shared_ptr<RecordingRow>(std::shared_ptr<void>{}, &row));
    }

    // Each case on a clean timeline, its boxes answered to the end.
    void check(const std::vector<Case>& cases)
    {
        // Each case starts from an empty timeline and no offers, then is settled fully before its
        // events are compared.
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.what);
            events.clear();
            offers.clear();
            c.run();
            boxes.settle();
            EXPECT_EQ(events, c.expected);
        }
    }

    // The device name the messages use for a model, so expected strings follow the naming code.
    std::string name(uint8_t model) const { return text(tarn::device::modelName(model)); }

    // The timeline is declared first so the logger is installed, and events exists, before the
    // prompter and row bind to it; it is destroyed last.
    Timeline timeline;
    Events& events = timeline.events;
    HeldPrompter boxes{events};
    HeldKeys keys;
    RecordingRow row{events};
    // Constructed after the prompter and keys it takes, so both outlive it.
    tarn::app::ProgrammingStarts starts{boxes, keys};
    juce::File folder;
    std::vector<std::unique_ptr<FirmwareEntry>> offers;

private:
    // Fields every row kind shares; the remote and card builders fill the rest.
    StartFacts common(uint8_t family, uint8_t model, uint8_t kind, uint8_t pcb) const
    {
        StartFacts f;
        f.kind = kind;
        f.familyId = family;
        f.modelId = model;
        f.pcbRevision = pcb;
        return f;
    }
};

// The remote hold as the timeline shows it; it is absent for rows on the driver's MIDI and for the
// Cantor on the system's MIDI.
const std::string kHold = "write 34=0";
// The link state a remote start sets before its checks; it precedes every remote check, refusals
// included.
const std::string kTransfer = "link 2";

} // namespace

// The remote (SysEx) family: what each check refuses, and in what order the
// user meets the device hold, the log lines and the boxes.
TEST_F(StartChecks, RemoteChecksInOrder)
{
    const std::string duma = name(FAMILY_DUMA);
    const std::string confirm = "ask Firmware Update Confirmation [OK/Cancel]: About to program '" + duma
                                + "' with Firmware Version 7.2\n";
    const std::string promWarning = "The PROM select switches on your " + duma
                                    + " are set to PROM1.\n\nThis program only updates PROM2.  The PROM select "
                                      "switches must MANUALLY be changed to PROM2 before the new firmware will "
                                      "become active!";
    const std::string thunderbolt =
        "The Cantor must have Firmware 27 or higher to be updated over Thunderbolt.\n\nDisconnect the Thunderbolt "
        "cable from the Cantor and update using the Cantor's MIDI port instead.";
    const std::string microSd =
        "The Cantor(k) firmware must be updated using a microSD card.\n\nPlease copy the new firmware .BIN file to "
        "the root folder of a freshly formatted microSD card and update using the Cantor(k) front panel.\n\nPlease "
        "see section 6.2.19 in the Cantor(k) manual for detailed instructions.";
    // How a remote refusal ends: the link state is put back to what the row began with.
    const std::string refusedBack = "answer refuse, link back to " + std::to_string(kLinkBefore);

    // PCB case: the row's revision 2 against the offer's 1 is named "C" (3 would be "D", as the
    // unattended test shows). Cantor case: firmware 26.9 on the driver's MIDI is below 27 and
    // refused.
    const std::vector<Case> cases = {
        {"confirmed: the device is held, the choice logged, then the job",
         [&] { start(remote(49, ROW_KIND_MIDI_PORT, 7, 0, 1, 49), &offer(49, 7, 2, 1)); },
         {kHold, kTransfer, "log Programming PROM2", "servicing", confirm, "not servicing", "answer start"}},
        {"cancelled: the link state goes back",
         [&] { boxes.answers = {false}; start(remote(49, ROW_KIND_MIDI_PORT, 7, 0, 1, 49), &offer(49, 7, 2, 1)); },
         {kHold, kTransfer, "log Programming PROM2", "servicing", confirm, "not servicing", "answer cancel, link back to " + std::to_string(kLinkBefore)}},
        {"PCB revision lower than the row's: named as a letter",
         [&] { start(remote(49, ROW_KIND_MIDI_PORT, 7, 0, 2, 49), &offer(49, 7, 2, 1)); },
         {kHold, kTransfer, "log The selected firmware will not work on the " + duma + " with PCB Revision C",
          "box PCB Revision Error: The selected firmware will not work on the " + duma + " with PCB Revision C",
          refusedBack}},
        {"PROM switches on PROM1: the warning, seen, then the confirmation",
         [&] { start(remote(49, ROW_KIND_MIDI_PORT, 7, 0, 1, 49, 0, 0), &offer(49, 7, 2, 1)); },
         {kHold, kTransfer, "log " + promWarning, "box PROM Select Warning: " + promWarning, "log Programming PROM2",
          "servicing", confirm, "not servicing", "answer start"}},
        {"Cantor below firmware 27 on the driver's MIDI",
         [&] { start(remote(38, ROW_KIND_DRIVER_MIDI, 26, 9, 0, 38), &offer(38, 40, 0, 0)); },
         {kTransfer, "log " + thunderbolt, "box Firmware Revision Error: " + thunderbolt, refusedBack}},
        {"the same Cantor on the system's MIDI: no hold of register 34, and no refusal",
         [&] { start(remote(38, ROW_KIND_MIDI_PORT, 26, 9, 0, 38), &offer(38, 40, 0, 0)); },
         {kTransfer, "log Programming PROM2", "servicing",
          "ask Firmware Update Confirmation [OK/Cancel]: About to program '" + name(38) + "' with Firmware Version 40.0\n",
          "not servicing", "answer start"}},
        {"Cantor(k) 1.18, known by its mark, needs the microSD card",
         [&] { start(remote(96, ROW_KIND_MIDI_PORT, 1, 18, 0, 38, 96), &offer(96, 40, 0, 0)); },
         {kHold, kTransfer, "log " + microSd, "box Firmware Revision Error: " + microSd, refusedBack}},
        {"a family without a procedure: nothing is touched",
         [&] { start(remote(23, ROW_KIND_MIDI_PORT, 1, 0, 0, 23), &offer(23, 2, 0, 0)); },
         {"log startRemoteProgramming: the " + name(23) + " (family 23) has no programming procedure; not started.",
          "box Firmware Update Error: startRemoteProgramming: the " + name(23)
              + " (family 23) has no programming procedure; not started.",
          "answer refuse"}},
        {"the file is missing",
         [&] {
             // The offer's entry stays, but its file is deleted, so the start gets past the hold
             // and transfer and fails on opening it.
             FirmwareEntry& e = offer(49, 7, 2, 1);
             folder.getChildFile(e.fileName()).deleteFile();
             start(remote(49, ROW_KIND_MIDI_PORT, 7, 0, 1, 49), &e);
         },
         {kHold, kTransfer, "log The firmware file [offer0.bin] could not be opened.",
          "box Firmware File Error: The firmware file [offer0.bin] could not be opened.", refusedBack}},
        {"no offer chosen: nothing to start",
         [&] { start(remote(49, ROW_KIND_MIDI_PORT, 7, 0, 1, 49), nullptr); },
         {"answer cancel"}},
    };
    // The file error and PCB refusal both end with refusedBack, since every remote refusal
    // restores the link state.
    check(cases);
}

// The PCI Express card and the Rook: the file is loaded first, the PCB
// refusal logs after its box, and each reads its own PROM select register.
TEST_F(StartChecks, CardChecksInOrder)
{
    // Adapter names come from the mixer API, as the card messages use them, so the expected texts
    // follow that table.
    const std::string dgx = CMixerAPI::GetAdapterName(0x28);
    const std::string rook = CMixerAPI::GetAdapterName(0x61);
    const auto jumper = [](const std::string& adapter) {
        return "The PROM select jumper on your " + adapter
               + " is set to PROM1.\n\nThis program only updates PROM2.  The PROM select jumper must MANUALLY be "
                 "moved to PROM2 before the new firmware will become active!";
    };
    const auto confirm = [](const std::string& adapter, const char* version) {
        return "ask Firmware Update Confirmation [OK/Cancel]: About to program '" + adapter
               + "' with Firmware Version " + version + "\n";
    };
    // Bit 14 of MISTAT means PROM2: 0x200|prom2 passes, while 0x1234 (4660, below 16384) has it
    // clear and is warned and logged as 00001234.
    const uint32_t prom2 = 1u << 14;

    const std::vector<Case> cases = {
        {"MISTAT on PROM2: straight to the confirmation",
         [&] { start(card(40, 0x28, 1, prom2 | 0x200), &offer(40, 3, 3, 1)); },
         {"log Programming PROM2", confirm(dgx, "3.3"), "answer start"}},
        {"MISTAT on PROM1: its value logged, the warning, its text logged after the box",
         [&] { start(card(40, 0x28, 1, 0x1234), &offer(40, 3, 3, 1)); },
         {"log Programming PROM2", "log MISTAT [00001234]", "box PROM Select Warning: " + jumper(dgx),
          "log " + jumper(dgx), confirm(dgx, "3.3"), "answer start"}},
        {"MISTAT unreadable: warned with 0",
         [&] { boxes.answers = {false}; start(card(40, 0x28, 1, std::nullopt), &offer(40, 3, 3, 1)); },
         {"log Programming PROM2", "log MISTAT [00000000]", "box PROM Select Warning: " + jumper(dgx),
          "log " + jumper(dgx), confirm(dgx, "3.3"), "answer cancel"}},
        {"PCB revision lower: a digit, logged after its box",
         [&] { start(card(40, 0x28, 3, prom2), &offer(40, 3, 2, 2)); },
         {"log Programming PROM2",
          "box PCB Revision Error: The selected firmware will not work on the " + name(0x28) + " with PCB Revision 3",
          "log The selected firmware will not work on the " + name(0x28) + " with PCB Revision 3", "answer refuse"}},
        {"an altered file is refused before the PCB check",
         [&] {
             // One appended byte changes the digest, so the file is refused even though the PCB
             // check (row 3, offer 2) would also refuse.
             FirmwareEntry& e = offer(40, 3, 2, 2);
             folder.getChildFile(e.fileName()).appendData("x", 1);
             start(card(40, 0x28, 3, prom2), &e);
         },
         {"log The firmware file [offer0.bin] does not match its expected digest.",
          "box Firmware File Error: The firmware file [offer0.bin] does not match its expected digest.",
          "answer refuse"}},
        {"Rook selecting PROM2 (bit 5 without bit 4), though MISTAT's bit would say PROM1",
         [&] { start(card(FAMILY_ROOK, 0x61, 0, 0x20), &offer(FAMILY_ROOK, 2, 1, 0)); },
         {"log Programming PROM2", confirm(rook, "2.1"), "answer start"}},
        {"Rook with bits 5 and 4: warned, and MISTAT logged as 0",
         [&] { start(card(FAMILY_ROOK, 0x61, 0, 0x30 | prom2), &offer(FAMILY_ROOK, 2, 1, 0)); },
         {"log Programming PROM2", "log MISTAT [00000000]", "box PROM Select Warning: " + jumper(rook),
          "log " + jumper(rook), confirm(rook, "2.1"), "answer start"}},
        {"Rook whose register could not be read: warned",
         [&] { start(card(FAMILY_ROOK, 0x61, 0, std::nullopt), &offer(FAMILY_ROOK, 2, 1, 0)); },
         {"log Programming PROM2", "log MISTAT [00000000]", "box PROM Select Warning: " + jumper(rook),
          "log " + jumper(rook), confirm(rook, "2.1"), "answer start"}},
    };
    // On cards, a PCB refusal and the PROM warning log their text after the box, unlike remote
    // rows.
    check(cases);
}

// Unattended rows wait on no box: the remote confirmation is answered in the
// log, the card's warning is skipped, and a refusal fails the run.
TEST_F(StartChecks, UnattendedRowsAreAnsweredWithoutABox)
{
    const std::string duma = name(FAMILY_DUMA);
    const auto automatic = [](StartFacts f) {
        f.automatic = true;
        return f;
    };

    // A remote row with the switches on PROM1: the warning is only logged, so events[2] is that
    // warning after hold and transfer.
    start(automatic(remote(49, ROW_KIND_MIDI_PORT, 7, 0, 1, 49, 0, 0)), &offer(49, 7, 2, 1));
    EXPECT_TRUE(boxes.open.empty());
    // Six entries: hold, transfer, warning, choice, confirmation answered in the log, and the
    // answer.
    ASSERT_EQ(events.size(), 6u);
    EXPECT_TRUE(juce::String(events[2]).startsWith("log The PROM select switches on your "));
    EXPECT_EQ(events[3], "log Programming PROM2");
    EXPECT_EQ(events[4], "log Firmware Update Confirmation: About to program '" + duma
                             + "' with Firmware Version 7.2 (AUTOUPDATE: OK)");
    EXPECT_EQ(events[5], "answer start");

    events.clear();
    // A card reading 0 would be warned if attended; unattended, not even the MISTAT line is
    // logged.
    start(automatic(card(40, 0x28, 1, 0)), &offer(40, 3, 3, 1));
    EXPECT_TRUE(boxes.open.empty());
    EXPECT_EQ(events, (Events{"log Programming PROM2", "answer start"}));

    events.clear();
    // PCB revision 3 against the offer's 1 refuses; unattended, the refusal is logged and the run
    // fails.
    start(automatic(remote(49, ROW_KIND_MIDI_PORT, 7, 0, 3, 49)), &offer(49, 7, 2, 1));
    EXPECT_TRUE(boxes.open.empty());
    EXPECT_EQ(events, (Events{kHold, kTransfer,
                              "log The selected firmware will not work on the " + duma + " with PCB Revision D",
                              "log AUTOUPDATE: programming refused.",
                              "answer refuse, link back to " + std::to_string(kLinkBefore) + ", run fails"}));

    events.clear();
    // The card's refusal has no link state to restore, so only the run failure is added.
    start(automatic(card(40, 0x28, 3, 0)), &offer(40, 3, 2, 2));
    EXPECT_EQ(events, (Events{"log Programming PROM2",
                              "log The selected firmware will not work on the " + name(0x28) + " with PCB Revision 3",
                              "log AUTOUPDATE: programming refused.", "answer refuse, run fails"}));
}

// A row that goes while one of its boxes is open gets no answer, and
// nothing after the box runs for it.
TEST_F(StartChecks, ARowGoneWhileABoxIsOpenGetsNoAnswer)
{
    // The confirmation: the devices stop being serviced, nothing else.
    start(remote(49, ROW_KIND_MIDI_PORT, 7, 0, 1, 49), &offer(49, 7, 2, 1));
    // Only the confirmation is open; the row is removed before it is answered.
    ASSERT_EQ(boxes.open.size(), 1u);
    row.isListed = false;
    events.clear();
    boxes.settle();
    EXPECT_EQ(events, Events{"not servicing"});

    // The remote PROM warning: the file is not even loaded.
    row.isListed = true;
    // With prom2Selected 0 the first box is the PROM warning, which precedes the file load.
    start(remote(49, ROW_KIND_MIDI_PORT, 7, 0, 1, 49, 0, 0), &offer(49, 7, 2, 1));
    row.isListed = false;
    events.clear();
    boxes.settle();
    EXPECT_TRUE(events.empty());

    // The card's jumper warning.
    row.isListed = true;
    // A card reading 0 opens the jumper warning box; removing the row then stops everything after
    // it.
    start(card(40, 0x28, 1, 0), &offer(40, 3, 3, 1));
    row.isListed = false;
    events.clear();
    boxes.settle();
    EXPECT_TRUE(events.empty());
    // None of the three starts delivered an answer to the removed row.
    EXPECT_TRUE(row.answers.empty());
}

// What the job gets: the file in whole 1024-byte blocks padded with 0xFF,
// the bytes read, and the PROM choice, which the three modifier keys held
// together force to PROM1; the row keeps the image after a cancel too.
TEST_F(StartChecks, TheAnswerCarriesTheImageAndThePromChoice)
{
    using K = tarn::ModifierKeySource;
    // length is the file size, padded the expected image size, held the keys, choice the row's
    // preset and chosen the PROM choice expected in the answer.
    struct Case
    {
        size_t length, padded;
        uint8_t held, choice, chosen;
        const char* line;
        bool ok;
    };
    // 1500 bytes round up to 2048 and 1025 also to 2048, while 1024 stays 1024; all three keys
    // turn choice 2 into 0, but shift and control alone leave 2.
    const Case cases[] = {
        {1500, 2048, K::shift | K::control | K::option, 2, 0, "log Programming PROM1", true},
        {1024, 1024, K::shift | K::control, 2, 2, "log Programming BOTH PROMs", false},
        {1025, 2048, 0, 1, 1, "log Programming PROM2", true},
    };
    for (const Case& c : cases)
    {
        // Each case runs on a remote row and on a card, which must carry the same image and
        // choice.
        for (const bool remoteRow : {true, false})
        {
            SCOPED_TRACE(testing::Message() << c.length << (remoteRow ? " remote" : " card"));
            events.clear();
            row.answers.clear();
            keys.held = c.held;
            // One scripted answer for the confirmation; false turns the answer into a cancel.
            boxes.answers = {c.ok};
            // The card reads PROM2 so no warning box takes the scripted answer meant for the
            // confirmation.
            StartFacts f = remoteRow ? remote(49, ROW_KIND_MIDI_PORT, 7, 0, 1, 49) : card(40, 0x28, 1, 1u << 14);
            f.promChoice = c.choice;
            // offers is not cleared in this loop, so each file gets a new name and the files
            // accumulate in the folder.
            start(f, &offer(remoteRow ? 49 : 40, 7, 2, 1, c.length));
            boxes.settle();
            EXPECT_NE(std::find(events.begin(), events.end(), c.line), events.end());
            ASSERT_EQ(row.answers.size(), 1u);
            const StartAnswer& a = row.answers[0];
            EXPECT_EQ(a.verdict, c.ok ? StartAnswer::Verdict::start : StartAnswer::Verdict::cancel);
            EXPECT_EQ(a.promChoice, c.chosen);
            ASSERT_TRUE(a.firmware.has_value());
            ASSERT_EQ(a.firmware->padded.getSize(), c.padded);
            EXPECT_EQ(a.firmware->length, c.length);
            // Bytes below the length follow the i*7 pattern and the rest are 0xFF, e.g. for 1025
            // byte 1024 is 0 and bytes 1025 to 2047 are padding.
            const auto* bytes = static_cast<const uint8_t*>(a.firmware->padded.getData());
            for (size_t i = 0; i < c.padded; ++i)
                ASSERT_EQ(bytes[i], i < c.length ? static_cast<uint8_t>(i * 7) : 0xFF) << i;
        }
    }
}
