#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>

/** Keeps the pass-through from feeding the processor's own input.

    A desktop may connect the input to a monitor of the very output the audio passes to (PipeWire
    does when the last microphone goes): whatever was playing then circulates for ever at unity
    gain, and the tuner reads it. Such a loop makes the input's level a delayed copy of the
    output's, so its envelope repeats at the loop's delay. When the envelope, measured in 5 ms
    chunks, repeats like that and is not merely steady, the guard probes: for a moment it mutes
    the output in a pattern of short stretches, muted and passed in turn. In a loop the pattern
    comes back one delay later, silent where it was muted and as loud where it passed, and the
    output then stays muted; otherwise it passes again, and the next probe waits a few seconds.
    A loop shorter than the muted stretches is emptied by them, and the input then falls to
    digital silence, which counts as the same proof. While muted, sound at the input for most of
    a second cannot be the output's (there is none), and the output passes again.

    Runs on the audio thread: fixed storage, no allocation, no lock. */
class LoopGuard
{
public:
    static constexpr double chunkSeconds = 0.005;
    static constexpr int historyChunks = 256; // 1.28 s of envelope
    static constexpr int minLag = 4;          // 20 ms: no desktop's loop is shorter
    static constexpr int maxLag = 80;         // 400 ms
    static constexpr double probeBackoffSeconds = 5.0;
    static constexpr double unmuteAfterSeconds = 1.0;
    static constexpr float loudDb = -50.0f;
    static constexpr float quietBelowDb = 30.0f; // what comes back from a muted stretch is this much quieter

    void setEnabled (bool shouldGuard) noexcept { enabled.store (shouldGuard); }

    /** Forgets everything: a new device or rate. Message thread, audio stopped. */
    void prepare (double sampleRate) noexcept;

    /** Measures the first `numInputs` channels' mix (at most two) and applies the output gain to
        the buffer's channels, in place. Audio thread. */
    void process (juce::AudioBuffer<float>& buffer, int numInputs) noexcept;

    /** Whether the output is muted because the input was found hearing it. Any thread. */
    bool hearsItself() const noexcept { return muted.load(); }

private:
    enum class State
    {
        passing,
        probing, // the output muted and passed in turn, until enough loud chunks went out each way
        judging, // waiting for the pattern to come back
        muted
    };

    void reset() noexcept;
    enum class Output : unsigned char
    {
        passed, // at full gain throughout
        muted,  // silent throughout
        mixed
    };

    void endChunk() noexcept;
    float levelOf (int chunk) const noexcept;
    Output outputOf (int chunk) const noexcept;
    bool repeats() const noexcept;
    bool probeCameBack() const noexcept;
    bool drained() const noexcept;

    std::atomic<bool> enabled { false };
    std::atomic<bool> muted { false };

    int chunkSize = 240;
    int inChunk = 0;
    double chunkEnergy = 0.0;
    float rampStep = 0.01f;

    // Chunk n (counted from the start) is at n % historyChunks; `chunksSeen` is the next one.
    std::array<float, historyChunks> levels {}; // dB of each chunk's input
    std::array<Output, historyChunks> outputs {};
    int chunksSeen = 0;
    bool chunkMuted = true, chunkPassed = true; // so far in the chunk being measured

    State state = State::passing;
    int chunksInState = 0;
    int chunksToNextProbe = 0; // back-off after a probe that found no loop
    int loudWhileMuted = 0;
    int probeStart = 0, probeEnd = 0; // the chunks of the last probe

    float gain = 1.0f; // applied now, moving towards the state's target by a ramp
};
