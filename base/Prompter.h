#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace tarn
{

// Every message box of the program goes through this interface, so tests
// can script the answers and check what was shown. All boxes are
// asynchronous: a box shown during a scan must not run a nested loop. It
// draws nothing: units without a window take one by reference, and
// ui/Prompt.h shows the boxes as alert windows.
class Prompter
{
public:
    enum class Icon { info, warning, question };

    virtual ~Prompter() = default;

    // A message with one button; onDismiss runs when the user closes it.
    virtual void showMessage(Icon icon, const juce::String& title, const juce::String& message,
                             std::function<void()> onDismiss = {}) = 0;

    // A question with two buttons; onAnswer receives true for the first.
    virtual void askOkCancel(Icon icon, const juce::String& title, const juce::String& message,
                             const juce::String& okText, const juce::String& cancelText,
                             std::function<void(bool)> onAnswer) = 0;
};

} // namespace tarn
