/*
 * Shows prompts through the framework's asynchronous alert windows. A process-wide slot holds the
 * prompter, and its default is a function-local static AlertWindowPrompter. Each call returns at
 * once, and the given callback runs only when the user closes the window.
 */
#include "ui/Prompt.h"

#include <atomic>

namespace tarn
{

namespace
{

juce::MessageBoxIconType toFramework(Prompter::Icon icon)
{
    // Info, and any value the switch does not list, falls through to the information icon.
    switch (icon)
    {
        case Prompter::Icon::warning: return juce::MessageBoxIconType::WarningIcon;
        case Prompter::Icon::question: return juce::MessageBoxIconType::QuestionIcon;
        case Prompter::Icon::info: break;
    }
    return juce::MessageBoxIconType::InfoIcon;
}

Prompter& alertWindows()
{
    static AlertWindowPrompter p;
    return p;
}
ServiceSlot<Prompter> slot{alertWindows};

} // namespace

void AlertWindowPrompter::showMessage(Icon icon, const juce::String& title, const juce::String& message,
                                      std::function<void()> onDismiss)
{
    // No associated component is passed, so the window is not tied to any component of the caller.
    juce::AlertWindow::showMessageBoxAsync(
        toFramework(icon), title, message, {}, nullptr,
        juce::ModalCallbackFunction::create([onDismiss = std::move(onDismiss)](int) {
            // An empty callback is allowed; the message still shows and nothing runs on dismissal.
            if (onDismiss)
                onDismiss();
        }));
}

void AlertWindowPrompter::askOkCancel(Icon icon, const juce::String& title, const juce::String& message,
                                      const juce::String& okText, const juce::String& cancelText,
                                      std::function<void(bool)> onAnswer)
{
    juce::AlertWindow::showOkCancelBox(
        toFramework(icon), title, message, okText, cancelText, nullptr,
        juce::ModalCallbackFunction::create([onAnswer = std::move(onAnswer)](int result) {
            if (onAnswer)
                onAnswer(result != 0);
        }));
}

ServiceSlot<Prompter>& prompterSlot() { return slot; }

Prompter& prompter() { return slot.get(); }

void setPrompter(Prompter* replacement) { slot.exchange(replacement); }

} // namespace tarn
