#include "EditorProbe.h"
#include "TestProcessor.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>

// All three threads at once, as in the running app: an audio thread calling processBlock with
// varied block sizes, the worker analysing, and the message thread saving and loading the state,
// moving parameters and refreshing the display; with prepareToPlay, releaseResources and
// destruction in between. Run under ThreadSanitizer, any data race fails it.
TEST (Concurrency, AudioWorkerAndMessageThreadsTogether)
{
    std::mt19937 rng (5);
    const double rates[] = { 44100.0, 48000.0, 96000.0 };

    for (int cycle = 0; cycle < 6; ++cycle)
    {
        auto processor = std::make_unique<OrvaneAudioProcessor>();
        auto& p = *processor;
        auto editor = makeEditor (p);
        double now = EditorProbe::lastTickMs (*editor);

        for (int restart = 0; restart < 2; ++restart)
        {
            const double rate = rates[(cycle + restart) % 3];
            p.prepareToPlay (rate, 2048);

            std::atomic<bool> stop { false };
            std::thread audio (
                [&, seed = static_cast<unsigned> (cycle * 7 + restart)]
                {
                    std::mt19937 audioRng (seed);
                    std::uniform_int_distribution<int> sizes (1, 2048);
                    juce::AudioBuffer<float> buffer (2, 2048);
                    juce::MidiBuffer midi;
                    ContinuousTone tone { 220.0, rate, 0.3 };
                    while (! stop.load())
                    {
                        const int n = sizes (audioRng);
                        buffer.setSize (2, n, false, false, true);
                        tone.fill (buffer);
                        p.processBlock (buffer, midi);
                        std::this_thread::sleep_for (std::chrono::microseconds (n * 1000000 / static_cast<int> (rate) / 4));
                    }
                });

            const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (150);
            std::uniform_real_distribution<float> unit (0.0f, 1.0f);
            while (std::chrono::steady_clock::now() < end)
            {
                for (const char* id : { Parameters::gate.id, Parameters::strict.id, Parameters::a4.id, Parameters::drive.id })
                    p.apvts.getParameter (id)->setValueNotifyingHost (unit (rng));

                const auto state = savedState (p);
                p.setStateInformation (state.getData(), static_cast<int> (state.getSize()));

                editor->refresh (now += 16.0);
                std::this_thread::sleep_for (std::chrono::milliseconds (2));
            }

            stop.store (true);
            audio.join();

            if (restart == 0 && cycle % 2 == 0)
                p.releaseResources();
        }

        EXPECT_TRUE (std::isfinite (p.levelDb.load()));
        editor.reset();
        processor.reset(); // with the worker still running on every other cycle
    }
}
