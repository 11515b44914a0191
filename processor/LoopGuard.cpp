#include "LoopGuard.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr float floorDb = -90.0f;    // levels below this are all the same silence
constexpr float sameWithinDb = 2.0f; // a chunk and its twin one delay earlier
constexpr float echoWithinDb = 4.0f; // a passed chunk and what comes back of it
constexpr float jumpDb = 6.0f;       // from one chunk to the next: a start or a stop
constexpr int minWindow = 40;        // chunks compared at the shortest delays
constexpr int stretchChunks = 6;     // of the probe's pattern, muted or passed: 30 ms
constexpr int loudToJudge = 6;       // loud chunks a probe needs each way, inside its stretches
constexpr int drainedChunks = 8;     // of digital silence after a probe: the loop emptied
constexpr double rampSeconds = 0.002;
} // namespace

void LoopGuard::prepare (double sampleRate) noexcept
{
    chunkSize = std::max (1, static_cast<int> (std::lround (sampleRate * chunkSeconds)));
    rampStep = static_cast<float> (1.0 / std::max (1.0, sampleRate * rampSeconds));
    reset();
}

void LoopGuard::reset() noexcept
{
    inChunk = 0;
    chunkEnergy = 0.0;
    chunkMuted = chunkPassed = true;
    levels.fill (floorDb);
    outputs.fill (Output::passed);
    chunksSeen = 0;
    state = State::passing;
    chunksInState = chunksToNextProbe = loudWhileMuted = probeStart = probeEnd = 0;
    gain = 1.0f;
    muted.store (false);
}

void LoopGuard::process (juce::AudioBuffer<float>& buffer, int numInputs) noexcept
{
    if (! enabled.load())
    {
        if (state != State::passing || gain != 1.0f)
            reset();
        return;
    }

    const int numSamples = buffer.getNumSamples();
    const int numChannels = buffer.getNumChannels();
    const int numMixed = std::min ({ numInputs, 2, numChannels });
    const float* left = numMixed > 0 ? buffer.getReadPointer (0) : nullptr;
    const float* right = numMixed > 1 ? buffer.getReadPointer (1) : nullptr;

    for (int i = 0; i < numSamples; ++i)
    {
        // Measured as it arrives, before the gain.
        const float mono = right != nullptr ? 0.5f * (left[i] + right[i]) : left != nullptr ? left[i] : 0.0f;
        chunkEnergy += static_cast<double> (mono) * mono;

        const bool mutedNow = state == State::muted || (state == State::probing && (chunksInState / stretchChunks) % 2 == 0);
        const float target = mutedNow ? 0.0f : 1.0f;
        if (gain != target)
            gain = target > gain ? std::min (target, gain + rampStep) : std::max (target, gain - rampStep);
        if (gain != 1.0f)
            for (int channel = 0; channel < numChannels; ++channel)
                buffer.getWritePointer (channel)[i] *= gain;
        chunkMuted = chunkMuted && gain == 0.0f;
        chunkPassed = chunkPassed && gain == 1.0f;

        if (++inChunk == chunkSize)
            endChunk();
    }
}

void LoopGuard::endChunk() noexcept
{
    const auto meanSquare = chunkEnergy / chunkSize;
    const auto slot = static_cast<size_t> (chunksSeen % historyChunks);
    levels[slot] = std::max (floorDb, static_cast<float> (10.0 * std::log10 (meanSquare + 1e-30)));
    outputs[slot] = chunkMuted ? Output::muted : chunkPassed ? Output::passed : Output::mixed;
    ++chunksSeen;
    inChunk = 0;
    chunkEnergy = 0.0;
    chunkMuted = chunkPassed = true;
    ++chunksInState;

    const auto enter = [this] (State s)
    {
        state = s;
        chunksInState = 0;
    };

    switch (state)
    {
        case State::passing:
            if (chunksToNextProbe > 0)
                --chunksToNextProbe;
            else if (chunksSeen % 4 == 0 && repeats())
            {
                probeStart = chunksSeen;
                enter (State::probing);
            }
            break;

        case State::probing:
        {
            // Long enough when enough loud chunks went out each way, or when it has lasted the
            // longest delay looked for.
            int loud[2] = { 0, 0 };
            for (int n = probeStart + 1; n < chunksSeen - 1; ++n)
                if (levelOf (n) >= loudDb && outputOf (n - 1) == outputOf (n) && outputOf (n) == outputOf (n + 1) &&
                    outputOf (n) != Output::mixed)
                    ++loud[outputOf (n) == Output::muted ? 1 : 0];
            if ((loud[0] >= loudToJudge && loud[1] >= loudToJudge) || chunksInState >= maxLag)
            {
                probeEnd = chunksSeen;
                enter (State::judging);
            }
            break;
        }

        case State::judging:
            if (probeCameBack() || drained())
            {
                loudWhileMuted = 0;
                muted.store (true);
                enter (State::muted);
            }
            else if (chunksInState > maxLag)
            {
                chunksToNextProbe = static_cast<int> (probeBackoffSeconds / chunkSeconds);
                enter (State::passing);
            }
            break;

        case State::muted:
            // Sound at the input while nothing goes out: counted over each second, it must fill
            // half of it.
            loudWhileMuted += levelOf (chunksSeen - 1) >= loudDb ? 1 : 0;
            if (chunksInState < static_cast<int> (unmuteAfterSeconds / chunkSeconds))
                break;
            if (loudWhileMuted * 2 >= chunksInState)
            {
                muted.store (false);
                enter (State::passing);
                break;
            }
            loudWhileMuted = 0;
            chunksInState = 0;
            break;
    }
}

float LoopGuard::levelOf (int chunk) const noexcept { return levels[static_cast<size_t> (chunk % historyChunks)]; }

LoopGuard::Output LoopGuard::outputOf (int chunk) const noexcept { return outputs[static_cast<size_t> (chunk % historyChunks)]; }

bool LoopGuard::repeats() const noexcept
{
    const int newest = chunksSeen - 1;
    for (int lag = minLag; lag <= maxLag; ++lag)
    {
        const int window = std::max (minWindow, lag + minWindow / 2);
        if (window + lag + 2 > std::min (chunksSeen, historyChunks))
            return false;

        // Each loud chunk must have a twin one delay earlier, and so must the level's starts and
        // stops, more than once: a steady sound repeats at every delay, and a loop of one could
        // not be told from a held note; nor could a note's start, which has no twin.
        const auto jumpAt = [this] (int n) { return std::abs (levelOf (n) - levelOf (n - 1)) > jumpDb; };
        int loud = 0, twinned = 0, jumps = 0;
        for (int n = newest - window + 1; n <= newest; ++n)
        {
            const auto level = levelOf (n);
            if (level >= loudDb)
            {
                ++loud;
                twinned += std::abs (level - levelOf (n - lag)) <= sameWithinDb ? 1 : 0;
            }
            jumps += jumpAt (n) && (jumpAt (n - lag) || jumpAt (n - lag - 1) || jumpAt (n - lag + 1)) ? 1 : 0;
        }
        if (loud * 5 >= window && twinned * 20 >= loud * 17 && jumps >= 2)
        {
            return true;
        }
    }
    return false;
}

bool LoopGuard::drained() const noexcept
{
    // A loop shorter than the probe's muted stretches is emptied by them: from then on the input
    // is digital silence, which no microphone gives.
    if (chunksSeen - probeStart < drainedChunks + minLag)
        return false;
    for (int n = chunksSeen - drainedChunks; n < chunksSeen; ++n)
        if (levelOf (n) > floorDb)
            return false;
    for (int n = probeStart; n < probeEnd; ++n)
        if (levelOf (n) >= loudDb)
            return true;
    return false;
}

bool LoopGuard::probeCameBack() const noexcept
{
    // At some delay, the probe's loud chunks come back much quieter where they were muted and
    // about as loud where they passed. Only chunks inside a stretch count: a stretch's edges blur
    // with a delay that is not a whole number of chunks.
    for (int lag = minLag; lag <= std::min (maxLag, chunksSeen - probeEnd); ++lag)
    {
        int judged[2] = { 0, 0 }, matched[2] = { 0, 0 };
        for (int n = probeStart + 1; n < probeEnd - 1; ++n)
        {
            const auto out = outputOf (n);
            const auto level = levelOf (n);
            if (out == Output::mixed || outputOf (n - 1) != out || outputOf (n + 1) != out || level < loudDb)
                continue;

            const auto echo = levelOf (n + lag);
            const int way = out == Output::muted ? 1 : 0;
            ++judged[way];
            matched[way] += (way == 1 ? echo <= level - quietBelowDb : std::abs (echo - level) <= echoWithinDb) ? 1 : 0;
        }
        if (judged[0] >= loudToJudge / 2 && judged[1] >= loudToJudge / 2 && matched[0] * 5 >= judged[0] * 4 &&
            matched[1] * 5 >= judged[1] * 4)
            return true;
    }
    return false;
}
