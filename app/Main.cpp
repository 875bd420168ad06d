// The program's entry point: the framework's application start for
// TarnFirmwareApplication; everything else lives in the application library.
#include "app/TarnFirmwareApplication.h"

START_JUCE_APPLICATION(TarnFirmwareApplication)
