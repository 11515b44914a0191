#pragma once

#include <juce_graphics/juce_graphics.h>

// The display's colours, all opaque.

// Surfaces
inline const juce::Colour backgroundColour { 14, 18, 23 };
inline const juce::Colour panelColour { 28, 34, 42 }; // strobe band background, meter trough

// Text
inline const juce::Colour dimTextColour { 116, 126, 138 };    // captions; note and readout with no pitch
inline const juce::Colour brightTextColour { 236, 240, 245 }; // note and readout off pitch

// Strobe stripes
inline const juce::Colour strobeColour { 170, 180, 192 };  // a pitch is held, not in tune
inline const juce::Colour idleStrobeColour { 58, 66, 76 }; // no pitch held

// Markers and state
inline const juce::Colour accentColour { 255, 199, 44 }; // gate marker, centre marker
inline const juce::Colour inTuneColour { 86, 222, 132 }; // in tune; level at or above the gate
