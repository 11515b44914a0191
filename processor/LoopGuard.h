#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>
#include <cstdint>

/** Keeps the pass-through from feeding the processor's own input.

    A desktop may connect the input to a monitor of the very output the audio passes to (PipeWire
    does when the last microphone goes): whatever was playing then circulates for ever, and the
    tuner reads it. Only the output's own echo proves such a loop: a delay pedal, a drum machine
    or a strict staccato repeat just as exactly, and none of them answers to the output.

    - The trigger. Each input channel's level is kept per 5 ms chunk, and as the mean of the last
      40 ms (at least one period of the lowest string, so that a steady note holds it level).
      When the levels repeat at some delay from 20 ms to 1 s, and repeat their features too
      (a chunk far below its 40 ms mean, a 40 ms level rising or falling fast), the guard probes.
      A steady, vibrato, decaying or low note has no such features and never sets it off.
    - The probe mutes the output in stretches of pseudo-random length, muted and passed in turn,
      for 0.2 s; if the delay is shorter, for two of its rounds, the second muting what the first
      passed and passing what it muted. Each chunk is then judged by its own echo one delay
      later: in a loop, what comes back of a muted chunk is far quieter than the chunk was, and
      what comes back of a passed one about as loud. Chunks are judged against themselves, so
      other sound on the same monitor cannot hide the pattern. A loop of up to 100 ms is instead
      emptied by one muted stretch a little longer than it: the input then drops exactly one
      delay after the stretch began, and stays down.
    - After a probe that found no loop, no probe of that channel (of both, while they carry the
      same sound, as from a mono source) comes for 20 s, then 40 s and 80 s after more of them: a
      rhythm or a delay pedal costs one probe in 20 s.
    - While muted, every 2 s the guard passes a pattern of short stretches again and compares
      the echo of those passed with that of those held: a loop still there makes them louder,
      even beside another program's sound. When they are not, the output passes again, and no
      probe comes for 5 s.

    - Where the sound server says it (the standalone app asks the desktop's server which source
      its input reads), a loop is muted at once, whatever was played before and with no probe,
      until the server says the input reads something else; the probes then start afresh.

    Runs on the audio thread: fixed storage, no allocation, no lock. Counters are 64-bit. */
class LoopGuard
{
public:
    static constexpr double chunkSeconds = 0.005;
    static constexpr int levelChunks = 8;     // 40 ms: the mean level's span
    static constexpr int historyChunks = 512; // 2.56 s: a probe and two of the longest delays
    static constexpr int minLag = 4;          // 20 ms
    static constexpr int maxLag = 200;        // 1 s
    static constexpr int maxChannels = 2;     // input channels measured, each on its own

    void setEnabled (bool shouldGuard) noexcept { enabled.store (shouldGuard); }

    /** What the sound server says: whether the input reads the monitor of the output it plays to.
        Any thread; the audio thread follows it within a chunk. */
    void setServerSaysLoop (bool loop) noexcept { serverSaysLoop.store (loop); }

    /** Forgets everything: a new device or rate. Message thread, audio stopped. */
    void prepare (double sampleRate) noexcept;

    /** Measures the first `numInputs` channels (at most two) as they arrive and applies the
        output gain to all of the buffer's channels, in place. Audio thread. */
    void process (juce::AudioBuffer<float>& buffer, int numInputs) noexcept;

    /** Whether the output is muted because the input was found hearing it. Any thread. */
    bool hearsItself() const noexcept { return muted.load(); }

private:
    enum class State
    {
        passing,
        probing, // the output muted and passed in stretches
        judging, // passing, until the probe's echo is in
        muted,
        rechecking, // muted, but passing in stretches
        rejudging,  // muted, until the recheck's echo is in
        toldLoop    // muted on the sound server's word
    };

    enum class Output : std::uint8_t
    {
        passed, // at full gain throughout
        muted,  // silent throughout
        mixed
    };

    void reset() noexcept;
    void endChunk() noexcept;
    void startPattern (State patternState, bool firstMuted) noexcept;
    int nextStretch (int shortest, int longest) noexcept;
    void advancePattern() noexcept;
    bool stretchMuted() const noexcept;

    int findRepeat (int& channel) const noexcept;
    bool repeatsAt (int channel, int lag) const noexcept;
    bool steady (int channel, std::int64_t chunk) const noexcept;
    int probeFoundLoop() const noexcept; // the delay it came back at, or 0
    bool probeFoundLoopAt (int channel, int lag) const noexcept;
    bool recheckFoundLoop() const noexcept;
    bool channelsAlike() const noexcept; // the same sound on both, over the trigger's span

    static std::size_t slot (std::int64_t chunk) noexcept { return static_cast<std::size_t> (chunk & (historyChunks - 1)); }
    float energy (int channel, std::int64_t chunk) const noexcept { return energies[static_cast<size_t> (channel)][slot (chunk)]; }
    float fineDb (int channel, std::int64_t chunk) const noexcept { return fine[static_cast<size_t> (channel)][slot (chunk)]; }
    float meanDb (int channel, std::int64_t chunk) const noexcept { return means[static_cast<size_t> (channel)][slot (chunk)]; }
    Output outputOf (std::int64_t chunk) const noexcept { return outputs[slot (chunk)]; }
    bool inside (std::int64_t chunk) const noexcept; // of a stretch, away from its edges
    std::int64_t oldestKept() const noexcept { return std::max<std::int64_t> (0, chunksSeen - historyChunks); }

    std::atomic<bool> enabled { false };
    std::atomic<bool> muted { false };
    std::atomic<bool> serverSaysLoop { false };

    int chunkSize = 240;
    int inChunk = 0;
    std::array<double, maxChannels> chunkEnergy {};
    int channelsMeasured = 0;
    float rampStep = 0.01f;

    // Chunk n (counted from `prepare`) is at slot (n); `chunksSeen` is the next one.
    using Levels = std::array<std::array<float, historyChunks>, maxChannels>;
    Levels energies {};                                                        // mean square of each chunk of input
    Levels fine {};                                                            // the same in dB
    Levels means {};                                                           // dB of the mean square over the chunk and the 7 before it
    std::array<std::array<std::uint8_t, historyChunks>, maxChannels> marks {}; // gaps, starts and stops
    std::array<Output, historyChunks> outputs {};
    std::array<std::uint8_t, historyChunks> stretches {}; // a probe's stretch number, 0 outside
    std::int64_t chunksSeen = 0;
    bool chunkMuted = true, chunkPassed = true; // so far in the chunk being measured

    State state = State::passing;
    std::int64_t patternStart = 0, patternEnd = 0;       // chunks of the last probe or recheck
    std::int64_t nextLook = 0;                           // chunk of the next trigger test, or recheck when muted
    std::array<std::int64_t, maxChannels> probeAfter {}; // chunk: no probe of the channel before it
    bool draining = false;                               // the probe is one muted stretch, longer than the delay
    int foundLag = 0, foundChannel = 0;                  // what the trigger found, then the loop's delay
    std::array<float, maxChannels> loudestDb {};         // each channel's loudest 40 ms before the probe
    int stretchNumber = 0, stretchLeft = 0;
    bool firstStretchMuted = true;
    std::uint32_t patternSeed = 0x9e3779b9u;

    std::array<int, maxChannels> failedProbes {}; // since the channel's last loop

    float targetGain = 1.0f;
    float gain = 1.0f; // applied now, moving towards `targetGain` by a ramp
};
