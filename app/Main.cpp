// The program's entry point: our own, so that the command-line words are
// checked before the framework makes strings of them; everything else lives
// in the application library.
#include "app/model/CommandLine.h"
#include "app/view/TarnFirmwareApplication.h"

namespace
{
juce::JUCEApplicationBase* createApplication() { return new TarnFirmwareApplication(); }
} // namespace

int main(int argc, char* argv[]) { return tarn::app::runApplication(argc, argv, &createApplication); }
