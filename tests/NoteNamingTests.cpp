/*
 * Checks how a frequency turns into a note name with a deviation in cents, and how such a reading
 * turns into a spoken sentence. The first table and the sweep call noteInfoFor, the table for
 * exact names and values, the sweep for bounds that must hold between the table's points. The
 * spoken table bypasses noteInfoFor and fills a NoteInfo by hand, so that rounding and window
 * edges are tested on exact cents values.
 */
#include "editor/NoteNaming.h"

#include <gtest/gtest.h>

#include <cmath>

struct NoteCase
{
    // Becomes part of the test's name, so it must be unique within the table and hold only
    // letters, digits or underscores.
    const char* label;
    double frequency, a4;
    const char* name;
    double nearestHz, cents;
};

class NoteNaming : public ::testing::TestWithParam<NoteCase>
{
};

TEST_P (NoteNaming, NearestNoteAndDeviation)
{
    const auto& c = GetParam();
    const auto info = noteInfoFor (c.frequency, c.a4);
    EXPECT_EQ (info.name, c.name);
    // The tolerance covers expected values written to four decimals; a neighbouring semitone would
    // be several hertz away even at the lowest note here.
    EXPECT_NEAR (info.nearestHz, c.nearestHz, 0.005);
    EXPECT_NEAR (info.cents, c.cents, 0.01); // cents, never percent
}

// Cents run from the nearest note to the played one. 110 Hz lies 22.99 semitones below an A4 of
// 415 Hz, which rounds to 23 below, A#2, with 1.27 cents left over; against 440 Hz it would be A2
// exactly. A tie goes to the upper note, so its deviation is -50 and never +50.
INSTANTIATE_TEST_SUITE_P (
    Table, NoteNaming,
    ::testing::Values (NoteCase { "Reference", 440.0, 440.0, "A4", 440.0, 0.0 }, NoteCase { "Sharp", 445.0, 440.0, "A4", 440.0, 19.56 },
                       NoteCase { "LowEString", 82.41, 440.0, "E2", 82.4069, 0.07 },
                       NoteCase { "BelowC4IsB3", 246.94, 440.0, "B3", 246.9417, -0.01 },
                       NoteCase { "OctaveChangesAtC", 261.63, 440.0, "C4", 261.6256, 0.03 },
                       NoteCase { "ReferenceMovesNames", 110.0, 415.0, "A#2", 109.9158, 1.27 },
                       NoteCase { "HalfWayGoesUp", 440.0 * std::pow (2.0, 0.5 / 12.0), 440.0, "A#4", 466.1638, -50.0 },
                       NoteCase { "OctaveZero", 16.35, 440.0, "C0", 16.3516, -0.17 },
                       NoteCase { "LowestWithHighestReference", 40.0, 466.0, "D1", 38.8772, 49.29 },
                       NoteCase { "HighestWithLowestReference", 1500.0, 415.0, "G6", 415.0 * std::pow (2.0, 22.0 / 12.0), 24.54 }),
    [] (const auto& info) { return std::string (info.param.label); });

TEST (NoteNamingRange, CentsStayWithinMinus50AndPlus50ExcludedAcrossTheDetectorRange)
{
    // Each step is about 0.64 cents, so the sweep lands many times in every semitone, close to
    // both ends of the range.
    for (const double a4 : { 415.0, 440.0, 466.0 })
        for (double f = 40.0; f <= 1500.0; f *= 1.00037)
        {
            const auto info = noteInfoFor (f, a4);
            // The lower bound is part of the range and gets a hair of slack for rounding in the
            // logarithm; the upper bound is excluded and stays strict.
            ASSERT_GE (info.cents, -50.0 - 1e-9) << f;
            ASSERT_LT (info.cents, 50.0) << f;
            ASSERT_FALSE (info.name.isEmpty());
            ASSERT_FALSE (info.name.containsChar ('b')) << "sharps only";
        }
}

//==============================================================================
struct SpokenCase
{
    const char* label;
    const char* name; // empty: no note
    // Half-width of the in-tune range, in cents; both edges count as in tune.
    double cents, window;
    const char* sentence;
};

class SpokenReading : public ::testing::TestWithParam<SpokenCase>
{
};

TEST_P (SpokenReading, SaysTheNoteAndHowFarOff)
{
    const auto& c = GetParam();
    NoteInfo note;
    note.name = c.name;
    note.cents = c.cents;
    EXPECT_EQ (spokenReading (note, c.window), c.sentence);
    // Skipped without a note: isInTune sees only numbers and would call 0 cents in tune, while the
    // sentence is "no note".
    if (note.name.isNotEmpty())
    {
        EXPECT_EQ (isInTune (c.cents, c.window), juce::String (c.sentence).endsWith ("in tune")) << "the display's own decision";
    }
}

INSTANTIATE_TEST_SUITE_P (Table, SpokenReading,
                          ::testing::Values (SpokenCase { "Sharp", "A4", 12.3, 3.0, "A4, 12 cents sharp" },
                                             SpokenCase { "Flat", "E2", -30.0, 3.0, "E2, 30 cents flat" },
                                             SpokenCase { "Centre", "A4", 0.0, 3.0, "A4, in tune" },
                                             SpokenCase { "UpperEdgeIsInTune", "A4", 3.0, 3.0, "A4, in tune" },
                                             SpokenCase { "LowerEdgeIsInTune", "A4", -3.0, 3.0, "A4, in tune" },
                                             SpokenCase { "JustOutsideRoundsToTheEdge", "A4", 3.04, 3.0, "A4, 3 cents sharp" },
                                             SpokenCase { "JustOutsideBelow", "A4", -3.04, 3.0, "A4, 3 cents flat" },
                                             SpokenCase { "HalfRoundsUpWhenSharp", "G3", 12.5, 3.0, "G3, 13 cents sharp" },
                                             SpokenCase { "HalfRoundsDownWhenFlat", "G3", -12.5, 3.0, "G3, 13 cents flat" },
                                             SpokenCase { "BelowHalfRoundsTowardZero", "G3", 12.49, 3.0, "G3, 12 cents sharp" },
                                             SpokenCase { "OneCentIsSingular", "D3", 1.4, 1.0, "D3, 1 cent sharp" },
                                             SpokenCase { "WindowFollowsTheParameter", "D3", 9.5, 10.0, "D3, in tune" },
                                             SpokenCase { "SharpNoteSaidAsAWord", "C#3", -5.2, 3.0, "C sharp 3, 5 cents flat" },
                                             SpokenCase { "HalfWayBelowTheUpperNote", "A#4", -50.0, 3.0, "A sharp 4, 50 cents flat" },
                                             SpokenCase { "NoNote", "", 0.0, 3.0, "no note" }),
                          [] (const auto& info) { return std::string (info.param.label); });
