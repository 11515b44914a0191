#pragma once

#include "LoopGuard.h"
#include "YinPitchDetector.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstdint>
#include <vector>

/** The tuner's audio processor. The audio passes through unchanged; a mono mix of the input is
    queued for the analysis worker, which is this object's own thread and publishes each detection
    through the three atomics below.

    Threads: the audio thread writes the FIFO (processBlock), the worker reads it and runs the
    detector (run), the message thread builds, saves, loads and shows. */
class OrvaneAudioProcessor : public juce::AudioProcessor, public juce::Thread
{
public:
    static constexpr int fifoCapacity = 16384; // slots; one always stays empty
    static constexpr int hopLength = YinPitchDetector::hopSize;
    static constexpr int idleWaitMs = 5; // longest wait before the stop request is tested again
    static constexpr int stopTimeoutMs = 1000;

    OrvaneAudioProcessor();
    ~OrvaneAudioProcessor() override;

    const juce::String getName() const override;

    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;

    /** A bypassed tuner keeps tuning: the audio passes through unchanged either way, so bypass
        changes nothing a player hears, and the display still follows the strings. */
    void processBlockBypassed (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlockBypassed;

    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    juce::AudioProcessorValueTreeState apvts;

    // Written by the worker (and `voiced` cleared by prepareToPlay while the worker is stopped);
    // read by the display. Each is loaded and stored on its own, sequentially consistent.
    std::atomic<bool> voiced { false };
    std::atomic<float> frequencyHz { 0.0f }; // Hz of the last voiced hop, kept while unvoiced
    std::atomic<float> levelDb { -120.0f };  // dBFS of the last analysed hop

    // Counts the samples that reached the processor (wrapping, as the difference of two counts
    // does not). The three values above keep their last hop when audio stops arriving (a device
    // dies, a host stops calling or releases the processor); only this count tells the display
    // and the device watch whether they are still current. Samples, not blocks: a pace in blocks
    // means nothing once a device changes its block size while it runs, as JACK's does, and a
    // block of none is no audio.
    std::atomic<std::uint32_t> audioSamples { 0 };

    /** Whether the pass-through guards against the input hearing the output (off in a host,
        which routes the audio itself; the standalone app turns it on). */
    void guardAgainstHearingItself (bool shouldGuard) noexcept { loopGuard.setEnabled (shouldGuard); }
    /** What the sound server says (the standalone app asks it): whether the input reads the
        monitor of the output the audio passes to. Any thread. */
    void serverSaysInputHearsOutput (bool loop) noexcept { loopGuard.setServerSaysLoop (loop); }
    /** Whether the output is muted because the input was found hearing it. */
    bool hearsItself() const noexcept { return loopGuard.hearsItself(); }

private:
    friend struct ProcessorProbe; // tests inspect the queue and drive the worker's pass

    void run() override;

    /** One pass of the worker: analyses and publishes one hop if a whole hop is queued.
        Returns false when there was not enough to analyse. */
    bool analyseNextHop() noexcept;

    YinPitchDetector detector;
    LoopGuard loopGuard;
    juce::AbstractFifo analysisFifo { fifoCapacity };
    std::vector<float> fifoBuffer = std::vector<float> (static_cast<size_t> (fifoCapacity), 0.0f);
    std::vector<float> hopBuffer = std::vector<float> (static_cast<size_t> (hopLength), 0.0f);
    std::atomic<float>* gateParam = nullptr;
    std::atomic<float>* strictParam = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OrvaneAudioProcessor)
};

/** When audio last reached a processor, as one reader of its count (`audioSamples`) sees it from
    one look to the next: the display keeps one, and the standalone app's device watch another. */
struct AudioArrival
{
    std::uint32_t count = 0; // the count at the last look
    double lastMs = -1e9;    // when it was last seen to change, in ms

    /** Looks at the count at the time `nowMs`; returns how long ago audio last arrived, in ms. */
    double look (std::uint32_t now, double nowMs) noexcept
    {
        if (now != count)
        {
            count = now;
            lastMs = nowMs;
        }
        return nowMs - lastMs;
    }

    /** The same, of the processor's count of blocks. */
    double look (const OrvaneAudioProcessor& p, double nowMs) noexcept { return look (p.audioSamples.load(), nowMs); }
};
