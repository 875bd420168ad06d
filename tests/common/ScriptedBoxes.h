#pragma once

#include "base/Prompter.h"

#include <deque>
#include <functional>
#include <vector>

namespace tarn::test
{

// Records every box and answers from a script (true when the script is
// empty). Dismissal callbacks run at once unless holdDismissals is set,
// in which case dismissPending() runs them. It installs itself nowhere: a
// unit without a window is handed it by reference, so its tests need no
// window module.
class ScriptedBoxes : public Prompter
{
public:
    struct Shown
    {
        Icon icon;
        juce::String title;
        juce::String message;
        bool question;
    };

    void showMessage(Icon icon, const juce::String& title, const juce::String& message,
                     std::function<void()> onDismiss) override
    {
        shown.push_back({icon, title, message, false});
        if (holdDismissals)
            pending.push_back([f = std::move(onDismiss)] { if (f) f(); });
        else if (onDismiss)
            onDismiss();
    }

    void askOkCancel(Icon icon, const juce::String& title, const juce::String& message,
                     const juce::String&, const juce::String&, std::function<void(bool)> onAnswer) override
    {
        shown.push_back({icon, title, message, true});
        bool answer = true;
        if (!answers.empty())
        {
            answer = answers.front();
            answers.pop_front();
        }
        if (holdDismissals)
            pending.push_back([f = std::move(onAnswer), answer] { if (f) f(answer); });
        else if (onAnswer)
            onAnswer(answer);
    }

    void dismissPending()
    {
        auto calls = std::move(pending);
        pending.clear();
        for (auto& c : calls)
            c();
    }

    std::vector<Shown> shown;
    std::deque<bool> answers;
    bool holdDismissals = false;

private:
    std::vector<std::function<void()>> pending;
};

} // namespace tarn::test
