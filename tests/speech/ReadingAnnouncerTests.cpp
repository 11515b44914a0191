#include "EditorProbe.h"
#include "TestProcessor.h"
#include "editor/speech/ReadingAnnouncer.h"
#include "editor/speech/SpeechLevelChoice.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace
{
using P = EditorProbe;

/** One announcement: when (ms from the start of the test's clock), what, and what made it due. */
struct Heard
{
    double ms;
    juce::String text;
    ReadingAnnouncer::Cause cause = ReadingAnnouncer::Cause::news;
};

std::ostream& operator<< (std::ostream& os, const Heard& h) { return os << "(" << h.ms << " ms, \"" << h.text << "\")"; }

/** A processor and its editor, the editor's clock driven by the test in ticks of 16 ms, what it
    would announce recorded instead of spoken. */
struct Played : ::testing::Test, ProcessorWithEditor
{
    const double t0 = P::lastTickMs (e);
    double now = t0;
    std::vector<Heard> heard;

    Played()
    {
        P::announcer (e).setSink (
            [this] (const juce::String& text, ReadingAnnouncer::Cause cause)
            {
                // To the microsecond: the clock starts at whatever time the editor read, and its
                // fraction would round each difference a little differently.
                heard.push_back ({ std::round ((now - t0) * 1000.0) / 1000.0, text, cause });
            });
    }

    static float hzAt (int midiNote, double cents)
    {
        return static_cast<float> (440.0 * std::exp2 ((midiNote - 69 + cents / 100.0) / 12.0));
    }

    /** Plays for `ms`, one detection per tick at the cents that `centsAt` gives for the time
        since this call began. */
    template <typename Cents>
    void play (int midiNote, double ms, Cents centsAt)
    {
        for (double t = 0.0; t < ms; t += 16.0)
        {
            processor.audioSamples.fetch_add (1);
            processor.levelDb.store (-20.0f);
            processor.frequencyHz.store (hzAt (midiNote, centsAt (t)));
            processor.voiced.store (true);
            tick();
        }
    }
    void hold (int midiNote, double cents, double ms)
    {
        play (midiNote, ms, [cents] (double) { return cents; });
    }
    /** Audio below the gate: blocks arrive, nothing is voiced. */
    void silence (double ms)
    {
        for (double t = 0.0; t < ms; t += 16.0)
        {
            processor.audioSamples.fetch_add (1);
            processor.levelDb.store (-90.0f);
            processor.voiced.store (false);
            tick();
        }
    }
    void tick()
    {
        now += 16.0;
        e.refresh (now);
    }
};

constexpr int a4 = 69, e2 = 40;
} // namespace

//==============================================================================
using SpokenReadingOfThePlayer = Played;

TEST_F (SpokenReadingOfThePlayer, NoteHeldAndDriftingThenANewNoteThenInTuneThenSilence)
{
    silence (1000);                                                        // nothing yet to say
    hold (a4, 12.3, 1000);                                                 // a note appears: at once
    play (a4, 3500, [] (double t) { return 12.3 - 2.0 * t / 1000.0; });    // drifts 2 cents a second, said every 2 s
    hold (e2, -30.0, 1500);                                                // half a second after the last: waits for the second
    hold (e2, -2.0, 1000);                                                 // enters the window: at once
    play (e2, 2000, [] (double t) { return 2.5 * std::sin (t / 150.0); }); // moves inside the window: nothing
    silence (3000);                                                        // lost after the 300 ms hold: "no note", once

    // Each part lasts whole ticks of 16 ms, so the parts begin at 1008, 2016, 5520, 7024, 8032
    // and 10032 ms, and each one's first tick comes 16 ms later. The drift is said on the first
    // ticks 2 s after the last announcement (at 10.3 and 6.3 cents), the new note on the first tick
    // a second after the last, and "no note" on the first tick 300 ms after the last detection.
    const std::vector<std::pair<double, const char*>> expected = {
        { 1024, "A4, 12 cents sharp" }, { 3024, "A4, 10 cents sharp" }, { 5024, "A4, 6 cents sharp" },
        { 6032, "E2, 30 cents flat" },  { 7040, "E2, in tune" },        { 10336, "no note" },
    };
    ASSERT_EQ (heard.size(), expected.size()) << ::testing::PrintToString (heard);
    for (size_t i = 0; i < expected.size(); ++i)
    {
        EXPECT_EQ (heard[i].text, expected[i].second) << i;
        EXPECT_DOUBLE_EQ (heard[i].ms, expected[i].first) << heard[i].text;
    }
    EXPECT_EQ (e.getDescription(), "no note");
}

TEST_F (SpokenReadingOfThePlayer, ADriftUnderAWholeCentIsShownToAReaderButNotSaid)
{
    hold (a4, 12.3, 500);
    EXPECT_EQ (e.getDescription(), "A4, 12 cents sharp");

    play (a4, 6000, [] (double t) { return 12.3 + 0.9 * t / 6000.0; }); // 12.3 to 13.2: rounds to 13 half-way
    EXPECT_EQ (e.getDescription(), "A4, 13 cents sharp");
    ASSERT_EQ (heard.size(), 1u) << ::testing::PrintToString (heard);
    EXPECT_EQ (heard[0].text, "A4, 12 cents sharp");
}

TEST_F (SpokenReadingOfThePlayer, AReadingThatFlickersIsSaidAtMostOnceASecondAsItStandsThen)
{
    // Across the window's edge on every tick, then between two notes on every tick.
    play (a4, 3000, [] (double t) { return static_cast<int> (t / 16.0) % 2 == 0 ? 2.9 : 3.1; });
    play (a4, 3000, [] (double t) { return static_cast<int> (t / 16.0) % 2 == 0 ? 49.9 : 50.1; });

    ASSERT_GE (heard.size(), 4u) << "each change is said in its turn";
    for (size_t i = 1; i < heard.size(); ++i)
    {
        EXPECT_GE (heard[i].ms - heard[i - 1].ms, ReadingAnnouncer::minGapMs) << heard[i];
        EXPECT_NE (heard[i].text, heard[i - 1].text) << heard[i];
    }
    EXPECT_LE (heard.size(), 7u) << ::testing::PrintToString (heard);
}

TEST_F (SpokenReadingOfThePlayer, ANoteLostAndFoundWithinASecondIsNotSaidAgain)
{
    hold (a4, 12.3, 200);
    silence (400); // the hold ends after 300 ms: the words are "no note" for a moment
    hold (a4, 12.3, 2000);
    silence (2000);

    const std::vector<const char*> expected = { "A4, 12 cents sharp", "no note" };
    ASSERT_EQ (heard.size(), expected.size()) << ::testing::PrintToString (heard);
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ (heard[i].text, expected[i]);
}

TEST_F (SpokenReadingOfThePlayer, AudioThatStopsLosesTheNote)
{
    hold (a4, -7.0, 500);
    for (int i = 0; i < 60; ++i) // no more blocks: the display shows what it shows after silence
        tick();

    ASSERT_EQ (heard.size(), 2u) << ::testing::PrintToString (heard);
    EXPECT_EQ (heard[0].text, "A4, 7 cents flat");
    EXPECT_EQ (heard[1].text, "no note");
}

//==============================================================================
namespace
{
using Level = ReadingAnnouncer::Level;
using Cause = ReadingAnnouncer::Cause;

struct LevelCase
{
    Level level;
    const char* name;
    std::vector<Heard> expected;
};

class HowMuchIsSaid : public Played, public ::testing::WithParamInterface<LevelCase>
{
};
} // namespace

TEST_P (HowMuchIsSaid, TheSamePlayingAtEachLevel)
{
    e.speechLevel().choose (GetParam().level);
    silence (1000);
    hold (a4, 12.3, 1000);                                              // appears at 1024
    play (a4, 3500, [] (double t) { return 12.3 - 2.0 * t / 1000.0; }); // drifts 2 cents a second from 2032
    hold (a4, 0.5, 1000);                                               // in the window from 5536
    silence (1000);                                                     // lost at 6832, 300 ms after 6528

    const auto& expected = GetParam().expected;
    ASSERT_EQ (heard.size(), expected.size()) << ::testing::PrintToString (heard);
    for (size_t i = 0; i < expected.size(); ++i)
    {
        EXPECT_EQ (heard[i].text, expected[i].text) << i;
        EXPECT_DOUBLE_EQ (heard[i].ms, expected[i].ms) << heard[i];
        EXPECT_EQ (heard[i].cause, expected[i].cause) << heard[i];
    }
    // Whatever is said, the reader finds the reading as it stands.
    EXPECT_EQ (e.getDescription(), "no note");
}

// Ticks come every 16 ms. On change, the drift is said every two seconds; while drifting as well,
// every second once it has moved by a whole cent (it reads 11.3 cents 512 ms into the drift). The
// news waits for a second after the last announcement.
INSTANTIATE_TEST_SUITE_P (Table, HowMuchIsSaid,
                          ::testing::Values (LevelCase { Level::off, "off", {} },
                                             LevelCase { Level::onChange,
                                                         "onChange",
                                                         { { 1024, "A4, 12 cents sharp", Cause::news },
                                                           { 3024, "A4, 10 cents sharp", Cause::drift },
                                                           { 5024, "A4, 6 cents sharp", Cause::drift },
                                                           { 6032, "A4, in tune", Cause::news },
                                                           { 7040, "no note", Cause::news } } },
                                             LevelCase { Level::whileDrifting,
                                                         "whileDrifting",
                                                         { { 1024, "A4, 12 cents sharp", Cause::news },
                                                           { 2544, "A4, 11 cents sharp", Cause::drift },
                                                           { 3552, "A4, 9 cents sharp", Cause::drift },
                                                           { 4560, "A4, 7 cents sharp", Cause::drift },
                                                           { 5568, "A4, in tune", Cause::news },
                                                           { 6832, "no note", Cause::news } } }),
                          [] (const auto& info) { return std::string (info.param.name); });

TEST_F (SpokenReadingOfThePlayer, RSaysTheReadingNowAtAnyLevelAndVStepsThroughTheLevels)
{
    // The level is held where the app keeps it: the key asks that owner, and the editor follows.
    juce::PropertySet settings;
    SpeechLevelChoice owner (settings, "speechLevel");
    struct Chosen : SpeechLevelChoice::Listener
    {
        void speechLevelChanged (const SpeechLevelChoice& c) override { levels.push_back (c.level()); }
        std::vector<Level> levels;
    } chosen;
    owner.addListener (&chosen);
    e.useSpeechLevel (owner);
    const juce::ScopeGuard closeTheEditorFirst { [this] { editor.reset(); } }; // the owner outlives the editor, as in the app

    owner.choose (Level::off);
    EXPECT_TRUE (e.keyPressed (juce::KeyPress ('r')));
    hold (a4, -7.2, 500);
    EXPECT_TRUE (e.keyPressed (juce::KeyPress ('R', juce::ModifierKeys::shiftModifier, 'R')));

    // Keys held with Ctrl, Alt or Command are the host's; other letters are not the editor's.
    EXPECT_FALSE (e.keyPressed (juce::KeyPress ('r', juce::ModifierKeys::ctrlModifier, 0)));
    EXPECT_FALSE (e.keyPressed (juce::KeyPress ('r', juce::ModifierKeys::altModifier, 0)));
    EXPECT_FALSE (e.keyPressed (juce::KeyPress ('q')));

    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE (e.keyPressed (juce::KeyPress ('v')));
    EXPECT_EQ (chosen.levels, (std::vector<Level> { Level::off, Level::onChange, Level::whileDrifting, Level::off }));
    EXPECT_EQ (e.speechLevel().level(), Level::off);
    EXPECT_EQ (settings.getValue ("speechLevel"), "off");

    const std::vector<std::pair<const char*, Cause>> expected = {
        { "no note", Cause::request },           { "A4, 7 cents flat", Cause::request },
        { "speech: on change", Cause::request }, { "speech: while drifting as well", Cause::request },
        { "speech: off", Cause::request },
    };
    ASSERT_EQ (heard.size(), expected.size()) << ::testing::PrintToString (heard);
    for (size_t i = 0; i < expected.size(); ++i)
    {
        EXPECT_EQ (heard[i].text, expected[i].first) << i;
        EXPECT_EQ (heard[i].cause, expected[i].second) << i;
    }
}

TEST_F (SpokenReadingOfThePlayer, AReadingAskedForIsNotSaidAgainByTheRule)
{
    hold (a4, 12.3, 200); // said as it appears
    silence (400);        // lost, but said only after a second
    EXPECT_TRUE (e.keyPressed (juce::KeyPress ('r')));
    silence (3000);

    const std::vector<const char*> expected = { "A4, 12 cents sharp", "no note" };
    ASSERT_EQ (heard.size(), expected.size()) << ::testing::PrintToString (heard);
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ (heard[i].text, expected[i]) << i;
    EXPECT_EQ (heard[1].cause, Cause::request);
}

// The words saved settings files hold. A renamed word would read back as unknown, and so reset
// every user's saved choice to the default: these stay as they are.
TEST (SpeechLevels, KeptInTheSettingsAsTheWordsSavedFilesHold)
{
    const std::pair<Level, const char*> saved[] = { { Level::off, "off" },
                                                    { Level::onChange, "onChange" },
                                                    { Level::whileDrifting, "whileDrifting" } };
    for (const auto& [level, word] : saved)
    {
        juce::PropertySet settings;
        SpeechLevelChoice (settings, "speechLevel").choose (level);
        EXPECT_EQ (settings.getValue ("speechLevel"), word);

        const SpeechLevelChoice read (settings, "speechLevel");
        EXPECT_EQ (read.level(), level) << word;
        EXPECT_TRUE (read.chosenByUser()) << word;
    }

    // Nothing saved, or a word of no level: the default, which only a screen reader's user hears.
    for (const char* word : { "", "loud", "OnChange" })
    {
        juce::PropertySet settings;
        if (*word != 0)
            settings.setValue ("speechLevel", word);
        const SpeechLevelChoice read (settings, "speechLevel");
        EXPECT_EQ (read.level(), Level::onChange) << word;
        EXPECT_FALSE (read.chosenByUser()) << word;
    }
}
