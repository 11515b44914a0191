#include "ParameterTable.h"
#include "PluginProcessor.h"

#include <cmath>

namespace
{
/** Whether the text inside the framework's binary XML form (a magic number, the text's length in
    bytes, then the text) is valid UTF-8. The framework's XML parser can step past the end of text
    that is not, reading memory beyond the block, so such a block is refused before parsing. */
bool holdsValidText (const void* data, int sizeInBytes)
{
    constexpr int headerBytes = 8;
    if (data == nullptr || sizeInBytes <= headerBytes)
        return true; // too short to hold any text; the framework refuses it itself

    const auto length = static_cast<int> (juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4)));
    return juce::CharPointer_UTF8::isValidString (static_cast<const char*> (data) + headerBytes,
                                                  juce::jmin (sizeInBytes - headerBytes, length));
}
} // namespace

juce::AudioProcessorValueTreeState::ParameterLayout OrvaneAudioProcessor::createParameterLayout()
{
    auto makeParameter = [] (const ParameterInfo& info) -> std::unique_ptr<juce::RangedAudioParameter>
    {
        const juce::ParameterID id { info.id, Parameters::versionHint };
        if (info.isChoice())
            return std::make_unique<juce::AudioParameterChoice> (id, info.name, juce::StringArray (info.choices, info.numChoices),
                                                                 static_cast<int> (info.defaultValue));

        return std::make_unique<juce::AudioParameterFloat> (
            id, info.name, juce::NormalisableRange<float> (info.start, info.end, info.interval, 1.0f), info.defaultValue);
    };

    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    for (const auto* info : Parameters::all)
        layout.add (makeParameter (*info));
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
