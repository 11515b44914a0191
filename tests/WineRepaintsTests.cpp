#include "editor/WineRepaints.h"

#include <gtest/gtest.h>

// Wine announces itself in its registry too; real Windows and other systems have no such key.
TEST (WineRepaints, WineIsDetectedExactlyWhereItRuns)
{
#if JUCE_WINDOWS
    const bool underWine = juce::WindowsRegistry::keyExists ("HKEY_CURRENT_USER\\Software\\Wine");
#else
    const bool underWine = false;
#endif
    EXPECT_EQ (WineRepaints::runningUnderWine(), underWine);

    // Without a window on screen there is nothing to paint, under Wine or not.
    juce::Component offScreen;
    offScreen.repaint();
    WineRepaints::flush();
    EXPECT_EQ (offScreen.getPeer(), nullptr);
}
