#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The application's visual theme. It draws like the framework's V4 style
// until the theme's colours and drawing are added.
class LookAndFeel_Tarn : public juce::LookAndFeel_V4
{
public:
    LookAndFeel_Tarn();
    ~LookAndFeel_Tarn() override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(LookAndFeel_Tarn)
};
