#include "editor/NoteNaming.h"

#include <gtest/gtest.h>

#include <cmath>

struct NoteCase
{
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
    EXPECT_NEAR (info.nearestHz, c.nearestHz, 0.005);
    EXPECT_NEAR (info.cents, c.cents, 0.01); // cents, never percent
}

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
    for (const double a4 : { 415.0, 440.0, 466.0 })
        for (double f = 40.0; f <= 1500.0; f *= 1.00037)
        {
            const auto info = noteInfoFor (f, a4);
            ASSERT_GE (info.cents, -50.0 - 1e-9) << f;
            ASSERT_LT (info.cents, 50.0) << f;
            ASSERT_FALSE (info.name.isEmpty());
            ASSERT_FALSE (info.name.containsChar ('b')) << "sharps only";
        }
}
