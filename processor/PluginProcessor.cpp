#include "PluginProcessor.h"

#include "MonoMix.h"
#include "ParameterTable.h"
#include "editor/PluginEditor.h"

#include <algorithm>

OrvaneAudioProcessor::OrvaneAudioProcessor() :
    juce::AudioProcessor (BusesProperties()
                              .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                              .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
    juce::Thread ("OrvaneAnalysis"), apvts (*this, nullptr, "PARAMS", createParameterLayout())
{
    gateParam = apvts.getRawParameterValue (Parameters::gate.id);
    strictParam = apvts.getRawParameterValue (Parameters::strict.id);
}

OrvaneAudioProcessor::~OrvaneAudioProcessor()
{
    // The worker uses the FIFO, the buffers, the detector and the parameter pointers: it must be
    // gone before any of them is destroyed.
    stopThread (stopTimeoutMs);
}

const juce::String OrvaneAudioProcessor::getName() const { return JucePlugin_Name; }

void OrvaneAudioProcessor::prepareToPlay (double sampleRate, int)
{
    stopThread (stopTimeoutMs);

    // The worker is stopped, so nothing else touches the detector or the FIFO indices here.
    detector.prepare (sampleRate);
    loopGuard.prepare (sampleRate);
    analysisFifo.reset();
    voiced.store (false);

    startThread();
}

void OrvaneAudioProcessor::releaseResources() { stopThread (stopTimeoutMs); }

void OrvaneAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    const int numSamples = buffer.getNumSamples();
    const int numInputs = getTotalNumInputChannels();
    const int numMixed = std::min ({ numInputs, 2, buffer.getNumChannels() });

    int start1 = 0, size1 = 0, start2 = 0, size2 = 0;
    analysisFifo.prepareToWrite (numSamples, start1, size1, start2, size2);

    auto queue = [&] (int destStart, int count, int sourceStart)
    {
        // An empty stretch may start at the end of the block, where no read pointer is valid.
        if (count == 0)
            return;

        mixToMono (numMixed > 0 ? buffer.getReadPointer (0, sourceStart) : nullptr,
                   numMixed > 1 ? buffer.getReadPointer (1, sourceStart) : nullptr, fifoBuffer.data() + destStart, count);
    };

    queue (start1, size1, 0);
    queue (start2, size2, size1);
    analysisFifo.finishedWrite (size1 + size2);

    audioSamples.fetch_add (static_cast<std::uint32_t> (numSamples));

    // After the commit, so that a woken worker always finds the new samples.
    notify();

    for (int channel = numInputs; channel < std::min (getTotalNumOutputChannels(), buffer.getNumChannels()); ++channel)
        buffer.clear (channel, 0, numSamples);

    loopGuard.process (buffer, numInputs);
}

void OrvaneAudioProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) { processBlock (buffer, midi); }

void OrvaneAudioProcessor::run()
{
    while (! threadShouldExit())
    {
        if (! analyseNextHop())
            wait (idleWaitMs);
    }
}

bool OrvaneAudioProcessor::analyseNextHop() noexcept
{
    if (analysisFifo.getNumReady() < hopLength)
        return false;

    int start1 = 0, size1 = 0, start2 = 0, size2 = 0;
    analysisFifo.prepareToRead (hopLength, start1, size1, start2, size2);

    std::copy_n (fifoBuffer.data() + start1, size1, hopBuffer.data());
    std::copy_n (fifoBuffer.data() + start2, size2, hopBuffer.data() + size1);

    const auto result = detector.process (hopBuffer.data(), gateParam->load(), strictParam->load());

    // Order matters to a reader that loads `voiced` first: a frequency read after a true `voiced`
    // is never older than the hop that set it.
    levelDb.store (result.levelDb);
    if (result.voiced)
        frequencyHz.store (result.frequencyHz);
    voiced.store (result.voiced);

    // The slots are released only after publishing, so the queue never looks drained early.
    analysisFifo.finishedRead (size1 + size2);
    return true;
}

double OrvaneAudioProcessor::getTailLengthSeconds() const { return 0.0; }
bool OrvaneAudioProcessor::acceptsMidi() const { return false; }
bool OrvaneAudioProcessor::producesMidi() const { return false; }

juce::AudioProcessorEditor* OrvaneAudioProcessor::createEditor() { return new OrvaneAudioProcessorEditor (*this); }

bool OrvaneAudioProcessor::hasEditor() const { return true; }

int OrvaneAudioProcessor::getNumPrograms() { return 1; }
int OrvaneAudioProcessor::getCurrentProgram() { return 0; }
void OrvaneAudioProcessor::setCurrentProgram (int) {}
const juce::String OrvaneAudioProcessor::getProgramName (int) { return {}; }
void OrvaneAudioProcessor::changeProgramName (int, const juce::String&) {}

bool OrvaneAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto input = layouts.getMainInputChannelSet();
    const auto output = layouts.getMainOutputChannelSet();

    if (input != output)
        return false;

    return input == juce::AudioChannelSet::mono() || input == juce::AudioChannelSet::stereo();
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter() { return new OrvaneAudioProcessor(); }
