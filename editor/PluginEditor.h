#pragma once

#include "Fonts.h"
#include "KeyboardSlider.h"
#include "NamedComboBox.h"
#include "NoteNaming.h"
#include "speech/ReadingAnnouncer.h"
#include "RepaintFallback.h"
#include "speech/SpeechLevelChoice.h"
#include "speech/SpeechOutput.h"
#include "StrobeBand.h"
#include "processor/ParameterTable.h"
#include "processor/PluginProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <functional>
#include <memory>

/** The tuner's window content: the display on the left (note name, readout, two strobe bands,
    level meter) and one control per parameter on the right. A 60 Hz timer turns the processor's
    published detection into the display state; painting only reads that state. Screen readers
    find the reading in words as the editor's description and hear it as it changes; each control
    carries its caption's words, and the keyboard reaches the controls in the order they stand.
    R says the reading now and V steps through how much is said (ReadingAnnouncer::Level). Once
    the keyboard is used (Tab, an arrow), the focused control carries a mark; never before. */
class OrvaneAudioProcessorEditor : public juce::AudioProcessorEditor,
                                   private juce::Timer,
                                   private juce::FocusChangeListener,
                                   private SpeechLevelChoice::Listener
{
public:
    explicit OrvaneAudioProcessorEditor (OrvaneAudioProcessor&);
    ~OrvaneAudioProcessorEditor() override;

    void paint (juce::Graphics&) override;
    void paintOverChildren (juce::Graphics&) override;
    void resized() override;

    /** One refresh of the display as at the clock reading `nowMs` (milliseconds, on the
        getMillisecondCounterHiRes scale). The timer calls it with the current time. */
    void refresh (double nowMs);

    bool keyPressed (const juce::KeyPress& key) override;

    /** Where how much is said is held (the app's choice, kept in its settings), which must outlive
        the editor; until then the editor's own, for as long as it lives. The editor follows it, the
        user's choice turning speech on where no screen reader runs (SpeechOutput), and its key asks
        it for the next level. */
    void useSpeechLevel (SpeechLevelChoice& choice);
    SpeechLevelChoice& speechLevel() noexcept { return *speechLevelChoice; }

    /** Says a notice shown over the editor, such as why no audio arrives, as news, where the
        reading is heard. */
    void announceNotice (const juce::String& text) { speech.say (text, ReadingAnnouncer::Cause::news); }

    static constexpr int sayReadingKey = 'R';     // says the reading now
    static constexpr int speechLevelKey = 'V';    // the next level of how much is said
    static constexpr float focusMarkWidth = 2.0f; // px, the focused control's frame once the keyboard is in use
    static constexpr int focusMarkGap = 3;        // px between the control and its frame

    static constexpr int defaultWidth = 820, defaultHeight = 470; // px, at a scale of 1
    static constexpr double holdMs = 300.0;                       // a detection stays on screen this long
    static constexpr float noAudioLevelDb = -120.0f;              // the level shown while no audio arrives
    static constexpr double maxTickSeconds = 0.05;                // larger gaps between ticks move the bands no further
    static constexpr float maxStripeSpeed = 600.0f;               // px per second

private:
    friend struct EditorProbe; // tests read the display state and the layout

    void timerCallback() override;
    void globalFocusChanged (juce::Component* focused) override;
    void speechLevelChanged (const SpeechLevelChoice& choice) override;
    void markFocus (juce::Component* control);

    /** A control on the right, its caption and the parameter it sets. */
    struct ControlRow
    {
        juce::Component& control;
        juce::Label& caption;
        const ParameterInfo& parameter;
    };
    std::array<ControlRow, 6> controlRows(); // top to bottom, the order Tab takes
    void setupSlider (juce::Slider& slider, juce::Label& label, const juce::String& text);

    /** Sets a band's phase and colour for this tick; `rawSpeed` in px per second before the clamp. */
    void moveBand (StrobeBand& band, float rawSpeed, float dt, float brightness, juce::Colour base);

    OrvaneAudioProcessor& processorRef;

    StrobeBand bandX1, bandX4;

    KeyboardSlider a4Slider, gateSlider, strictSlider, sensSlider, windowSlider;
    juce::Label a4Label, gateLabel, strictLabel, sensLabel, windowLabel, driveLabel;
    NamedComboBox driveBox;

    // Declared after the controls, so that each is destroyed before the control it listens to.
    using SliderAttachment = juce::AudioProcessorValueTreeState::SliderAttachment;
    std::unique_ptr<SliderAttachment> a4Attachment, gateAttachment, strictAttachment, sensAttachment, windowAttachment;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment> driveAttachment;

    // Live parameter values, looked up once.
    std::atomic<float>* a4Value = nullptr;
    std::atomic<float>* gateValue = nullptr;
    std::atomic<float>* sensValue = nullptr;
    std::atomic<float>* windowValue = nullptr;
    std::atomic<float>* driveValue = nullptr;

    juce::Rectangle<int> noteArea, readoutArea, bandsArea, meterArea;

    // Display state: written by refresh, read by painting.
    double lastTickMs = 0.0;
    AudioArrival audio;        // when the processor last received a block
    bool audioArriving = true; // false once no block has arrived for the hold; the meter then sits at its floor
    double lastPitchMs = -1e9;
    float heldHz = 0.0f;
    bool inTune = false;
    bool hasPitch = false;
    juce::String noteText = "--";
    juce::String readoutText = "listening...";
    juce::Colour noteColour = dimTextColour;
    SpeechOutput speech { *this }; // where the announcements are heard
    ReadingAnnouncer announcer;    // the reading in words: the editor's description, and what screen readers hear
    SpeechLevelChoice ownSpeechLevel;
    SpeechLevelChoice* speechLevelChoice = &ownSpeechLevel; // how much the announcer says

    /** Marks keyboard use: a key that reaches a control (Tab, an arrow) turns the focus mark on. */
    struct KeyboardUse : juce::KeyListener
    {
        explicit KeyboardUse (OrvaneAudioProcessorEditor& e) : editor (e) {}
        bool keyPressed (const juce::KeyPress&, juce::Component* control) override;
        OrvaneAudioProcessorEditor& editor;
    };
    KeyboardUse keyboardUse { *this };
    bool keyboardInUse = false;
    juce::Component* markedControl = nullptr;                                            // the control framed, once the keyboard is in use
    RepaintFallback repaintFallback { *this, juce::Time::getMillisecondCounterHiRes() }; // painting when no vertical blank comes

    // Built once, so that painting only draws: fonts, and the centre marker's triangle (set by resized).
    const juce::Font noteFont = boldDisplayFont (92.0f);
    const juce::Font readoutFont = displayFont (22.0f);
    const juce::Font captionFont = displayFont (14.0f);
    const juce::Font smallFont = displayFont (12.0f);
    juce::Path centreTriangle;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OrvaneAudioProcessorEditor)
};
