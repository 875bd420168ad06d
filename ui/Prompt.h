#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "base/Prompter.h"
#include "base/Service.h"

#include <functional>

namespace tarn
{

// The framework's asynchronous alert windows.
class AlertWindowPrompter final : public Prompter
{
public:
    void showMessage(Icon icon, const juce::String& title, const juce::String& message,
                     std::function<void()> onDismiss) override;
    void askOkCancel(Icon icon, const juce::String& title, const juce::String& message,
                     const juce::String& okText, const juce::String& cancelText,
                     std::function<void(bool)> onAnswer) override;
};

// The process-wide prompter; alert windows unless a test installed another.
ServiceSlot<Prompter>& prompterSlot();
Prompter& prompter();
void setPrompter(Prompter* replacement); // nullptr restores alert windows; caller keeps ownership

// Installs a prompter for the life of a scope, then restores the previous one.
class ScopedPrompter : public ScopedService<Prompter>
{
public:
    explicit ScopedPrompter(Prompter& p) : ScopedService<Prompter>(prompterSlot(), p) {}
};

} // namespace tarn
