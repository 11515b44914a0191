/*
 * Keeps the speech level, restored from the settings if saved there; each choice is stored, then
 * passed to the listeners.
 */
#include "SpeechLevelChoice.h"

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
    // Set before the listeners run, so they find the new level.
    current = level;
    chosen = true;
    if (settings != nullptr)
        settings->setValue (key, ReadingAnnouncer::wordsFor (level).setting);
    // A copy: a listener may come or go as it hears.
    for (auto* l : std::vector<Listener*> (listeners))
        l->speechLevelChanged (*this);
}
