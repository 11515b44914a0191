#include "EditorProbe.h"
#include "PixelHelpers.h"
#include "TestProcessor.h"
#include "app/NoticeStrip.h"
#include "editor/Palette.h"
#include "editor/speech/FocusSpeaker.h"
#include "editor/speech/NoticeSpeech.h"
#include "editor/speech/ReadingAnnouncer.h"
#include "editor/speech/SpeechLevelChoice.h"
#include "editor/speech/SpeechOutput.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#if JUCE_LINUX
    #include <dlfcn.h>
    #include <poll.h>
    #include <sys/socket.h>
    #include <sys/un.h>
    #include <unistd.h>
#endif

namespace
{
using P = EditorProbe;

/** JUCE makes a component's accessibility handler only once the component sits in a window on
    the desktop, which unit tests never open, and the factory that makes it is private. An explicit
    template instantiation is the one place where C++ lets code name a private member: this one
    hands out that factory, so that the tests look at the very handler a screen reader would get. */
using HandlerFactory = std::unique_ptr<juce::AccessibilityHandler> (juce::Component::*)();
HandlerFactory handlerFactory();

template <HandlerFactory factory>
struct HandlerFactoryAccess
{
    friend HandlerFactory handlerFactory() { return factory; }
};
template struct HandlerFactoryAccess<&juce::Component::createAccessibilityHandler>;

std::unique_ptr<juce::AccessibilityHandler> handlerOf (juce::Component& c) { return (c.*handlerFactory())(); }

/** What a screen reader says on reaching a control: its name, its value, then its description. */
juce::String spoken (const juce::AccessibilityHandler& h)
{
    auto text = h.getTitle() + ", " + h.getValueInterface()->getCurrentValueAsString();
    return h.getDescription().isEmpty() ? text : text + " " + h.getDescription();
}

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
            processor.audioBlocks.fetch_add (1);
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
            processor.audioBlocks.fetch_add (1);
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
struct AccessibleEditor : ::testing::Test, ProcessorWithEditor
{
};
} // namespace

TEST_F (AccessibleEditor, EachControlCarriesItsCaptionsNameAndItsValueWithTheUnit)
{
    struct Row
    {
        juce::AccessibilityRole role;
        const char* title;
        const char* value;
        const char* description;
        const char* spoken;
    };
    const Row rows[] = {
        { juce::AccessibilityRole::slider, "A4 calibration", "440.0", "hertz", "A4 calibration, 440.0 hertz" },
        { juce::AccessibilityRole::slider, "Noise gate", "-65", "decibels", "Noise gate, -65 decibels" },
        { juce::AccessibilityRole::slider, "Detection strictness", "0.70", "", "Detection strictness, 0.70" },
        { juce::AccessibilityRole::slider, "Strobe sensitivity", "6", "", "Strobe sensitivity, 6" },
        { juce::AccessibilityRole::slider, "In-tune window", "3.0", "cents", "In-tune window, 3.0 cents" },
        { juce::AccessibilityRole::comboBox, "Strobe drive", "cents (uniform)", "", "Strobe drive, cents (uniform)" },
    };

    const auto controls = P::controls (e);
    const auto captions = P::labels (e);
    for (size_t i = 0; i < controls.size(); ++i)
    {
        SCOPED_TRACE (rows[i].title);
        const auto handler = handlerOf (*controls[i]);
        ASSERT_NE (handler->getValueInterface(), nullptr);
        EXPECT_EQ (handler->getRole(), rows[i].role);
        EXPECT_EQ (handler->getTitle(), rows[i].title);
        EXPECT_EQ (handler->getValueInterface()->getCurrentValueAsString(), rows[i].value);
        EXPECT_EQ (handler->getDescription(), rows[i].description);
        EXPECT_EQ (spoken (*handler), rows[i].spoken);
        EXPECT_TRUE (controls[i]->isAccessible());
        EXPECT_TRUE (handler->getCurrentState().isFocusable());

        // The caption shows the same words; a reader hears them once, from the control.
        EXPECT_TRUE (captions[i]->getText().startsWith (rows[i].title));
        EXPECT_FALSE (captions[i]->isAccessible());
    }

    // The values follow the parameters, and the drive box stays named after its title.
    setParameter (processor, Parameters::a4, 442.5f);
    setParameter (processor, Parameters::gate, -40.0f);
    setParameter (processor, Parameters::drive, 1.0f);
    EXPECT_EQ (spoken (*handlerOf (P::a4Slider (e))), "A4 calibration, 442.5 hertz");
    EXPECT_EQ (spoken (*handlerOf (P::gateSlider (e))), "Noise gate, -40 decibels");
    EXPECT_EQ (spoken (*handlerOf (P::driveBox (e))), "Strobe drive, true strobe (Hz)");
}

TEST_F (AccessibleEditor, TheDisplayIsTheReadingInWordsAndTheStripesAreSilent)
{
    const auto handler = handlerOf (e);
    EXPECT_EQ (handler->getTitle(), "Tuner");
    EXPECT_EQ (handler->getDescription(), "no note");
    EXPECT_FALSE (P::bandX1 (e).isAccessible());
    EXPECT_FALSE (P::bandX4 (e).isAccessible());

    // A held E2, 30 cents flat: the words and the big note text come from the same tick.
    double now = P::lastTickMs (e);
    processor.audioBlocks.fetch_add (1);
    processor.levelDb.store (-20.0f);
    processor.frequencyHz.store (static_cast<float> (440.0 * std::exp2 ((40 - 69 - 0.30) / 12.0)));
    processor.voiced.store (true);
    e.refresh (now += 16.0);
    EXPECT_EQ (P::noteText (e), "E2");
    EXPECT_EQ (handler->getDescription(), "E2, 30 cents flat");

    // The same frequency against A4 = 432.5 Hz lies 0.2 cents below E2.
    setParameter (processor, Parameters::a4, 432.5f);
    processor.audioBlocks.fetch_add (1);
    e.refresh (now += 16.0);
    EXPECT_EQ (handler->getDescription(), "E2, in tune");

    processor.voiced.store (false);
    for (int i = 0; i < 20; ++i)
    {
        processor.audioBlocks.fetch_add (1);
        e.refresh (now += 16.0);
    }
    EXPECT_EQ (handler->getDescription(), "no note");
}

TEST_F (AccessibleEditor, TabAndShiftTabGoThroughTheSixControlsInTheOrderTheyStand)
{
    const auto controls = P::controls (e);
    const std::vector<juce::Component*> expected (controls.begin(), controls.end());

    const auto traverser = e.createKeyboardFocusTraverser();
    EXPECT_EQ (traverser->getAllComponents (&e), expected) << "only the controls take the keyboard focus";
    EXPECT_EQ (traverser->getDefaultComponent (&e), controls.front());

    for (size_t i = 0; i + 1 < controls.size(); ++i)
    {
        EXPECT_EQ (traverser->getNextComponent (controls[i]), controls[i + 1]) << "Tab from " << i;
        EXPECT_EQ (traverser->getPreviousComponent (controls[i + 1]), controls[i]) << "Shift+Tab from " << i + 1;
        EXPECT_LT (controls[i]->getY(), controls[i + 1]->getY());
        EXPECT_EQ (controls[i]->getExplicitFocusOrder(), static_cast<int> (i) + 1);
    }
}

//==============================================================================
namespace
{
struct KeyCase
{
    const ParameterInfo* parameter;
    double step, page;
};

class SliderKeys : public ::testing::TestWithParam<KeyCase>
{
protected:
    OrvaneAudioProcessor processor;
    std::unique_ptr<OrvaneAudioProcessorEditor> editor = makeEditor (processor);
};

juce::Slider& sliderFor (OrvaneAudioProcessorEditor& e, const ParameterInfo& parameter)
{
    for (auto [slider, info] : P::sliders (e))
        if (info == &parameter)
            return *slider;
    throw std::logic_error ("no slider");
}
} // namespace

TEST_P (SliderKeys, ArrowsMoveByAStepPageKeysByATenthOfTheRangeHomeAndEndToTheEnds)
{
    const auto& c = GetParam();
    auto& slider = sliderFor (*editor, *c.parameter);
    const double start = c.parameter->defaultValue;
    EXPECT_TRUE (slider.getWantsKeyboardFocus());

    struct Press
    {
        int key;
        double expected;
    };
    const Press presses[] = {
        { juce::KeyPress::rightKey, start + c.step },    { juce::KeyPress::leftKey, start },
        { juce::KeyPress::upKey, start + c.step },       { juce::KeyPress::downKey, start },
        { juce::KeyPress::pageUpKey, start + c.page },   { juce::KeyPress::pageDownKey, start },
        { juce::KeyPress::pageDownKey, start - c.page }, { juce::KeyPress::pageUpKey, start },
        { juce::KeyPress::endKey, c.parameter->end },    { juce::KeyPress::homeKey, c.parameter->start },
    };
    for (const auto& press : presses)
    {
        EXPECT_TRUE (slider.keyPressed (juce::KeyPress (press.key)));
        EXPECT_NEAR (slider.getValue(), press.expected, 1e-5) << "after key " << press.key;
        EXPECT_NEAR (liveValue (processor, *c.parameter).load(), press.expected, 1e-5) << "the parameter follows";
    }

    // Keys with a modifier are not the slider's; other keys pass on.
    EXPECT_FALSE (slider.keyPressed (juce::KeyPress (juce::KeyPress::pageUpKey, juce::ModifierKeys::shiftModifier, 0)));
    EXPECT_FALSE (slider.keyPressed (juce::KeyPress ('a')));
    EXPECT_NEAR (slider.getValue(), c.parameter->start, 1e-5);
}

INSTANTIATE_TEST_SUITE_P (Table, SliderKeys,
                          ::testing::Values (KeyCase { &Parameters::a4, 0.5, 5.0 }, KeyCase { &Parameters::gate, 1.0, 5.0 },
                                             KeyCase { &Parameters::strict, 0.01, 0.06 }, KeyCase { &Parameters::sens, 1.0, 2.0 },
                                             KeyCase { &Parameters::window, 0.5, 1.0 }),
                          [] (const auto& info) { return std::string (info.param.parameter->id); });

TEST_F (AccessibleEditor, ReturnOpensASlidersValueBoxForTypingNamedAsTheSliderIs)
{
    auto& slider = P::a4Slider (e);
    auto* box = slider.valueBox();
    ASSERT_NE (box, nullptr);
    EXPECT_FALSE (box->isBeingEdited());

    EXPECT_TRUE (slider.keyPressed (juce::KeyPress (juce::KeyPress::returnKey)));
    ASSERT_TRUE (box->isBeingEdited());
    auto* typing = box->getCurrentTextEditor();
    EXPECT_EQ (typing->getTitle(), "A4 calibration");
    EXPECT_EQ (typing->getDescription(), "hertz");
    EXPECT_EQ (typing->getText(), "440.0");

    typing->setText ("442.5");
    box->hideEditor (false); // as Return in the box does, on the next turn of the message loop
    EXPECT_EQ (liveValue (processor, Parameters::a4).load(), 442.5f);
    EXPECT_EQ (box->getText(), "442.5");
}

TEST_F (AccessibleEditor, TheDriveBoxOpensWithReturnAndChoosesWithTheArrows)
{
    auto& box = P::driveBox (e);
    EXPECT_TRUE (box.getWantsKeyboardFocus());

    // The arrows choose the next and the previous item, and stop at the ends. (The parameter
    // follows the choice on the message loop's next turn, as it does for a mouse's choice.)
    EXPECT_TRUE (box.keyPressed (juce::KeyPress (juce::KeyPress::downKey)));
    EXPECT_EQ (box.getSelectedId(), 2);
    EXPECT_EQ (handlerOf (box)->getValueInterface()->getCurrentValueAsString(), "true strobe (Hz)");
    EXPECT_TRUE (box.keyPressed (juce::KeyPress (juce::KeyPress::rightKey)));
    EXPECT_EQ (box.getSelectedId(), 2);
    EXPECT_TRUE (box.keyPressed (juce::KeyPress (juce::KeyPress::upKey)));
    EXPECT_EQ (box.getSelectedId(), 1);

    // Return asks for the list; JUCE opens it on the next turn of the message loop, which a unit
    // test never runs, and a reader sees the box expanded.
    EXPECT_FALSE (handlerOf (box)->getCurrentState().isExpanded());
    EXPECT_TRUE (box.keyPressed (juce::KeyPress (juce::KeyPress::returnKey)));
    EXPECT_TRUE (box.isPopupActive());
    const auto handler = handlerOf (box);
    EXPECT_TRUE (handler->getCurrentState().isExpanded());
    EXPECT_TRUE (handler->getActions().contains (juce::AccessibilityActionType::showMenu));
    box.hidePopup();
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

#if JUCE_LINUX
namespace
{
/** A speech server's socket, listening in a folder of its own. */
class SpeechServerSocket
{
public:
    SpeechServerSocket()
    {
        folder.createDirectory();
        path = folder.getChildFile ("speechd.sock").getFullPathName().toStdString();
        listener = socket (AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        path.copy (address.sun_path, sizeof (address.sun_path) - 1);
        if (listener < 0 || bind (listener, reinterpret_cast<sockaddr*> (&address), sizeof (address)) != 0 || listen (listener, 4) != 0)
            throw std::runtime_error ("cannot listen on " + path);
    }

    ~SpeechServerSocket()
    {
        close (listener);
        folder.deleteRecursively();
    }

    std::string address() const { return "unix_socket:" + path; }

    /** The folder the socket is in, where nothing else is. */
    std::string folderPath() const { return folder.getFullPathName().toStdString(); }

protected:
    static bool readable (int fd, std::chrono::milliseconds limit)
    {
        pollfd p { fd, POLLIN, 0 };
        return poll (&p, 1, static_cast<int> (limit.count())) == 1;
    }

    int listener = -1;

private:
    juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("orvane-speech", "");
    std::string path;
};

/** A speech server that takes each connection and never answers: only the test reads from it. */
class SilentSpeechServer : public SpeechServerSocket
{
public:
    ~SilentSpeechServer()
    {
        for (int fd : clients)
            close (fd);
    }

    /** Ends each connection, as a server that died would. */
    void hangUp()
    {
        for (int fd : clients)
            shutdown (fd, SHUT_RDWR);
    }

    /** Whether a client connected and sent its first command, which it now waits to hear
        answered, within `limit`. */
    bool clientWaitingForAnAnswer (std::chrono::milliseconds limit)
    {
        if (! readable (listener, limit))
            return false;
        const int client = accept (listener, nullptr, nullptr);
        if (client < 0)
            return false;
        clients.push_back (client);
        return readable (client, limit);
    }

private:
    std::vector<int> clients;
};

/** A speech server that answers as speech-dispatcher does and writes down each text it is asked
    to speak, served on a thread of its own for one client at a time. */
class RecordingSpeechServer : public SpeechServerSocket
{
public:
    RecordingSpeechServer() : serving ([this] { serve(); }) {}

    ~RecordingSpeechServer()
    {
        stopping = true;
        serving.join();
    }

    /** What it was asked to speak, once it has been asked `count` times, or when `limit` is up. */
    std::vector<std::string> heard (size_t count, std::chrono::milliseconds limit)
    {
        std::unique_lock<std::mutex> lock (mutex);
        changed.wait_for (lock, limit, [&] { return texts.size() >= count; });
        return texts;
    }

private:
    void serve()
    {
        while (! stopping)
        {
            if (! readable (listener, std::chrono::milliseconds (50)))
                continue;
            const int client = accept (listener, nullptr, nullptr);
            if (client < 0)
                continue;
            converse (client);
            close (client);
        }
    }

    /** Answers every command with success, and the text after SPEAK, up to its "." line, as
        queued; until the client goes. */
    void converse (int client)
    {
        std::string pending, text;
        bool receiving = false;
        char buffer[4096];
        while (! stopping)
        {
            if (! readable (client, std::chrono::milliseconds (50)))
                continue;
            const auto got = read (client, buffer, sizeof (buffer));
            if (got <= 0)
                return;
            pending.append (buffer, static_cast<size_t> (got));
            for (size_t end; (end = pending.find ("\r\n")) != std::string::npos;)
            {
                const auto line = pending.substr (0, end);
                pending.erase (0, end + 2);
                if (receiving && line != ".")
                {
                    text += (text.empty() ? "" : "\n") + line;
                    continue;
                }
                if (receiving)
                {
                    receiving = false;
                    {
                        const std::lock_guard<std::mutex> lock (mutex);
                        texts.push_back (std::exchange (text, {}));
                    }
                    changed.notify_all();
                    answer (client, "225-1\r\n225 OK MESSAGE QUEUED\r\n");
                }
                else if (juce::String (line).equalsIgnoreCase ("SPEAK"))
                {
                    receiving = true;
                    answer (client, "230 OK RECEIVING DATA\r\n");
                }
                else
                {
                    answer (client, "200 OK\r\n");
                }
            }
        }
    }

    // A client that has gone is not answered: no SIGPIPE for the test.
    static void answer (int client, const std::string& reply)
    {
        [[maybe_unused]] auto sent = send (client, reply.data(), reply.size(), MSG_NOSIGNAL);
    }

    std::atomic<bool> stopping { false };
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> texts;
    std::thread serving;
};

/** Sets an environment variable for the life of the object. */
class ScopedVariable
{
public:
    ScopedVariable (const char* n, const std::string& value) : name (n)
    {
        if (const char* old = std::getenv (name))
            previous = old;
        setenv (name, value.c_str(), 1);
    }
    ~ScopedVariable()
    {
        if (previous.has_value())
            setenv (name, previous->c_str(), 1);
        else
            unsetenv (name);
    }

private:
    const char* name;
    std::optional<std::string> previous;
};
} // namespace

// Where the app speaks itself (the Linux desktop) and no screen reader runs, the worker speaks a
// sentence only if its output's user had turned speech on when it was said: one editor's switch
// turns on no other's, and a sentence said before the switch went off is not said after.
TEST (SpeechWorker, WithoutAScreenReaderSpeaksOnlyWhatAUserTurnedOn)
{
    RecordingSpeechServer server;
    const ScopedVariable address ("SPEECHD_ADDRESS", server.address());
    // No session bus, so no screen reader: nothing to find in the runtime folder either.
    const ScopedVariable bus ("DBUS_SESSION_BUS_ADDRESS", "");
    const ScopedVariable runtime ("XDG_RUNTIME_DIR", server.folderPath());
    juce::Component owner;

    SpeechOutput quiet (owner), chosen (owner);
    chosen.setUserSwitch (true);
    quiet.say ("not heard: no switch", Cause::news);
    chosen.say ("A4, in tune", Cause::news);
    quiet.say ("not heard: another editor's switch", Cause::request);
    chosen.setUserSwitch (false);
    chosen.say ("not heard: switched off", Cause::news);
    quiet.setUserSwitch (true);
    quiet.say ("speech: on change", Cause::request);

    // The worker takes the sentences in order, so whatever it let through wrongly would be heard
    // before the last one.
    const std::vector<std::string> expected = { "A4, in tune", "speech: on change" };
    EXPECT_EQ (server.heard (expected.size(), std::chrono::seconds (10)), expected);
}

/** How many threads of this process are the speech worker, by the name it gives itself. */
int speechWorkers()
{
    int count = 0;
    for (const auto& task : juce::File ("/proc/self/task").findChildFiles (juce::File::findDirectories, false))
        count += task.getChildFile ("comm").loadFileAsString().trim() == SpeechOutput::workerThreadName ? 1 : 0;
    return count;
}

/** Whether the library by this name is loaded into the process. */
bool loaded (const char* library)
{
    void* handle = dlopen (library, RTLD_LAZY | RTLD_NOLOAD);
    if (handle != nullptr)
        dlclose (handle);
    return handle != nullptr;
}

// Editors opened and closed one after another while the speech server hangs (a host's user opens
// the plug-in's window again and again): the one worker, stuck on its first sentence, is the one
// every editor finds, and letting go of each returns at once.
TEST (SpeechWorker, OneForTheProcessHoweverManyEditorsOpenWhileTheServerNeverAnswers)
{
    SilentSpeechServer server;
    const ScopedVariable address ("SPEECHD_ADDRESS", server.address());
    juce::Component owner;

    for (int editor = 1; editor <= 5; ++editor)
    {
        auto output = std::make_unique<SpeechOutput> (owner);
        output->setUserSwitch (true);
        output->say ("A4, in tune", Cause::news);
        if (editor == 1)
        {
            ASSERT_TRUE (server.clientWaitingForAnAnswer (std::chrono::seconds (10)));
        }
        EXPECT_EQ (speechWorkers(), 1) << "editor " << editor;

        // Should letting go wait for the worker, the server hangs up in the end, so that the test
        // fails rather than hangs: letting go must have returned before that, however busy the
        // machine.
        std::promise<void> letGo;
        std::atomic<bool> hungUp { false };
        std::thread hangUp (
            [&server, &hungUp, done = letGo.get_future()]
            {
                if (done.wait_for (std::chrono::seconds (60)) != std::future_status::ready)
                {
                    hungUp = true;
                    server.hangUp();
                }
            });
        output.reset();
        const bool returnedFirst = ! hungUp;
        letGo.set_value();
        hangUp.join();
        EXPECT_TRUE (returnedFirst) << "editor " << editor << ": letting go waited for the server";
    }
    EXPECT_EQ (speechWorkers(), 1);
}

// The plug-in's editor opened, its reading, a notice and the R key said into it, and closed, with
// speech off and no screen reader (no session bus): no worker, and neither libspeechd nor GIO
// loaded. (The plug-in's own library is pinned only by a worker; the VST3 host's check,
// "plugin_host editor-unload", sees it unload.)
TEST (SpeechWorker, NothingStartsOrLoadsWhereNobodyListens)
{
    if (speechWorkers() > 0)
        GTEST_SKIP() << "an earlier test in this process started the worker";
    const bool speechdBefore = loaded ("libspeechd.so.2"), gioBefore = loaded ("libgio-2.0.so.0");

    RecordingSpeechServer server;
    const ScopedVariable address ("SPEECHD_ADDRESS", server.address());
    const ScopedVariable bus ("DBUS_SESSION_BUS_ADDRESS", "");
    const ScopedVariable runtime ("XDG_RUNTIME_DIR", server.folderPath());
    {
        ProcessorWithEditor plugin;
        auto& e = plugin.e;
        double now = P::lastTickMs (e);
        for (int tick = 0; tick < 60; ++tick) // a held A4, then silence: said at the default level
        {
            plugin.processor.audioBlocks.fetch_add (1);
            plugin.processor.levelDb.store (tick < 30 ? -20.0f : -90.0f);
            plugin.processor.frequencyHz.store (440.0f);
            plugin.processor.voiced.store (tick < 30);
            e.refresh (now += 16.0);
        }
        e.announceNotice ("No audio: the input device stopped");
        EXPECT_TRUE (e.keyPressed (juce::KeyPress ('r')));
        EXPECT_EQ (speechWorkers(), 0);
    }
    EXPECT_EQ (speechWorkers(), 0);
    EXPECT_EQ (loaded ("libspeechd.so.2"), speechdBefore);
    EXPECT_EQ (loaded ("libgio-2.0.so.0"), gioBefore);
}
#endif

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

//==============================================================================
namespace
{
using Role = juce::AccessibilityRole;
using Element = FocusSpeaker::Element;

struct FocusCase
{
    const char* what;
    Element element;
    const char* onFocus;
    const char* onValueChange;
};
} // namespace

// What the focus says, kind by kind: the name, the value with its description (the editor's
// controls keep their unit there), the kind, and the state worth saying.
TEST (FocusSpeech, EachKindOfElementInWords)
{
    const FocusCase cases[] = {
        // what, { name, value, description, role, checkable, checked, expandable }, on focus, on a change of value
        { "slider with a unit",
          { "A4 calibration", "440.0", "hertz", Role::slider, false, false, false },
          "A4 calibration, 440.0 hertz, slider",
          "440.0 hertz" },
        { "slider without", { "Strictness", "0.50", "", Role::slider, false, false, false }, "Strictness, 0.50, slider", "0.50" },
        { "combo box",
          { "Strobe drive", "cents (uniform)", "", Role::comboBox, false, false, true },
          "Strobe drive, cents (uniform), combo box",
          "cents (uniform)" },
        { "named by its value", { "JACK", "JACK", "", Role::comboBox, false, false, true }, "JACK, combo box", "" },
        { "menu item", { "Audio/MIDI Settings...", "", "", Role::menuItem, false, false, false }, "Audio/MIDI Settings..., menu item", "" },
        { "ticked item", { "On change", "", "", Role::menuItem, true, true, false }, "On change, menu item, ticked", "" },
        { "submenu", { "Speech", "", "", Role::menuItem, false, false, true }, "Speech, menu item, submenu", "" },
        { "check box",
          { "Mute audio input", "", "", Role::toggleButton, true, false, false },
          "Mute audio input, check box, not ticked",
          "" },
        { "button", { "Options", "", "", Role::button, false, false, false }, "Options, button", "" },
        { "unnamed menu", { "", "", "", Role::popupMenu, false, false, false }, "menu", "" },
        { "text", { "Audio device type", "", "", Role::staticText, false, false, false }, "Audio device type", "" },
        { "description alone", { "Tuner", "", "no note", Role::unspecified, false, false, false }, "Tuner, no note", "" },
        { "typed value",
          { "A4 calibration", "440.5", "", Role::editableText, false, false, false },
          "A4 calibration, 440.5, edit text",
          "440.5" },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (FocusSpeaker::onFocus (c.element), c.onFocus) << c.what;
        EXPECT_EQ (FocusSpeaker::onValueChange (c.element), c.onValueChange) << c.what;
    }
}

// The same words from the handlers JUCE makes for real components: the editor's controls, and a
// combo box named by the label attached to it, as in JUCE's audio settings.
TEST_F (AccessibleEditor, EachControlSaysWhatItIsAndHolds)
{
    juce::Component dialog;
    juce::ComboBox deviceType;
    deviceType.addItem ("JACK", 1);
    deviceType.setSelectedId (1, juce::dontSendNotification);
    dialog.addAndMakeVisible (deviceType);
    juce::Label label ({}, "Audio device type:");
    label.attachToComponent (&deviceType, true);
    juce::ToggleButton mute ("Mute audio input");

    const std::pair<juce::Component*, const char*> cases[] = {
        { &P::a4Slider (e), "A4 calibration, 440.0 hertz, slider" },
        { &P::driveBox (e), "Strobe drive, cents (uniform), combo box" },
        { &deviceType, "Audio device type, JACK, combo box" },
        { &mute, "Mute audio input, check box, not ticked" },
    };
    for (auto [component, expected] : cases)
        EXPECT_EQ (FocusSpeaker::onFocus (FocusSpeaker::elementOf (*handlerOf (*component))), expected);
}

//==============================================================================
namespace
{
/** One look at the focus: when, what it is on (a name of focusElements, empty: nothing), its
    value then, the keys that reached it since the last look and what they typed, a dialog that
    closed, and what is to be said. */
struct Look
{
    double ms;
    const char* on;
    const char* value;
    bool keyed;
    const char* typed;
    const char* closed;
    const char* said;
};

struct FocusStory
{
    const char* what;
    std::vector<Look> looks;
};

Element focusElement (const juce::String& on, const juce::String& value)
{
    if (on == "a4")
        return { "A4 calibration", value, "hertz", Role::slider, false, false, false };
    if (on == "box")
        return { "A4 calibration", value, "hertz", Role::editableText, false, false, false };
    if (on == "mute")
        return { "Mute audio input", "", "", Role::toggleButton, true, value == "on", false };
    return { on, "", "", Role::button, false, false, false };
}
} // namespace

// What is said as the focus and its value move, look by look (20 a second in the app): a value
// that a key changed at once; one that moves by itself (automation, MIDI) once it has stayed put
// for half a second, the latest alone; in a text field, what is typed or deleted.
TEST (FocusSpeech, WhatIsSaidAsTheFocusAndItsValueMove)
{
    const FocusStory stories[] = {
        { "a key moves the value: said at once",
          { { 0, "a4", "440.0", false, "", "", "A4 calibration, 440.0 hertz, slider" },
            { 50, "a4", "440.5", true, "", "", "440.5 hertz" },
            { 100, "a4", "441.0", true, "", "", "441.0 hertz" },
            { 700, "a4", "441.0", false, "", "", "" } } },
        { "automation moves it: the latest value, once it has stayed put for half a second",
          { { 0, "a4", "440.0", false, "", "", "A4 calibration, 440.0 hertz, slider" },
            { 50, "a4", "440.5", false, "", "", "" },
            { 100, "a4", "441.0", false, "", "", "" },
            { 400, "a4", "441.5", false, "", "", "" },
            { 850, "a4", "441.5", false, "", "", "" },
            { 900, "a4", "441.5", false, "", "", "441.5 hertz" },
            { 2000, "a4", "441.5", false, "", "", "" } } },
        { "automation, then the user's key: the key's value at once, nothing after",
          { { 0, "a4", "440.0", false, "", "", "A4 calibration, 440.0 hertz, slider" },
            { 50, "a4", "445.0", false, "", "", "" },
            { 100, "a4", "445.5", true, "", "", "445.5 hertz" },
            { 1000, "a4", "445.5", false, "", "", "" } } },
        { "automation moves it back where it was said: nothing new to say",
          { { 0, "a4", "440.0", false, "", "", "A4 calibration, 440.0 hertz, slider" },
            { 50, "a4", "445.0", false, "", "", "" },
            { 100, "a4", "440.0", false, "", "", "" },
            { 1000, "a4", "440.0", false, "", "", "" } } },
        { "the focus moves on while a value settles: the new focus only",
          { { 0, "a4", "440.0", false, "", "", "A4 calibration, 440.0 hertz, slider" },
            { 50, "a4", "445.0", false, "", "", "" },
            { 100, "Options", "", true, "", "", "Options, button" },
            { 1000, "Options", "", false, "", "", "" } } },
        { "a check box ticked by key, then by itself",
          { { 0, "mute", "off", false, "", "", "Mute audio input, check box, not ticked" },
            { 50, "mute", "on", true, " ", "", "ticked" },
            { 100, "mute", "off", false, "", "", "" },
            { 600, "mute", "off", false, "", "", "not ticked" } } },
        { "the value box: its value as it opens, what is typed, what is deleted",
          { { 0, "a4", "440.0", false, "", "", "A4 calibration, 440.0 hertz, slider" },
            { 50, "box", "440.0", true, "", "", "A4 calibration, 440.0 hertz, edit text" },
            { 100, "box", "4", true, "4", "", "4" },
            { 150, "box", "44", true, "4", "", "4" },
            { 200, "box", "44.", true, ".", "", "dot" },
            { 250, "box", "44.5", true, "5", "", "5" },
            { 300, "box", "44.", true, "", "", "5" },
            { 350, "box", "4.", true, "", "", "4" },
            { 400, "box", "42.5", true, "25", "", "2 5" },
            { 450, "box", "42.5", true, "", "", "" } } },
        { "a dialog closes and leaves the focus nowhere, or on a control",
          { { 0, "Test", "", false, "", "", "Test, button" },
            { 50, "", "", true, "", "Audio/MIDI Settings", "Audio/MIDI Settings closed" },
            { 100, "Options", "", false, "", "", "Options, button" },
            { 150, "Options", "", false, "", "Audio/MIDI Settings", "Audio/MIDI Settings closed" },
            { 200, "Test", "", false, "", "", "Test, button" },
            { 250, "Options", "", true, "", "Audio/MIDI Settings", "Audio/MIDI Settings closed. Options, button" } } },
        { "the focus lost and back on the same control: said again",
          { { 0, "a4", "440.0", false, "", "", "A4 calibration, 440.0 hertz, slider" },
            { 50, "", "", false, "", "", "" },
            { 100, "a4", "440.0", false, "", "", "A4 calibration, 440.0 hertz, slider" } } },
    };
    for (const auto& story : stories)
    {
        FocusSpeaker::Rule rule;
        juce::String lastOn;
        for (const auto& look : story.looks)
        {
            const auto element = focusElement (look.on, look.value);
            FocusSpeaker::Rule::Seen seen;
            seen.element = *look.on != 0 ? &element : nullptr;
            seen.moved = *look.on != 0 && lastOn != look.on;
            seen.keyed = look.keyed;
            seen.typed = look.typed;
            seen.closed = look.closed;
            lastOn = look.on;
            EXPECT_EQ (rule.next (look.ms, seen), look.said) << story.what << ", at " << look.ms << " ms";
        }
    }
}

// A host's automation moves the focused slider for two seconds, 20 steps a second, while the
// focus is looked at as often: one sentence once it stops, with the last value, not forty that
// cut each other off.
TEST_F (AccessibleEditor, AutomationMovingTheFocusedSliderIsSaidOnceItSettles)
{
    const auto handler = handlerOf (P::a4Slider (e));
    std::vector<std::pair<double, juce::String>> said;
    double now = 0.0;
    FocusSpeaker speaker ([&] (const juce::String& text) { said.emplace_back (now, text); }, [&] { return handler.get(); });

    speaker.look (now);
    for (int step = 1; step <= 40; ++step)
    {
        now += 50.0;
        setParameter (processor, Parameters::a4, 440.0f + 0.5f * static_cast<float> (step));
        speaker.look (now);
    }
    for (int idle = 0; idle < 40; ++idle)
        speaker.look (now += 50.0);

    const std::vector<std::pair<double, juce::String>> expected = { { 0.0, "A4 calibration, 440.0 hertz, slider" },
                                                                    { 2500.0, "460.0 hertz" } };
    EXPECT_EQ (said, expected);
}

// What a value box (a slider's text box, opened with Return) holds, as the focus reads it.
TEST_F (AccessibleEditor, TheValueBoxSaysItsValueAsItOpens)
{
    auto& slider = P::a4Slider (e);
    ASSERT_TRUE (slider.keyPressed (juce::KeyPress (juce::KeyPress::returnKey)));
    auto* typing = slider.valueBox()->getCurrentTextEditor();
    ASSERT_NE (typing, nullptr);
    EXPECT_EQ (FocusSpeaker::onFocus (FocusSpeaker::elementOf (*handlerOf (*typing))), "A4 calibration, 440.0 hertz, edit text");
    typing->setText ("44");
    EXPECT_EQ (FocusSpeaker::elementOf (*handlerOf (*typing)).value, "44");
    slider.valueBox()->hideEditor (true);
}

//==============================================================================
// The strip's text as a screen reader's user hears it, on the window's ticks.
TEST (NoticeSpeech, SaidAsItAppearsOrChangesNeverTwiceInASecondOnceWhileTheDeviceFlaps)
{
    const juce::String stopped = "No audio: the input device stopped", none = "No audio: no audio device is open";
    struct Case
    {
        const char* what;
        std::vector<std::pair<double, juce::String>> shown; // from that time on, in ms
        std::vector<std::pair<double, juce::String>> said;
    };
    // A device that keeps reopening and failing: the strip shows for a second or two, then clears
    // for a second or two while the watch tries again, for as long as it fails.
    std::vector<std::pair<double, juce::String>> flapping;
    for (double t = 0; t < 40000; t += 3000)
    {
        flapping.emplace_back (t, stopped);
        flapping.emplace_back (t + 2000, "");
    }
    const Case cases[] = {
        { "appears and stays", { { 0, "" }, { 500, stopped } }, { { 500, stopped } } },
        { "comes and goes within a second, twice", { { 0, stopped }, { 250, "" }, { 500, stopped }, { 750, "" } }, { { 0, stopped } } },
        { "changes within a second: said as it stands then", { { 0, stopped }, { 250, none } }, { { 0, stopped }, { 1000, none } } },
        { "changes and goes within a second", { { 0, stopped }, { 250, none }, { 500, "" } }, { { 0, stopped } } },
        { "changes back within a second", { { 0, stopped }, { 250, none }, { 500, stopped } }, { { 0, stopped } } },
        { "a device that flaps: said once", flapping, { { 0, stopped } } },
        { "gone for a few seconds, then back", { { 0, stopped }, { 250, "" }, { 5000, stopped } }, { { 0, stopped } } },
        { "another notice in between: the first is news again",
          { { 0, stopped }, { 1000, "" }, { 2000, none }, { 3000, "" }, { 4000, stopped } },
          { { 0, stopped }, { 2000, none }, { 4000, stopped } } },
        { "gone for half a minute, then back",
          { { 0, stopped }, { 250, "" }, { 31000, stopped } },
          { { 0, stopped }, { 31000, stopped } } },
    };
    for (const auto& c : cases)
    {
        NoticeSpeech speech;
        std::vector<std::pair<double, juce::String>> said;
        size_t next = 0;
        juce::String shown;
        for (double t = 0; t <= 45000; t += 250) // the window's tick, 4 Hz
        {
            while (next < c.shown.size() && c.shown[next].first <= t)
                shown = c.shown[next++].second;
            if (const auto text = speech.update (t, shown); text.isNotEmpty())
                said.emplace_back (t, text);
        }
        EXPECT_EQ (said, c.said) << c.what;
    }
}

//==============================================================================
namespace
{
/** The pixels of the frame a focus mark draws around `control`. */
juce::Rectangle<int> markRing (juce::Component& control, int side)
{
    auto outer = control.getBounds().expanded (OrvaneAudioProcessorEditor::focusMarkGap);
    switch (side)
    {
        case 0:
            return outer.removeFromTop (2);
        case 1:
            return outer.removeFromBottom (2);
        case 2:
            return outer.removeFromLeft (2);
        default:
            return outer.removeFromRight (2);
    }
}

bool marked (const juce::Image& image, juce::Component& control)
{
    for (int side = 0; side < 4; ++side)
        if (anyPixel (image, markRing (control, side), [] (juce::Colour c) { return c != brightTextColour; }))
            return false;
    return true;
}
} // namespace

TEST_F (AccessibleEditor, TheFocusMarkAppearsOnlyOnceTheKeyboardIsUsed)
{
    const auto atLaunch = render (e);
    for (auto* control : P::controls (e))
        for (int side = 0; side < 4; ++side)
            EXPECT_FALSE (anyPixelOf (atLaunch, markRing (*control, side), brightTextColour)) << control->getTitle();

    // The focus moved by the mouse, or by the window as it opens: the picture stays as it is.
    P::focusMoved (e, &P::gateSlider (e));
    const auto afterClick = render (e);
    ASSERT_EQ (afterClick.getBounds(), atLaunch.getBounds());
    int differing = 0;
    for (int y = 0; y < atLaunch.getHeight(); ++y)
        for (int x = 0; x < atLaunch.getWidth(); ++x)
            differing += atLaunch.getPixelAt (x, y) != afterClick.getPixelAt (x, y) ? 1 : 0;
    EXPECT_EQ (differing, 0);

    // Tab on the first slider: the key goes on to move the focus, and the mark follows it.
    EXPECT_FALSE (P::keyReaches (e, P::a4Slider (e), juce::KeyPress (juce::KeyPress::tabKey)));
    P::focusMoved (e, &P::gateSlider (e));
    auto image = render (e);
    EXPECT_TRUE (marked (image, P::gateSlider (e)));
    EXPECT_FALSE (marked (image, P::a4Slider (e)));

    // Into the drive box's list and out of the editor.
    P::focusMoved (e, &P::driveBox (e));
    image = render (e);
    EXPECT_TRUE (marked (image, P::driveBox (e)));
    EXPECT_FALSE (marked (image, P::gateSlider (e)));
    P::focusMoved (e, nullptr);
    for (auto* control : P::controls (e))
        EXPECT_FALSE (marked (render (e), *control));
}
