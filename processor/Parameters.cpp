#include "ParameterIds.h"
#include "PluginProcessor.h"

#include <cmath>

namespace
{
/** Whether the text inside the framework's binary XML form (a magic number, the text's length in
    bytes, then the text) is valid UTF-8. The framework's XML parser can step past the end of text
    that is not, reading memory beyond the block, so such a block is refused before parsing. The
    declared length is only read as far as the block reaches; a negative one (a corrupt header)
    cannot describe any text and refuses the block. */
bool holdsValidText (const void* data, int sizeInBytes)
{
    constexpr int headerBytes = 8;
    if (data == nullptr || sizeInBytes <= headerBytes)
        return true; // too short to hold any text; the framework refuses it itself

    const auto declared =
        static_cast<juce::int64> (static_cast<juce::int32> (juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4))));
    if (declared < 0)
        return false;

    const auto length = static_cast<int> (juce::jmin (declared, static_cast<juce::int64> (sizeInBytes - headerBytes)));
    return juce::CharPointer_UTF8::isValidString (static_cast<const char*> (data) + headerBytes, length);
}
} // namespace

juce::AudioProcessorValueTreeState::ParameterLayout OrvaneAudioProcessor::createParameterLayout()
{
    using Range = juce::NormalisableRange<float>;

    auto floatParameter = [] (const char* id, const char* name, Range range, float defaultValue) {
        return std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { id, ParameterIds::versionHint }, name, range, defaultValue);
    };

    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    layout.add (floatParameter (ParameterIds::a4, "A4 Calibration", Range (415.0f, 466.0f, 0.5f, 1.0f), 440.0f));
    layout.add (floatParameter (ParameterIds::gate, "Noise Gate", Range (-80.0f, -30.0f, 1.0f, 1.0f), -65.0f));
    layout.add (floatParameter (ParameterIds::strict, "Detection Strictness", Range (0.40f, 0.95f, 0.01f, 1.0f), 0.70f));
    layout.add (floatParameter (ParameterIds::sens, "Strobe Sensitivity", Range (2.0f, 20.0f, 1.0f, 1.0f), 6.0f));
    layout.add (floatParameter (ParameterIds::window, "In-Tune Window", Range (1.0f, 10.0f, 0.5f, 1.0f), 3.0f));
    layout.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { ParameterIds::drive, ParameterIds::versionHint },
                                                              "Strobe Drive", juce::StringArray { "cents (uniform)", "true strobe (Hz)" },
                                                              0));
    return layout;
}

void OrvaneAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    if (auto xml = apvts.copyState().createXml())
        copyXmlToBinary (*xml, destData);
}

void OrvaneAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (! holdsValidText (data, sizeInBytes))
        return;

    if (auto xml = getXmlFromBinary (data, sizeInBytes))
    {
        // A value that reads as NaN or infinity cannot be clamped into a parameter's range; such
        // an entry is dropped, and its parameter is then treated like one missing from the state.
        for (auto* child = xml->getFirstChildElement(); child != nullptr;)
        {
            auto* next = child->getNextElement();
            if (child->hasAttribute ("value") && ! std::isfinite (child->getDoubleAttribute ("value")))
                xml->removeChildElement (child, true);
            child = next;
        }

        apvts.replaceState (juce::ValueTree::fromXml (*xml));
    }
}
