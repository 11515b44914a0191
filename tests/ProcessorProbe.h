#pragma once

#include "processor/PluginProcessor.h"

#include <vector>

/** Looks into the processor's analysis queue. `queued` may be called at any time; the others only
    while the worker is stopped. */
struct ProcessorProbe
{
    static int queued (const OrvaneAudioProcessor& p) { return p.analysisFifo.getNumReady(); }

    static std::vector<float> drain (OrvaneAudioProcessor& p)
    {
        std::vector<float> out;
        const auto scope = p.analysisFifo.read (p.analysisFifo.getNumReady());
        scope.forEach ([&] (int index) { out.push_back (p.fifoBuffer[static_cast<size_t> (index)]); });
        return out;
    }

    static const YinPitchDetector& detector (const OrvaneAudioProcessor& p) { return p.detector; }
};
