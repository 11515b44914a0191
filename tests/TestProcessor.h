#pragma once

#include "TestSignals.h"
#include "editor/PluginEditor.h"
#include "processor/ParameterTable.h"
#include "processor/PluginProcessor.h"

#include <cmath>
#include <memory>
#include <vector>

/** Sets a parameter in its own units, as a control or a host does. */
inline void setParameter (OrvaneAudioProcessor& p, const ParameterInfo& parameter, float value)
{
    auto* ranged = p.apvts.getParameter (parameter.id);
    ranged->setValueNotifyingHost (ranged->convertTo0to1 (value));
}

/** The live value that the worker and the display read. */
inline std::atomic<float>& liveValue (OrvaneAudioProcessor& p, const ParameterInfo& parameter)
{
    return *p.apvts.getRawParameterValue (parameter.id);
}

/** Every parameter's live value, in the table's order. */
inline std::vector<float> allValues (OrvaneAudioProcessor& p)
{
    std::vector<float> values;
    for (const auto* parameter : Parameters::all)
        values.push_back (liveValue (p, *parameter).load());
    return values;
}

/** The state the processor saves, as a host would store it. */
inline juce::MemoryBlock savedState (OrvaneAudioProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

inline std::unique_ptr<OrvaneAudioProcessorEditor> makeEditor (OrvaneAudioProcessor& p)
{
    return std::unique_ptr<OrvaneAudioProcessorEditor> (static_cast<OrvaneAudioProcessorEditor*> (p.createEditorIfNeeded()));
}

/** A processor with its editor open, as in the app. */
struct ProcessorWithEditor
{
    OrvaneAudioProcessor processor;
    std::unique_ptr<OrvaneAudioProcessorEditor> editor = makeEditor (processor);
    OrvaneAudioProcessorEditor& e = *editor;
};

/** Plays `count` mono samples into both input channels as one block; returns the block as the
    processor left it (its output). */
inline juce::AudioBuffer<float> play (OrvaneAudioProcessor& p, const float* samples, int count)
{
    juce::AudioBuffer<float> block (2, count);
    for (int c = 0; c < 2; ++c)
        block.copyFrom (c, 0, samples, count);
    juce::MidiBuffer midi;
    p.processBlock (block, midi);
    return block;
}

/** A sine on both channels that carries on from one block to the next. */
struct ContinuousTone
{
    double frequency, sampleRate, amplitude;
    double phase = 0.0;

    void fill (juce::AudioBuffer<float>& buffer)
    {
        for (int n = 0; n < buffer.getNumSamples(); ++n, phase += TestSignals::twoPi * frequency / sampleRate)
            for (int c = 0; c < buffer.getNumChannels(); ++c)
                buffer.setSample (c, n, static_cast<float> (amplitude * std::sin (phase)));
    }
};
