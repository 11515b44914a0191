/*
 * Turns a reader's mono samples into one pitch result per hop, then groups those hops into held
 * notes. run reads blocks of 256 hops, feeds each whole hop to a single detector in file order and
 * appends the outcome to the result. segments is a separate pass over hops in time order, and
 * takes the sample rate because it needs the hop length to place a note's start.
 */
#include "Analysis.h"

#include "Console.h"

#include <algorithm>
#include <cmath>

namespace Analysis
{
// Hops are appended without clearing the old ones, so pass a fresh Result for each file.
std::string run (MonoFileReader& reader, const Settings& settings, Result& result, const std::function<void (int)>& progress)
{
    result.sampleRate = reader.sampleRate;
    YinPitchDetector detector;
    detector.prepare (result.sampleRate);
    if (! std::isfinite (result.sampleRate) || detector.getMinLag() > detector.getMaxLag())
        return "has a sample rate of " + std::to_string (result.sampleRate) + " Hz, which the detector cannot use";

    const auto total = reader.lengthInFrames;
    result.duration = static_cast<double> (total) / result.sampleRate;
    constexpr int hopSize = YinPitchDetector::hopSize;
    constexpr int hopsPerRead = 256;
    std::vector<float> mono (static_cast<size_t> (hopSize * hopsPerRead));

    for (juce::int64 start = 0; start < total; start += static_cast<juce::int64> (mono.size()))
    {
        const auto count = static_cast<int> (std::min<juce::int64> (static_cast<juce::int64> (mono.size()), total - start));
        std::string error;
        {
            const Console::QuietStderr quiet;
            error = reader.read (mono.data(), count);
        }
        if (! error.empty())
            return error;

        // A tail shorter than a hop has been read, so a read error in it still shows, but it gets
        // no result: 1000 frames give one hop of 512.
        for (int h = 0; h < count / hopSize; ++h)
        {
            Hop hop;
            hop.result =
                detector.process (mono.data() + h * hopSize, static_cast<float> (settings.gate), static_cast<float> (settings.strictness));
            hop.time = static_cast<double> (start + (h + 1) * hopSize) / result.sampleRate;
            if (hop.result.voiced)
                hop.note = noteInfoFor (hop.result.frequencyHz, settings.a4);
            result.hops.push_back (hop);
        }

        if (progress)
            progress (static_cast<int> (100 * (start + count) / total));
    }
    return {};
}

namespace
{
double quantile (std::vector<double> v, double q)
{
    std::sort (v.begin(), v.end());
    const double position = q * static_cast<double> (v.size() - 1);
    const auto below = static_cast<size_t> (position);
    const auto above = std::min (below + 1, v.size() - 1);
    return v[below] + (position - static_cast<double> (below)) * (v[above] - v[below]);
}
} // namespace

std::vector<Segment> segments (const std::vector<Hop>& hops, double sampleRate)
{
    const double hopSeconds = YinPitchDetector::hopSize / sampleRate;
    std::vector<Segment> out;

    size_t i = 0;
    while (i < hops.size())
    {
        if (! hops[i].result.voiced)
        {
            ++i;
            continue;
        }

        const auto name = hops[i].note.name;
        std::vector<double> cents, hz;
        size_t last = i, j = i;
        for (; j < hops.size(); ++j)
        {
            if (hops[j].result.voiced)
            {
                if (hops[j].note.name != name)
                    break;
                cents.push_back (hops[j].note.cents);
                hz.push_back (hops[j].result.frequencyHz);
                last = j;
            }
            else if (hops[j].time - hops[last].time >= 0.1)
            {
                // At 48 kHz a hop lasts 10.7 ms, so nine unvoiced hops (96 ms) are bridged and the
                // tenth ends the run.
                break;
            }
        }

        // A hop's time is its end, so the note began one hop earlier.
        const double start = hops[i].time - hopSeconds;
        const double end = hops[last].time;
        if (end - start >= 0.05)
            out.push_back ({ start, end, name.toStdString(), quantile (cents, 0.5), quantile (cents, 0.75) - quantile (cents, 0.25),
                             quantile (hz, 0.5) });

        // Unvoiced hops after the run are skipped by the next passes. last is never below i, so
        // the scan always advances.
        i = last + 1;
    }
    return out;
}
} // namespace Analysis
