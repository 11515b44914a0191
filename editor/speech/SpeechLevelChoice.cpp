#include "SpeechLevelChoice.h"

#include <algorithm>
#include <vector>

SpeechLevelChoice::SpeechLevelChoice (juce::PropertySet& s, const juce::String& k) : settings (&s), key (k)
{
    if (const auto saved = ReadingAnnouncer::fromSetting (settings->getValue (key)))
    {
        current = *saved;
        chosen = true;
    }
}

void SpeechLevelChoice::choose (Level level)
{
    current = level;
    chosen = true;
    if (settings != nullptr)
        settings->setValue (key, ReadingAnnouncer::wordsFor (level).setting);
    // A copy, so that a listener may add another as it hears; one taken off meanwhile is not told.
    for (auto* l : std::vector<Listener*> (listeners))
        if (std::find (listeners.begin(), listeners.end(), l) != listeners.end())
            l->speechLevelChanged (*this);
}
