// Benchmarks of the detector, the audio callback and the display. Run on purpose:
//   build/bench/orvane_bench [--benchmark_filter=...]
// After the runs it prints each difference kernel's time per voiced hop over the whole lag range
// relative to the plain loop, and the early-stopping search's time per hop on typical signals
// relative to the plain loop over the whole range.

#include "editor/PluginEditor.h"
#include "processor/PluginProcessor.h"
#include "processor/YinPitchDetector.h"
#include "tests/RepaintRecorder.h"
#include "tests/Shell.h"

#include <benchmark/benchmark.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace
{
using Kernel = DifferenceFunction::Kernel;
constexpr int hop = YinPitchDetector::hopSize;

std::vector<float> sine (double hz, double rate, int n, double amplitude = 0.4)
{
    std::vector<float> out (static_cast<size_t> (n));
    for (int i = 0; i < n; ++i)
        out[static_cast<size_t> (i)] = static_cast<float> (amplitude * std::sin (6.283185307179586 * hz * i / rate));
    return out;
}

/** One hop that passes the gate: the whole YIN analysis of a full window of a 110 Hz tone, with
    d' computed over the whole lag range. */
void voicedHop (benchmark::State& state, Kernel kernel, double rate)
{
    YinPitchDetector detector;
    if (! detector.setDifferenceKernel (kernel))
    {
        state.SkipWithError ("kernel not supported on this processor");
        return;
    }
    detector.setStopsEarly (false);
    detector.prepare (rate);
    const auto tone = sine (110.0, rate, 64 * hop);
    size_t at = 0;
    for (int i = 0; i < 8; ++i, at += hop)
        detector.process (tone.data() + at, -65.0f, 0.7f);

    for (auto _ : state)
    {
        benchmark::DoNotOptimize (detector.process (tone.data() + at, -65.0f, 0.7f));
        at = (at + hop) % (tone.size() - hop);
    }
    state.counters["hops/s"] = benchmark::Counter (static_cast<double> (state.iterations()), benchmark::Counter::kIsRate);
}

/** Two seconds of test signal at 48 kHz, played round and round hop by hop. */
std::vector<float> signalFor (const std::string& name)
{
    constexpr double rate = 48000;
    const int n = static_cast<int> (2 * rate) / hop * hop;

    if (name == "A4")
        return sine (440.0, rate, n);
    if (name == "E2")
        return sine (82.41, rate, n);

    std::vector<float> out (static_cast<size_t> (n));
    if (name == "PluckedE2")
    {
        // A plucked low string: eight harmonics, slightly stretched, the higher ones dying faster.
        for (int i = 0; i < n; ++i)
        {
            const double t = i / rate;
            double v = 0.0;
            for (int k = 1; k <= 8; ++k)
            {
                const double hz = 82.41 * k * std::sqrt (1.0 + 1e-4 * k * k);
                v += std::exp (-t * (0.8 + 0.6 * k)) / k * std::sin (6.283185307179586 * hz * t);
            }
            out[static_cast<size_t> (i)] = static_cast<float> (0.35 * v);
        }
        return out;
    }

    juce::Random random (42); // white noise well above the gate
    for (auto& s : out)
        s = 0.6f * (random.nextFloat() - 0.5f);
    return out;
}

/** The detector's time per hop on one of the signals above at 48 kHz: the plain loop over the
    whole lag range (the baseline), or a kernel with the whole-range or the early-stopping search. */
void signalHop (benchmark::State& state, std::string signal, Kernel kernel, bool stopsEarly)
{
    YinPitchDetector detector;
    if (! detector.setDifferenceKernel (kernel))
    {
        state.SkipWithError ("kernel not supported on this processor");
        return;
    }
    detector.setStopsEarly (stopsEarly);
    detector.prepare (48000);
    const auto samples = signalFor (signal);
    size_t at = 0;
    for (int i = 0; i < 8; ++i, at += hop)
        detector.process (samples.data() + at, -65.0f, 0.7f);

    double lags = 0.0;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize (detector.process (samples.data() + at, -65.0f, 0.7f));
        lags += detector.getComputedLags();
        at = (at + hop) % samples.size();
    }
    state.counters["lags/hop"] = lags / static_cast<double> (state.iterations());
}

void gatedHop (benchmark::State& state)
{
    YinPitchDetector detector;
    detector.prepare (48000);
    const std::vector<float> quiet (hop, 1e-6f);
    for (auto _ : state)
        benchmark::DoNotOptimize (detector.process (quiet.data(), -65.0f, 0.7f));
}

void processBlock512 (benchmark::State& state)
{
    OrvaneAudioProcessor processor;
    juce::AudioBuffer<float> buffer (2, 512);
    const auto tone = sine (440.0, 48000, 512);
    buffer.copyFrom (0, 0, tone.data(), 512);
    buffer.copyFrom (1, 0, tone.data(), 512);
    juce::MidiBuffer midi;

    // Nothing drains the queue here, so it is emptied (untimed) before it can fill: every timed
    // block is mixed and queued in full, as when the worker keeps up.
    constexpr int blocksPerQueue = (OrvaneAudioProcessor::fifoCapacity - 1) / 512;
    int queued = blocksPerQueue;
    for (auto _ : state)
    {
        if (queued == blocksPerQueue)
        {
            state.PauseTiming();
            processor.prepareToPlay (48000, 512);
            processor.releaseResources();
            queued = 0;
            state.ResumeTiming();
        }
        processor.processBlock (buffer, midi);
        ++queued;
    }
}

/** The loop guard on one stereo block, as the standalone app runs it, on a held note (every look
    compares all delays and finds nothing), gated eighths (what repeats: looks find it, one probe,
    then the back-off) or noise. A look comes every 10 ms; blocks of 480 samples hold one each. */
void loopGuardBlock (benchmark::State& state, std::string signal, int blockSize)
{
    constexpr double rate = 48000.0;
    const int length = static_cast<int> (rate * 10.0);
    std::vector<float> source (static_cast<size_t> (length));
    juce::Random random (1);
    for (int i = 0; i < length; ++i)
    {
        const double t = i / rate;
        const float held = 0.4f * static_cast<float> (std::sin (6.283185307179586 * 440.0 * t));
        source[static_cast<size_t> (i)] = signal == "HeldNote"  ? held
                                          : signal == "Eighths" ? (std::fmod (t, 0.25) < 0.1 ? held : 0.0f)
                                                                : 0.2f * (random.nextFloat() - 0.5f);
    }

    LoopGuard guard;
    guard.setEnabled (true);
    guard.prepare (rate);
    juce::AudioBuffer<float> buffer (2, blockSize);
    int at = 0;
    for (auto _ : state)
    {
        if (at + blockSize > length)
            at = 0;
        buffer.copyFrom (0, 0, source.data() + at, blockSize);
        buffer.copyFrom (1, 0, source.data() + at, blockSize);
        at += blockSize;
        guard.process (buffer, 2);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
    state.counters["CPU per s of audio"] = benchmark::Counter (static_cast<double> (state.iterations()) * blockSize / rate,
                                                               benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

/** One 60 Hz tick with a held, slightly sharp pitch, then painting what it asked to repaint. */
void displayTick (benchmark::State& state)
{
    OrvaneAudioProcessor processor;
    std::unique_ptr<OrvaneAudioProcessorEditor> editor (static_cast<OrvaneAudioProcessorEditor*> (processor.createEditor()));
    editor->setVisible (true);
    auto* recorder = new RepaintRecorder();
    editor->setCachedComponentImage (recorder);

    processor.levelDb.store (-20.0f);
    processor.frequencyHz.store (441.3f);
    processor.voiced.store (true);

    juce::Image image (juce::Image::ARGB, editor->getWidth(), editor->getHeight(), true, juce::SoftwareImageType());
    double now = juce::Time::getMillisecondCounterHiRes();

    for (auto _ : state)
    {
        recorder->areas.clear();
        now += 16.0;
        editor->refresh (now);

        for (const auto& region : recorder->areas)
        {
            juce::Graphics g (image);
            g.reduceClipRegion (region);
            editor->paintEntireComponent (g, false);
        }
    }
}

/** One 60 Hz tick alone, without painting, while a held note drifts by a cent a second through
    the in-tune window and out again: the display state, the band motion and the spoken reading's
    decisions. */
void displayTickAlone (benchmark::State& state)
{
    OrvaneAudioProcessor processor;
    std::unique_ptr<OrvaneAudioProcessorEditor> editor (static_cast<OrvaneAudioProcessorEditor*> (processor.createEditor()));

    processor.levelDb.store (-20.0f);
    processor.voiced.store (true);

    double now = juce::Time::getMillisecondCounterHiRes();
    double cents = -20.0;

    for (auto _ : state)
    {
        now += 16.0;
        cents = cents < 20.0 ? cents + 0.016 : -20.0;
        processor.frequencyHz.store (static_cast<float> (440.0 * std::exp2 (cents / 1200.0)));
        processor.audioSamples.fetch_add (1);
        editor->refresh (now);
    }
}

/** orvane-analyze over a five-minute recording (a tone gliding through noise), as a whole program. */
void analyzeLongFile (benchmark::State& state)
{
    const double rate = 48000;
    const int seconds = 300;
    const auto file = juce::File::createTempFile (".wav");
    {
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (file.createOutputStream().release(), rate, 1, 24, {}, 0));
        juce::Random random (1);
        std::vector<float> block (48000);
        double phase = 0.0;
        for (int s = 0; s < seconds; ++s)
        {
            for (size_t i = 0; i < block.size(); ++i)
            {
                phase += 6.283185307179586 * (110.0 + s) / rate;
                block[i] = 0.3f * static_cast<float> (std::sin (phase)) + 0.01f * (random.nextFloat() - 0.5f);
            }
            const float* channels[] = { block.data() };
            writer->writeFromFloatArrays (channels, 1, static_cast<int> (block.size()));
        }
    }

    const auto command = Shell::commandLine (ORVANE_ANALYZE_PATH, { file.getFullPathName() }) + " > " + Shell::nullDevice;
    for (auto _ : state)
        if (Shell::run (command) != 0)
            state.SkipWithError ("orvane-analyze failed");

    const double hops = static_cast<double> (seconds) * rate / YinPitchDetector::hopSize;
    state.counters["hops/s"] = benchmark::Counter (hops * static_cast<double> (state.iterations()), benchmark::Counter::kIsRate);
    state.counters["x realtime"] = benchmark::Counter (seconds * static_cast<double> (state.iterations()), benchmark::Counter::kIsRate);
    file.deleteFile();
}

struct Collector : benchmark::ConsoleReporter
{
    std::map<std::string, double> microseconds;

    void ReportRuns (const std::vector<Run>& runs) override
    {
        for (const auto& run : runs)
            if (! run.error_occurred)
                microseconds[run.benchmark_name()] = run.GetAdjustedRealTime(); // every benchmark here reports in us
        ConsoleReporter::ReportRuns (runs);
    }
};
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;

    const auto& kernels = DifferenceFunction::allKernels;
    const double rates[] = { 44100.0, 48000.0, 96000.0 };

    for (const double rate : rates)
        for (const auto kernel : kernels)
            benchmark::RegisterBenchmark (
                (std::string ("VoicedHop/") + std::to_string (static_cast<int> (rate)) + "/" + DifferenceFunction::name (kernel)).c_str(),
                voicedHop, kernel, rate)
                ->Unit (benchmark::kMicrosecond);

    const char* signals[] = { "A4", "E2", "PluckedE2", "Noise" };
    const auto fastest = DifferenceFunction::fastest();
    const auto fastestName = std::string (DifferenceFunction::name (fastest));
    for (const char* signal : signals)
    {
        const auto prefix = std::string ("Hop48k/") + signal + "/";
        benchmark::RegisterBenchmark ((prefix + "plain-whole").c_str(), signalHop, signal, Kernel::plain, false)
            ->Unit (benchmark::kMicrosecond);
        benchmark::RegisterBenchmark ((prefix + fastestName + "-whole").c_str(), signalHop, signal, fastest, false)
            ->Unit (benchmark::kMicrosecond);
        benchmark::RegisterBenchmark ((prefix + fastestName + "-early").c_str(), signalHop, signal, fastest, true)
            ->Unit (benchmark::kMicrosecond);
    }

    benchmark::RegisterBenchmark ("GatedHop/48000", gatedHop)->Unit (benchmark::kMicrosecond);
    benchmark::RegisterBenchmark ("ProcessBlock/512", processBlock512)->Unit (benchmark::kMicrosecond);
    for (const char* signal : { "HeldNote", "Eighths", "Noise" })
        for (const int blockSize : { 64, 480 })
            benchmark::RegisterBenchmark ((std::string ("LoopGuard/") + signal + "/" + std::to_string (blockSize)).c_str(), loopGuardBlock,
                                          signal, blockSize)
                ->Unit (benchmark::kMicrosecond);
    benchmark::RegisterBenchmark ("DisplayTickAndPaint", displayTick)->Unit (benchmark::kMicrosecond);
    benchmark::RegisterBenchmark ("DisplayTickAlone", displayTickAlone)->Unit (benchmark::kMicrosecond);
    benchmark::RegisterBenchmark ("AnalyzeTool/300s", analyzeLongFile)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (2);

    benchmark::Initialize (&argc, argv);
    Collector collector;
    benchmark::RunSpecifiedBenchmarks (&collector);

    std::printf ("\nTime per voiced hop relative to the plain loop (fastest available: %s)\n",
                 DifferenceFunction::name (DifferenceFunction::fastest()));
    for (const double rate : rates)
    {
        const auto prefix = std::string ("VoicedHop/") + std::to_string (static_cast<int> (rate)) + "/";
        const auto plain = collector.microseconds.find (prefix + "plain");
        if (plain == collector.microseconds.end())
            continue;

        std::printf ("  %6d Hz:", static_cast<int> (rate));
        for (const auto kernel : kernels)
        {
            const auto it = collector.microseconds.find (prefix + DifferenceFunction::name (kernel));
            if (it != collector.microseconds.end())
                std::printf ("  %s 1/%.1f", DifferenceFunction::name (kernel), plain->second / it->second);
        }
        std::printf ("   (plain loop %.0f us per hop; a hop lasts %.0f us)\n", plain->second, 512.0 / rate * 1e6);
    }

    std::printf ("\nTime per hop at 48 kHz relative to the plain loop over the whole lag range\n");
    for (const char* signal : signals)
    {
        const auto prefix = std::string ("Hop48k/") + signal + "/";
        const auto plain = collector.microseconds.find (prefix + "plain-whole");
        const auto whole = collector.microseconds.find (prefix + fastestName + "-whole");
        const auto early = collector.microseconds.find (prefix + fastestName + "-early");
        if (plain == collector.microseconds.end() || whole == collector.microseconds.end() || early == collector.microseconds.end())
            continue;

        std::printf ("  %-10s plain loop %7.1f us   %s whole range 1/%-5.1f   %s stopping early 1/%.1f (%.1f us)\n", signal, plain->second,
                     fastestName.c_str(), plain->second / whole->second, fastestName.c_str(), plain->second / early->second, early->second);
    }
    benchmark::Shutdown();
    return 0;
}
