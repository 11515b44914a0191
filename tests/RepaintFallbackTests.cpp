#include "editor/RepaintFallback.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
/** A display over one second of editor ticks (every 16 ms): vertical blanks come at 60 Hz inside
    [blanksFrom, blanksUntil) (ms). The first flush must come on the first tick at or after
    `firstFlush`, and the last no later than `lastFlush`; a negative `firstFlush`: none may. */
struct DisplayCase
{
    const char* name;
    double blanksFrom, blanksUntil;
    double firstFlush, lastFlush;
};

class RepaintFallbackDisplays : public testing::TestWithParam<DisplayCase>
{
};
} // namespace

TEST_P (RepaintFallbackDisplays, FlushesExactlyWhileNoVerticalBlankComes)
{
    const auto& c = GetParam();
    juce::Component editor;
    std::vector<double> flushedAt;
    double now = 0.0;
    RepaintFallback fallback (editor, now, [&] { flushedAt.push_back (now); });

    const double frameMs = 1000.0 / 60.0;
    double nextBlank = c.blanksFrom;
    for (double tick = 0.0; tick < 1000.0; tick += 16.0)
    {
        for (; nextBlank <= tick && nextBlank < c.blanksUntil; nextBlank += frameMs)
            fallback.noteVBlank (nextBlank);
        now = tick;
        const bool flushed = fallback.tick (tick);
        EXPECT_EQ (flushed, ! flushedAt.empty() && flushedAt.back() == tick);
    }

    if (c.firstFlush < 0.0)
    {
        EXPECT_TRUE (flushedAt.empty()) << "first flush at " << flushedAt.front() << " ms";
        return;
    }
    ASSERT_FALSE (flushedAt.empty());
    EXPECT_GE (flushedAt.front(), c.firstFlush);
    EXPECT_LE (flushedAt.back(), c.lastFlush);
    // Between the first and the last, every tick flushes: the window keeps moving at the tick rate.
    EXPECT_EQ (flushedAt.size(), static_cast<size_t> ((flushedAt.back() - flushedAt.front()) / 16.0) + 1);
    EXPECT_LT (flushedAt.front() - c.firstFlush, 16.0 + 1e-9);
}

// The gap starts at construction, so a new editor does not flush before its first frames.
INSTANTIATE_TEST_SUITE_P (RepaintFallback, RepaintFallbackDisplays,
                          testing::Values (DisplayCase { "BlanksThroughout", 0.0, 2000.0, -1.0, -1.0 },
                                           DisplayCase { "NoBlankEver", 1e9, 1e9, 100.0, 992.0 },
                                           DisplayCase { "BlanksStopAtHalfASecond", 0.0, 500.0, 483.4 + 100.0, 992.0 },
                                           DisplayCase { "BlanksStartLate", 400.0, 2000.0, 100.0, 400.0 }),
                          [] (const auto& info) { return std::string (info.param.name); });
