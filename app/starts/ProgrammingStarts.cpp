/*
 * Turns a route's start plan into a chain of steps for one row: early cancel or refusal, an
 * optional register clear and link hold, the firmware load, an optional warning box, then the
 * confirmation. A shared StartRun carries the facts, the row and the answer being built, so that
 * each asynchronous box callback keeps it alive and resumes the chain. Each path ends in answer(),
 * which stamps the verdict and hands the built answer to the row. A step after a box stops without
 * answering when its row is no longer listed.
 */
#include "app/starts/ProgrammingStarts.h"

#include "app/library/FileDigest.h"
#include "app/library/FirmwareLibrary.h"
#include "app/routes/DeviceUpdater.h"
#include "base/Log.h"
#include "base/Text.h"
#include "device/DeviceRegisters.h"
#include "ui/ModifierKeys.h"

#include <algorithm>
#include <cstring>

namespace tarn::app
{

namespace
{

// The image is loaded in whole blocks of this size.
constexpr uint32_t kImageBlock = 1024;

} // namespace

void ProgrammingStarts::start(const DeviceUpdater& route, StartFacts facts, std::shared_ptr<StartRow> row)
{
    const StartPlan plan = route.check(facts);
    run(plan, std::move(facts), std::move(row));
}

void ProgrammingStarts::run(const StartPlan& plan, StartFacts facts, std::shared_ptr<StartRow> row)
{
    // The run is shared so that box callbacks can capture it and outlive this call.
    auto s = std::make_shared<StartRun>();
    s->facts = std::move(facts);
    s->row = std::move(row);

    if (plan.cancel)
        return cancel(s);
    if (plan.refusalBeforeAnything)
        return refuse(s, *plan.refusalBeforeAnything);
    if (plan.clearRegister)
        s->row->writeDeviceRegister(*plan.clearRegister, 0);
    if (plan.holdLink)
    {
        // No keep-alive polling while the start runs; a refusal or a cancel
        // puts the state back so that polling goes on.
        s->answer.linkState = s->facts.linkState;
        s->row->setLinkState(LINK_TRANSFER);
    }
    // A plan may load before its refusal check; a failed load has already answered refuse inside
    // load(), so nothing more runs.
    if (plan.loadFirst && ! load(s))
        return;
    if (plan.refusal)
        return refuse(s, *plan.refusal);

    // The plan is copied into shared storage because the caller's reference does not outlive the
    // asynchronous warning box.
    auto shared = std::make_shared<const StartPlan>(plan);
    if (plan.warning)
    {
        const StartWarning& w = *plan.warning;
        for (const juce::String& line : w.logBefore)
            tarn::log("{}", tarn::OwnLines { line });
        warn(s, w.title, w.text, [this, s, shared] { loadAndConfirm(s, shared); });
        // This logs when the box is requested, not when it is closed. When unattended, warn has
        // already run the rest of the chain, so the text follows the start's log lines.
        if (w.logTextAfter)
            tarn::log("{}", tarn::OwnLines { w.text });
        return;
    }
    loadAndConfirm(s, shared);
}

bool ProgrammingStarts::load(const Start& s)
{
    if (const auto refusal = loadFirmware(*s))
    {
        refuse(s, {kFileTitle, *refusal, true});
        return false;
    }
    choosePromAndLog(*s);
    return true;
}

void ProgrammingStarts::loadAndConfirm(const Start& s, const std::shared_ptr<const StartPlan>& plan)
{
    // This runs after the warning box, so a row removed in the meantime gets no answer.
    if (! listed(s))
        return;
    // The file is loaded here only when the plan did not load it up front, so each run loads it
    // once.
    if (! plan->loadFirst && ! load(s))
        return;
    const juce::String text = confirmationText(plan->name, *s->facts.offer);
    if (s->facts.automatic)
    {
        // Unattended: AUTOUPDATE is the user's go-ahead.
        if (plan->logsUnattendedConfirmation)
            tarn::log("{}: {} (AUTOUPDATE: OK)", kConfirmTitle, tarn::OwnLines { text.trimEnd() });
        return startJob(s);
    }
    confirm(s, text, plan->servicesDevices);
}

std::optional<juce::String> ProgrammingStarts::loadFirmware(StartRun& s)
{
    const PressedOffer& offer = *s.facts.offer;
    // The firmware is emplaced first, so even a refused file leaves whatever was filled in inside
    // the answer, which the row keeps.
    LoadedFirmware& loaded = s.answer.firmware.emplace();

    const juce::String shownName = tarn::printable(offer.fileName);
    if (! FirmwareLibrary::isPlainFileName(offer.fileName))
        return "The firmware file name [" + shownName + "] is not a plain file name.";

    // The bytes the press read from one descriptor and hashed: never the
    // file opened again by its name.
    const auto file = std::move(s.facts.file);
    if (file == nullptr || file->end == FileReadEnd::cannotOpen)
        return "The firmware file [" + shownName + "] could not be opened.";
    if (! file->ok())
        return "The firmware file [" + shownName + "] could not be read.";
    const size_t length = file->bytes.getSize();
    // Whole 1024-byte blocks, the tail filled with 0xFF: the last packet is
    // sent whole and must not read past what was loaded.
    const size_t padded = std::max<size_t>(kImageBlock, (length + kImageBlock - 1) / kImageBlock * kImageBlock);
    loaded.padded = std::move(file->bytes);
    // setSize keeps the existing bytes and, with false, does not zero the new space; the memset
    // then fills only that tail.
    loaded.padded.setSize(padded, false);
    std::memset(static_cast<uint8_t*>(loaded.padded.getData()) + length, 0xFF, padded - length);
    loaded.length = static_cast<uint32_t>(length);

    // The length and digest checks come after the copy, so a refused file's padded bytes and
    // length are still in the answer.
    if (length == 0)
        return "The firmware file [" + shownName + "] is empty.";
    if (file->digest != offer.expectedDigest)
        return "The firmware file [" + shownName + "] does not match its expected digest.";
    return std::nullopt;
}

void ProgrammingStarts::choosePromAndLog(StartRun& s) const
{
    using Keys = tarn::ModifierKeySource;
    // A choice already recorded in this run's answer wins over the row's facts, and the key
    // override below beats both.
    uint8_t choice = s.answer.promChoice.value_or(s.facts.promChoice);
    // The masked bits must equal the full set, so Shift and Control without Option leave the
    // choice alone.
    if ((heldKeys.heldKeys() & (Keys::shift | Keys::control | Keys::option))
        == (Keys::shift | Keys::control | Keys::option))
        choice = 0;
    s.answer.promChoice = choice;
    switch (choice)
    {
    case 0: tarn::log("Programming PROM1"); break;
    case 1: tarn::log("Programming PROM2"); break;
    case 2: tarn::log("Programming BOTH PROMs"); break;
    // Any other value is kept without a log line.
    default: break;
    }
}

juce::String ProgrammingStarts::confirmationText(const juce::String& name, const PressedOffer& offer)
{
    return "About to program '" + name + "' with Firmware Version " + juce::String(offer.revHi) + "."
           + juce::String(offer.revLo) + "\n";
}

void ProgrammingStarts::answer(const Start& s, StartAnswer::Verdict verdict)
{
    s->answer.verdict = verdict;
    // The answer is moved out to the row; each path calls this at most once per start.
    s->row->answer(std::move(s->answer));
}

void ProgrammingStarts::startJob(const Start& s) { answer(s, StartAnswer::Verdict::start); }

void ProgrammingStarts::cancel(const Start& s) { answer(s, StartAnswer::Verdict::cancel); }

void ProgrammingStarts::refuse(const Start& s, const StartRefusal& refusal)
{
    const char* title = refusal.title;
    const juce::String& text = refusal.text;
    const bool logFirst = refusal.logFirst;
    const bool automatic = s->facts.automatic;
    // The log line comes before the box when the refusal asks for that or when nobody is there to
    // see a box; otherwise it follows the box. Unattended runs never show the box.
    if (logFirst || automatic)
        tarn::log("{}", tarn::OwnLines { text });
    if (! automatic)
        boxes.showMessage(Prompter::Icon::warning, title, text);
    if (! logFirst && ! automatic)
        tarn::log("{}", tarn::OwnLines { text });
    if (automatic)
    {
        tarn::log("AUTOUPDATE: programming refused.");
        s->answer.automaticRefused = true;
    }
    answer(s, StartAnswer::Verdict::refuse);
}

void ProgrammingStarts::warn(const Start& s, const char* title, const juce::String& text, std::function<void()> next)
{
    if (s->facts.automatic)
    {
        // When unattended, the next step runs synchronously, before warn returns.
        next();
        return;
    }
    boxes.showMessage(Prompter::Icon::warning, title, text, std::move(next));
}

void ProgrammingStarts::confirm(const Start& s, const juce::String& text, bool servicesDevices)
{
    // The open confirmation lets the row's timer keep servicing remote devices. The callback
    // clears this before its listed check, so it is reset even for a row that has gone.
    if (servicesDevices)
        s->row->setConfirmationOpen(true);
    // The callback captures s, which keeps the run alive while the box is open; answer is static,
    // so this is not captured.
    boxes.askOkCancel(Prompter::Icon::question, kConfirmTitle, text, "OK", "Cancel", [s, servicesDevices](bool ok) {
        if (servicesDevices)
            s->row->setConfirmationOpen(false);
        if (! listed(s))
            return;
        answer(s, ok ? StartAnswer::Verdict::start : StartAnswer::Verdict::cancel);
    });
}

} // namespace tarn::app
