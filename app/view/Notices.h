#pragma once

#include <juce_core/juce_core.h>

namespace tarn::app
{

// Which process-wide font the notices use.
enum class NoticeFont { application, hebrew, japanese, chinese, korean };

// The fonts that could be made at start-up, besides applicationFont.
struct AvailableNoticeFonts
{
    bool hebrew = false;
    bool japanese = false;
    bool chinese = false;
    bool korean = false;
};

// The two notices at the bottom of the window in the user's language.
struct Notices
{
    juce::String powerOff;  // turn the device off after programming
    juce::String closeApps; // close other applications first
    NoticeFont font = NoticeFont::application;
};

// The notices for a locale language code. Unknown codes, and the languages
// whose own font is missing, get the English notices in applicationFont.
// The code is compared as given: Hebrew is "iw" (the platform layer maps
// the system's "he"), and "he" itself is an unknown code here.
Notices chooseNotices(const juce::String& languageCode, const AvailableNoticeFonts& available);

} // namespace tarn::app
