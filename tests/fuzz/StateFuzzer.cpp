// libFuzzer target: any bytes handed to setStateInformation must leave every parameter finite and
// within its range, and must neither crash nor hang.

#include "processor/PluginProcessor.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    static auto* processor = new OrvaneAudioProcessor(); // one for the whole run, like a host's

    processor->setStateInformation (data, static_cast<int> (size));

    for (auto* parameter : processor->getParameters())
    {
        auto* ranged = static_cast<juce::RangedAudioParameter*> (parameter);
        const float value = processor->apvts.getRawParameterValue (ranged->getParameterID())->load();
        const auto& range = ranged->getNormalisableRange();

        if (! std::isfinite (value) || value < range.start || value > range.end)
        {
            std::fprintf (stderr, "parameter %s out of range: %g\n", ranged->getParameterID().toRawUTF8(), static_cast<double> (value));
            std::abort();
        }
    }

    // Saving must still give a readable state.
    juce::MemoryBlock saved;
    processor->getStateInformation (saved);
    if (juce::AudioProcessor::getXmlFromBinary (saved.getData(), static_cast<int> (saved.getSize())) == nullptr)
        std::abort();

    return 0;
}
