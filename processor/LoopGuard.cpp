#include "LoopGuard.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr float silenceDb = -120.0f; // digital silence; no level is below it

// The trigger.
constexpr int triggerWindow = 48;        // chunks whose levels must repeat: 240 ms
constexpr int triggerEvery = 2;          // chunks between two looks
constexpr float loudDb = -60.0f;         // levels below this are not compared
constexpr float loudShare = 1.0f / 3.0f; // of the window that must be loud
constexpr float sameWithinDb = 3.0f;     // a level and its twin one delay earlier, the round's gain aside
constexpr float roundGainDb = 4.0f;      // the most a loop's round may raise or lower the level
constexpr float matchedShare = 0.9f;     // of the loud chunks that must have a twin
constexpr float dipDb = 12.0f;           // a chunk this far below the 40 ms around it is a gap
constexpr float swingDb = 6.0f;          // the 40 ms level rising or falling this much...
constexpr int swingChunks = 4;           // ...within 20 ms is a start or a stop
constexpr float twinnedShare = 0.8f;     // of the gaps, starts and stops that must have a twin
constexpr int fewestTwins = 2;

// The probe.
constexpr int shortLoopChunks = 20; // 100 ms: a loop this short is emptied by one muted stretch,
constexpr int drainMargin = 3;      // this many chunks longer than the delay
constexpr int shortestStretch = 3, longestStretch = 6;
constexpr int probeChunks = 40;               // then the stretch under way ends it, or the second round
constexpr int secondRound = 31;               // added to a first-round stretch's number
constexpr int besideProbe = 8;                // passed chunks before and after a probe, judged with it
constexpr float steadyWithinDb = 6.0f;        // a judged chunk's level from its neighbours'
constexpr float judgedFloorDb = -70.0f;       // chunks judged are at least this loud,
constexpr float judgedBelowLoudestDb = 25.0f; // and no further below the loudest before the probe
constexpr int enoughEachWay = 6;              // judged chunks, muted and passed, from two stretches each
constexpr float agreeingShare = 0.85f;        // of them whose echo must be a loop's
constexpr float quietEchoDb = 15.0f;          // a muted chunk's echo is at least this far below it
constexpr float loudEchoDb = 8.0f;            // a passed chunk's echo is at most this far below it
constexpr float drainedBelowDb = 10.0f;       // an emptied loop's input, below the loudest before
constexpr int stayDownChunks = 20;            // 100 ms: longer than any rest of what repeats this fast

// Probes held back.
constexpr double backoffSeconds = 20.0; // after a failed probe; doubled after each further one
constexpr int mostDoublings = 2;
constexpr double unmuteBackoffSeconds = 5.0;

// While muted.
constexpr double recheckEverySeconds = 2.0;
constexpr int recheckChunks = 60;
constexpr int shortestRecheckStretch = 4, longestRecheckStretch = 8;
constexpr int enoughToRecheck = 10;
constexpr float stillLoopShare = 0.3f; // of a passed chunk's energy that its echo adds, in a loop

constexpr double rampSeconds = 0.002;

enum Mark : std::uint8_t
{
    gap = 1,
    start = 2,
    stop = 4
};

float toDb (double meanSquare) { return std::max (silenceDb, static_cast<float> (10.0 * std::log10 (meanSquare + 1e-30))); }
float ratioOfDb (float db) { return std::pow (10.0f, db / 10.0f); }
int bitsIn (std::uint64_t bits)
{
    int n = 0;
    for (; bits != 0; bits &= bits - 1)
        ++n;
    return n;
}

std::int64_t chunksIn (double seconds) { return static_cast<std::int64_t> (std::lround (seconds / LoopGuard::chunkSeconds)); }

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
    chunkEnergy.fill (0.0);
    chunkMuted = chunkPassed = true;
    for (size_t c = 0; c < maxChannels; ++c)
    {
        energies[c].fill (0.0f);
        fine[c].fill (silenceDb);
        means[c].fill (silenceDb);
        marks[c].fill (0);
    }
    outputs.fill (Output::passed);
    stretches.fill (0);
    chunksSeen = 0;
    state = State::passing;
    patternStart = patternEnd = nextLook = 0;
    probeAfter.fill (0);
    draining = false;
    foundLag = foundChannel = 0;
    loudestDb.fill (silenceDb);
    stretchNumber = stretchLeft = 0;
    failedProbes.fill (0);
    targetGain = gain = 1.0f;
    muted.store (false);
}

void LoopGuard::process (juce::AudioBuffer<float>& buffer, int numInputs) noexcept
{
    if (! enabled.load())
    {
        if (chunksSeen != 0 || inChunk != 0)
            reset();
        return;
    }

    const int numSamples = buffer.getNumSamples();
    const int numChannels = buffer.getNumChannels();
    channelsMeasured = std::max (0, std::min ({ numInputs, maxChannels, numChannels }));
    std::array<const float*, maxChannels> inputs {};
    for (int c = 0; c < channelsMeasured; ++c)
        inputs[static_cast<size_t> (c)] = buffer.getReadPointer (c);

    for (int i = 0; i < numSamples; ++i)
    {
        // Measured as it arrives, before the gain.
        for (size_t c = 0; c < static_cast<size_t> (channelsMeasured); ++c)
            chunkEnergy[c] += static_cast<double> (inputs[c][i]) * inputs[c][i];

        if (gain != targetGain)
            gain = targetGain > gain ? std::min (targetGain, gain + rampStep) : std::max (targetGain, gain - rampStep);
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
    const auto at = slot (chunksSeen);
    for (size_t c = 0; c < maxChannels; ++c)
    {
        const double meanSquare = c < static_cast<size_t> (channelsMeasured) ? chunkEnergy[c] / chunkSize : 0.0;
        chunkEnergy[c] = 0.0;
        energies[c][at] = static_cast<float> (meanSquare);
        fine[c][at] = toDb (meanSquare);
        double sum = 0.0;
        for (std::int64_t n = std::max<std::int64_t> (0, chunksSeen - levelChunks + 1); n <= chunksSeen; ++n)
            sum += energies[c][slot (n)];
        means[c][at] = toDb (sum / levelChunks);

        // A start or a stop ends at this chunk; a gap is judged against the 40 ms that centre
        // on it, which are in once this chunk is.
        const auto swing = chunksSeen >= swingChunks ? means[c][at] - means[c][slot (chunksSeen - swingChunks)] : 0.0f;
        marks[c][at] = swing >= swingDb ? start : swing <= -swingDb ? stop : 0;
        const auto centre = chunksSeen - levelChunks / 2;
        if (centre >= 0 && means[c][at] >= loudDb && fine[c][slot (centre)] <= means[c][at] - dipDb)
            marks[c][slot (centre)] |= gap;
    }
    outputs[at] = chunkMuted ? Output::muted : chunkPassed ? Output::passed : Output::mixed;
    stretches[at] = state == State::probing || state == State::rechecking ? static_cast<std::uint8_t> (stretchNumber) : 0;
    ++chunksSeen;
    inChunk = 0;
    chunkMuted = chunkPassed = true;

    // The server's word outranks the probes, in whatever state they are.
    if (const bool told = serverSaysLoop.load(); told != (state == State::toldLoop))
    {
        state = told ? State::toldLoop : State::passing;
        targetGain = told ? 0.0f : 1.0f;
        muted.store (told);
        nextLook = chunksSeen + triggerEvery;
        return;
    }

    switch (state)
    {
        case State::toldLoop:
            break;

        case State::passing:
        {
            if (chunksSeen < nextLook)
                break;
            nextLook = chunksSeen + triggerEvery;
            int channel = 0;
            const int lag = findRepeat (channel);
            if (lag == 0)
                break;
            foundLag = lag;
            foundChannel = channel;
            for (int c = 0; c < maxChannels; ++c)
            {
                auto& loudest = loudestDb[static_cast<size_t> (c)];
                loudest = silenceDb;
                for (auto n = std::max (oldestKept(), chunksSeen - triggerWindow); n < chunksSeen; ++n)
                    loudest = std::max (loudest, meanDb (c, n));
            }
            startPattern (State::probing, true);
            break;
        }

        case State::probing:
        case State::judging:
            if (state == State::probing)
                advancePattern();
            if (const int lag = probeFoundLoop(); lag != 0)
            {
                foundLag = lag;
                failedProbes[static_cast<size_t> (foundChannel)] = 0;
                muted.store (true);
                state = State::muted;
                targetGain = 0.0f;
                nextLook = chunksSeen + chunksIn (recheckEverySeconds);
            }
            else if (state == State::judging &&
                     chunksSeen > std::max (patternEnd + besideProbe, patternStart + stayDownChunks) + foundLag + 3)
            {
                // Each channel waits on its own: a live microphone's rhythm on one does not hold
                // back a loop on the other. But one sound on both (a mono source, as a desktop
                // hands it to a stereo stream) is one repetition, and waits once.
                auto& failed = failedProbes[static_cast<size_t> (foundChannel)];
                const auto until = chunksSeen + chunksIn (backoffSeconds * (1 << std::min (failed, mostDoublings)));
                for (int c = 0; c < channelsMeasured; ++c)
                    if (c == foundChannel || channelsAlike())
                        probeAfter[static_cast<size_t> (c)] = std::max (probeAfter[static_cast<size_t> (c)], until);
                ++failed;
                state = State::passing;
                nextLook = chunksSeen + triggerEvery;
            }
            break;

        case State::muted:
            if (chunksSeen >= nextLook)
                startPattern (State::rechecking, false);
            break;

        case State::rechecking:
            advancePattern();
            break;

        case State::rejudging:
            if (chunksSeen <= patternEnd + foundLag + 3)
                break;
            if (recheckFoundLoop())
            {
                state = State::muted;
                nextLook = chunksSeen + chunksIn (recheckEverySeconds);
                break;
            }
            probeAfter.fill (chunksSeen + chunksIn (unmuteBackoffSeconds));
            muted.store (false);
            state = State::passing;
            targetGain = 1.0f;
            nextLook = chunksSeen + triggerEvery;
            break;
    }
}

void LoopGuard::startPattern (State patternState, bool firstMuted) noexcept
{
    state = patternState;
    patternStart = chunksSeen;
    firstStretchMuted = firstMuted;
    stretchNumber = 1;
    draining = patternState == State::probing && foundLag <= shortLoopChunks;
    if (draining)
        stretchLeft = foundLag + drainMargin;
    else if (patternState == State::probing)
        stretchLeft = std::min (foundLag, nextStretch (shortestStretch, longestStretch));
    else
        stretchLeft = nextStretch (shortestRecheckStretch, longestRecheckStretch);
    targetGain = stretchMuted() ? 0.0f : 1.0f;
}

int LoopGuard::nextStretch (int shortest, int longest) noexcept
{
    // xorshift32: a pattern no rhythm keeps step with.
    patternSeed ^= patternSeed << 13;
    patternSeed ^= patternSeed >> 17;
    patternSeed ^= patternSeed << 5;
    return shortest + static_cast<int> (patternSeed % static_cast<std::uint32_t> (longest - shortest + 1));
}

bool LoopGuard::stretchMuted() const noexcept { return ((stretchNumber - 1) % 2 == 0) == firstStretchMuted; }

void LoopGuard::advancePattern() noexcept
{
    if (--stretchLeft > 0)
        return;

    // A probe's first round is stretches of pseudo-random length. A loop shorter than the probe
    // brings back silence where the first round muted, so a second round mutes what the first
    // passed and passes what it muted: it mutes only what is still loud.
    const auto length = chunksSeen - patternStart;
    const bool probe = state == State::probing;
    const bool twoRounds = probe && foundLag < probeChunks;
    if (draining || length >= (! probe ? recheckChunks : twoRounds ? 2 * foundLag : probeChunks))
    {
        patternEnd = chunksSeen;
        state = probe ? State::judging : State::rejudging;
        targetGain = probe ? 1.0f : 0.0f;
        return;
    }
    if (twoRounds && length >= foundLag)
    {
        stretchNumber = stretches[slot (chunksSeen - foundLag)] + secondRound; // of the other parity
        stretchLeft = 1;
    }
    else
    {
        ++stretchNumber;
        stretchLeft = probe ? nextStretch (shortestStretch, longestStretch) : nextStretch (shortestRecheckStretch, longestRecheckStretch);
        if (twoRounds)
            stretchLeft = std::min (stretchLeft, static_cast<int> (foundLag - length));
    }
    targetGain = stretchMuted() ? 0.0f : 1.0f;
}

bool LoopGuard::inside (std::int64_t chunk) const noexcept
{
    const auto out = outputOf (chunk);
    return out != Output::mixed && chunk + 1 < chunksSeen && chunk > oldestKept() && outputOf (chunk - 1) == out &&
           outputOf (chunk + 1) == out;
}

bool LoopGuard::channelsAlike() const noexcept
{
    // Over the span the trigger looks at, chunk by chunk, within a fraction of a decibel.
    constexpr float alikeWithinDb = 0.5f;
    if (channelsMeasured < 2)
        return false;
    for (auto n = std::max (oldestKept(), chunksSeen - triggerWindow); n < chunksSeen; ++n)
        if (std::abs (fineDb (0, n) - fineDb (1, n)) > alikeWithinDb)
            return false;
    return true;
}

bool LoopGuard::steady (int channel, std::int64_t chunk) const noexcept
{
    // Away from a start or a stop, where a delay that is not a whole number of chunks blurs the echo.
    const auto level = fineDb (channel, chunk);
    return std::abs (level - fineDb (channel, chunk - 1)) <= steadyWithinDb &&
           std::abs (level - fineDb (channel, chunk + 1)) <= steadyWithinDb;
}

int LoopGuard::findRepeat (int& channel) const noexcept
{
    for (int c = 0; c < channelsMeasured; ++c)
    {
        if (chunksSeen < probeAfter[static_cast<size_t> (c)])
            continue;

        // Without gaps, starts or stops to twin, nothing can repeat as a loop does.
        const auto& marked = marks[static_cast<size_t> (c)];
        int features = 0;
        for (auto n = chunksSeen - triggerWindow; n < chunksSeen; ++n)
            features += n >= 0 && marked[slot (n)] != 0 ? 1 : 0;
        if (features < fewestTwins)
            continue;
        for (int lag = minLag; lag <= maxLag; ++lag)
            if (repeatsAt (c, lag))
            {
                channel = c;
                return lag;
            }
    }
    return 0;
}

bool LoopGuard::repeatsAt (int channel, int lag) const noexcept
{
    // The gaps, starts and stops have twins `lag` to `lag + 1` chunks earlier; so has each loud
    // chunk, at the same level give or take the loop's gain for a round. The first test alone
    // would take a rhythm's onsets for a loop, the second alone a steady note.
    const auto newest = chunksSeen - 1;
    const auto first = newest - triggerWindow + 1;
    if (first - lag - 1 - levelChunks < oldestKept())
        return false;

    const auto& marked = marks[static_cast<size_t> (channel)];
    int features = 0, twinned = 0;
    for (auto n = first; n <= newest; ++n)
        if (const auto mark = marked[slot (n)]; mark != 0)
        {
            ++features;
            twinned += (mark & (marked[slot (n - lag)] | marked[slot (n - lag - 1)])) != 0 ? 1 : 0;
        }
    if (twinned < fewestTwins || twinned < twinnedShare * features)
        return false;

    int bothLoud = 0;
    float offset = 0.0f;
    for (auto n = first; n <= newest; ++n)
    {
        const auto a = fineDb (channel, n), b = fineDb (channel, n - lag), c = fineDb (channel, n - lag - 1);
        const auto twin = std::abs (a - b) < std::abs (a - c) ? b : c;
        if (a >= loudDb && twin >= loudDb)
        {
            ++bothLoud;
            offset += a - twin;
        }
    }
    if (bothLoud < loudShare * triggerWindow)
        return false;
    offset /= static_cast<float> (bothLoud);
    if (std::abs (offset) > roundGainDb)
        return false;

    int compared = 0, matched = 0;
    for (auto n = first; n <= newest; ++n)
    {
        const auto a = fineDb (channel, n) - offset, b = fineDb (channel, n - lag), c = fineDb (channel, n - lag - 1);
        if (a >= loudDb || std::max (b, c) >= loudDb)
        {
            ++compared;
            matched += a >= std::min (b, c) - sameWithinDb && a <= std::max (b, c) + sameWithinDb ? 1 : 0;
        }
    }
    return matched >= matchedShare * compared;
}

int LoopGuard::probeFoundLoop() const noexcept
{
    for (int lag = std::max (1, foundLag - 1); lag <= foundLag + 2; ++lag)
        if (probeFoundLoopAt (foundChannel, lag))
            return lag;
    return 0;
}

bool LoopGuard::probeFoundLoopAt (int channel, int lag) const noexcept
{
    // Each chunk is judged by its own echo, one delay later: a muted chunk's is far quieter than
    // the chunk, a passed chunk's about as loud. Only chunks inside a stretch count, and for the
    // pattern only those whose level is steady: a stretch's edges, and a start or a stop, blur
    // with a delay that is not a whole number of chunks.
    struct Counts
    {
        int muted = 0, passed = 0, quiet = 0, loud = 0;
        std::uint64_t mutedStretches = 0, passedStretches = 0;
        bool agree (int fewest) const
        {
            return muted >= fewest && passed >= std::max (2, fewest) && quiet >= agreeingShare * muted && loud >= agreeingShare * passed;
        }
    };
    Counts steadyOnes, all;

    const auto floorDb = std::max (judgedFloorDb, loudestDb[static_cast<size_t> (channel)] - judgedBelowLoudestDb);
    const auto end = state == State::probing ? chunksSeen : patternEnd + besideProbe;
    for (auto n = std::max (patternStart - besideProbe, oldestKept() + 1); n < end && n + lag < chunksSeen; ++n)
    {
        if (! inside (n) || fineDb (channel, n) < floorDb)
            continue;
        const auto sent = energy (channel, n), echo = energy (channel, n + lag);
        const auto stretch = n < patternStart ? 0 : n >= patternEnd && state != State::probing ? 63 : stretches[slot (n)] % 63;
        const bool isMuted = outputOf (n) == Output::muted;
        const bool asInALoop = isMuted ? echo <= sent * ratioOfDb (-quietEchoDb) : echo >= sent * ratioOfDb (-loudEchoDb);
        for (auto* counts : { &all, steady (channel, n) ? &steadyOnes : nullptr })
        {
            if (counts == nullptr)
                continue;
            (isMuted ? counts->muted : counts->passed) += 1;
            (isMuted ? counts->quiet : counts->loud) += asInALoop ? 1 : 0;
            (isMuted ? counts->mutedStretches : counts->passedStretches) |= std::uint64_t { 1 } << stretch;
        }
    }

    if (! draining)
        return steadyOnes.agree (enoughEachWay) && bitsIn (steadyOnes.mutedStretches) >= 2 && bitsIn (steadyOnes.passedStretches) >= 2;

    // A loop no longer than the muted stretch is emptied by it: the input falls one delay after
    // the stretch began, and stays down.
    const auto drop = patternStart + lag + 1;
    if (! (steadyOnes.agree (1) || all.agree (1)) || chunksSeen < drop + stayDownChunks)
        return false;
    const auto downDb = loudestDb[static_cast<size_t> (channel)] - drainedBelowDb;
    for (auto n = drop; n < drop + stayDownChunks; ++n)
        if (fineDb (channel, n) > downDb)
            return false;
    return true;
}

bool LoopGuard::recheckFoundLoop() const noexcept
{
    // In a loop, what comes back of each passed stretch adds to whatever else the input hears;
    // what comes back of a muted one is that alone.
    bool heard = false;
    for (int lag = std::max (1, foundLag - 1); lag <= foundLag + 2; ++lag)
    {
        double mutedEcho = 0.0, passedEcho = 0.0, passed = 0.0;
        int mutedChunks = 0, passedChunks = 0;
        for (auto n = std::max (patternStart, oldestKept() + 1); n < patternEnd && n + lag < chunksSeen; ++n)
        {
            if (! inside (n) || fineDb (foundChannel, n) <= silenceDb)
                continue;
            if (outputOf (n) == Output::muted)
            {
                ++mutedChunks;
                mutedEcho += energy (foundChannel, n + lag);
            }
            else
            {
                ++passedChunks;
                passedEcho += energy (foundChannel, n + lag);
                passed += energy (foundChannel, n);
            }
        }
        if (mutedChunks < enoughToRecheck || passedChunks < enoughToRecheck)
            continue;
        heard = true;
        if (passedEcho / passedChunks - mutedEcho / mutedChunks >= stillLoopShare * passed / passedChunks)
            return true;
    }
    // Nothing to judge by (the input silent): stay muted until there is.
    return ! heard;
}
