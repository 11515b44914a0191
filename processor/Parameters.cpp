/*
 * Turns the parameter table into the processor's live parameters and carries their values to and
 * from the host's saved state. The layout is built while the constructor sets up `apvts`; saving
 * writes that tree as binary-wrapped XML, and loading reverses the path, leaving the current
 * values alone if a check fails.
 */
#include "ParameterTable.h"
#include "PluginProcessor.h"
#include "SavedStateGuard.h"

juce::AudioProcessorValueTreeState::ParameterLayout OrvaneAudioProcessor::createParameterLayout()
{
    auto makeParameter = [] (const ParameterInfo& info) -> std::unique_ptr<juce::RangedAudioParameter>
    {
        const juce::ParameterID id { info.id, Parameters::versionHint };
        // A choice's default is a label index held as a float, so drive's 0.0f becomes index 0,
        // "cents (uniform)".
        if (info.isChoice())
            return std::make_unique<juce::AudioParameterChoice> (id, info.name, juce::StringArray (info.choices, info.numChoices),
                                                                 static_cast<int> (info.defaultValue));

        // The skew of 1.0f keeps the range linear: A4's 440 in 415 to 466 normalises to 25/51,
        // about 0.49.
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
    if (! SavedStateGuard::holdsParseableText (data, sizeInBytes))
        return;

    // Only a tree of the parameters' own type replaces theirs. Another root would set every
    // parameter back to its default and give its name to every state saved afterwards.
    auto xml = getXmlFromBinary (data, sizeInBytes);
    if (xml != nullptr && xml->getTagName() == apvts.state.getType().toString())
    {
        // Must precede the replacement, because the new tree is built from this XML.
        SavedStateGuard::normaliseValues (*xml);
        apvts.replaceState (juce::ValueTree::fromXml (*xml));
    }
}
