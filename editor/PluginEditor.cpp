#include "PluginEditor.h"

#include "Fonts.h"
#include "Palette.h"
#include "RepaintFallback.h"
#include "processor/ParameterTable.h"

#include <cmath>

namespace
{
constexpr float meterFloorDb = -72.0f; // the level meter's left edge; its right edge is 0 dBFS

/** Live values come from other threads and from hosts; a non-finite one is read as its fallback,
    so that nothing non-finite reaches a pixel position or a colour channel. */
float finiteOr (float value, float fallback) { return std::isfinite (value) ? value : fallback; }

/** Fraction of the meter's width for a level in dB. */
float meterFraction (float db) { return juce::jlimit (0.0f, 1.0f, (db - meterFloorDb) / -meterFloorDb); }

/** Runs `fill` with the clip narrowed to `bounds`, which must hold everything it draws. The
    renderer rasterises a path over the whole clip area, which while the display ticks is the box
    around every repaint region; narrowing it first gives the same pixels for a fraction of the work. */
template <typename Fill>
void fillWithin (juce::Graphics& g, juce::Rectangle<float> bounds, Fill&& fill)
{
    const juce::Graphics::ScopedSaveState state (g);
    if (g.reduceClipRegion (bounds.getSmallestIntegerContainer().expanded (1)))
        fill();
}

/** Gives a control its caption's words for screen readers: the title as its name and the unit,
    if it has one, as its description, which they say after the value ("A4 calibration, 440.0
    hertz"). The caption itself is hidden from them, so that each name is heard once. `order` is
    the control's place in the keyboard's order, from 1. */
void nameControl (juce::Component& control, juce::Label& caption, const ParameterInfo& parameter, int order)
{
    control.setTitle (Parameters::title (parameter));
    control.setDescription (parameter.spokenUnit);
    control.setExplicitFocusOrder (order);
    caption.setAccessible (false);
}
} // namespace

OrvaneAudioProcessorEditor::OrvaneAudioProcessorEditor (OrvaneAudioProcessor& p) : juce::AudioProcessorEditor (p), processorRef (p)
{
    bandX1.period = 56.0f;
    bandX1.label = "x1";
    bandX4.period = 18.0f;
    bandX4.label = "x4";
    addAndMakeVisible (bandX1);
    addAndMakeVisible (bandX4);

    setupSlider (a4Slider, a4Label, Parameters::caption (Parameters::a4));
    setupSlider (gateSlider, gateLabel, Parameters::caption (Parameters::gate));
    setupSlider (strictSlider, strictLabel, Parameters::caption (Parameters::strict));
    setupSlider (sensSlider, sensLabel, Parameters::caption (Parameters::sens));
    setupSlider (windowSlider, windowLabel, Parameters::caption (Parameters::window));

    // Keeps the label's default font, unlike the slider captions.
    driveLabel.setText (Parameters::caption (Parameters::drive), juce::dontSendNotification);
    driveLabel.setColour (juce::Label::textColourId, dimTextColour);
    addAndMakeVisible (driveLabel);

    driveBox.addItemList (juce::StringArray (Parameters::drive.choices, Parameters::drive.numChoices), 1);
    addAndMakeVisible (driveBox);

    // Tab goes through the controls top to bottom. The display is the reading in words; the
    // stripes say nothing the words do not.
    int order = 0;
    for (auto& row : controlRows())
    {
        nameControl (row.control, row.caption, row.parameter, ++order);
        row.control.addKeyListener (&keyboardUse);
    }
    juce::Desktop::getInstance().addFocusChangeListener (this);

    setTitle ("Tuner");
    setDescription (announcer.sentence());
    announcer.setSink ([this] (const juce::String& text, ReadingAnnouncer::Cause cause) { speech.say (text, cause); });
    speechLevelChoice->addListener (this);
    speechLevelChanged (*speechLevelChoice);
    bandX1.setAccessible (false);
    bandX4.setAccessible (false);

    auto& apvts = processorRef.apvts;
    a4Attachment = std::make_unique<SliderAttachment> (apvts, Parameters::a4.id, a4Slider);
    gateAttachment = std::make_unique<SliderAttachment> (apvts, Parameters::gate.id, gateSlider);
    strictAttachment = std::make_unique<SliderAttachment> (apvts, Parameters::strict.id, strictSlider);
    sensAttachment = std::make_unique<SliderAttachment> (apvts, Parameters::sens.id, sensSlider);
    windowAttachment = std::make_unique<SliderAttachment> (apvts, Parameters::window.id, windowSlider);
    driveAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ComboBoxAttachment> (apvts, Parameters::drive.id, driveBox);

    a4Value = apvts.getRawParameterValue (Parameters::a4.id);
    gateValue = apvts.getRawParameterValue (Parameters::gate.id);
    sensValue = apvts.getRawParameterValue (Parameters::sens.id);
    windowValue = apvts.getRawParameterValue (Parameters::window.id);
    driveValue = apvts.getRawParameterValue (Parameters::drive.id);

    setSize (defaultWidth, defaultHeight);

    audio.count = processorRef.audioSamples.load();
    lastTickMs = juce::Time::getMillisecondCounterHiRes();
    startTimerHz (60);
}

OrvaneAudioProcessorEditor::~OrvaneAudioProcessorEditor()
{
    speechLevelChoice->removeListener (this);
    juce::Desktop::getInstance().removeFocusChangeListener (this);
    for (auto& row : controlRows())
        row.control.removeKeyListener (&keyboardUse);
}

void OrvaneAudioProcessorEditor::setupSlider (juce::Slider& slider, juce::Label& label, const juce::String& text)
{
    slider.setSliderStyle (juce::Slider::LinearHorizontal);
    slider.setTextBoxStyle (juce::Slider::TextBoxRight, false, 64, 18);
    addAndMakeVisible (slider);

    label.setText (text, juce::dontSendNotification);
    label.setColour (juce::Label::textColourId, dimTextColour);
    label.setFont (captionFont);
    addAndMakeVisible (label);
}

//==============================================================================
void OrvaneAudioProcessorEditor::resized()
{
    auto area = getLocalBounds().reduced (14);
    auto controls = area.removeFromRight (250);
    controls.removeFromLeft (12);

    for (auto& row : controlRows())
    {
        auto place = controls.removeFromTop (64);
        row.caption.setBounds (place.removeFromTop (18));
        row.control.setBounds (place.removeFromTop (34));
    }

    noteArea = area.removeFromTop (120);
    readoutArea = area.removeFromTop (34);
    area.removeFromTop (16);
    bandsArea = area.removeFromTop (150);

    const int bandHeight = (bandsArea.getHeight() - 6) / 2;
    bandX1.setBounds (bandsArea.getX(), bandsArea.getY(), bandsArea.getWidth(), bandHeight);
    bandX4.setBounds (bandsArea.getX(), bandsArea.getY() + bandsArea.getHeight() - bandHeight, bandsArea.getWidth(), bandHeight);

    area.removeFromTop (14);
    const auto meterRow = area.removeFromTop (10);
    const int meterWidth = juce::jmin (meterRow.getWidth(), 240);
    meterArea = { meterRow.getX() + (meterRow.getWidth() - meterWidth) / 2, meterRow.getY() + (meterRow.getHeight() - 8) / 2, meterWidth,
                  8 };

    const int cx = bandsArea.getX() + bandsArea.getWidth() / 2;
    const auto top = static_cast<float> (bandsArea.getY());
    centreTriangle.clear();
    centreTriangle.addTriangle (static_cast<float> (cx - 8), top - 20.0f, static_cast<float> (cx + 8), top - 20.0f, static_cast<float> (cx),
                                top - 8.0f);
}

//==============================================================================
void OrvaneAudioProcessorEditor::paint (juce::Graphics& g)
{
    g.fillAll (backgroundColour);

    g.setColour (noteColour);
    g.setFont (noteFont);
    g.drawText (noteText, noteArea, juce::Justification::centred, true);

    g.setColour (hasPitch ? (inTune ? inTuneColour : brightTextColour) : dimTextColour);
    g.setFont (readoutFont);
    g.drawText (readoutText, readoutArea, juce::Justification::centred, true);

    const auto& b = bandsArea;
    g.setColour (dimTextColour);
    g.setFont (captionFont);
    g.drawText ("< flat", b.getX() + 2, b.getY() - 18, 80, 16, juce::Justification::centredLeft, true);
    g.drawText ("sharp >", b.getRight() - 82, b.getY() - 18, 80, 16, juce::Justification::centredRight, true);

    // One load each, so the bar's colour and width come from the same pair of values.
    const float gate = gateValue != nullptr ? finiteOr (gateValue->load(), Parameters::gate.defaultValue) : Parameters::gate.defaultValue;
    const float level = audioArriving ? finiteOr (processorRef.levelDb.load(), meterFloorDb) : noAudioLevelDb;

    const auto meter = meterArea.toFloat();
    const float gateX = meter.getX() + meter.getWidth() * meterFraction (gate);
    const auto gateLine = juce::Rectangle<float> (gateX - 1.0f, meter.getY() - 3.0f, 2.0f, meter.getHeight() + 6.0f);

    fillWithin (g, meter.getUnion (gateLine),
                [&]
                {
                    g.setColour (panelColour);
                    g.fillRoundedRectangle (meter, 3.0f);

                    g.setColour (level >= gate ? inTuneColour : dimTextColour);
                    g.fillRoundedRectangle (meter.getX(), meter.getY(), juce::jmax (0.0f, meter.getWidth() * meterFraction (level)),
                                            meter.getHeight(), 3.0f);

                    g.setColour (accentColour);
                    g.drawLine (gateX, meter.getY() - 2.0f, gateX, meter.getBottom() + 2.0f, 1.0f);
                });

    g.setColour (dimTextColour);
    g.setFont (smallFont);
    g.drawText ("input", static_cast<int> (meter.getX()) - 44, static_cast<int> (meter.getY()) - 3, 38, 14,
                juce::Justification::centredRight, true);

    g.drawText ("YIN " JucePlugin_Name "  -  " JucePlugin_Manufacturer, getLocalBounds().reduced (14).removeFromBottom (16),
                juce::Justification::bottomLeft, true);
}

void OrvaneAudioProcessorEditor::paintOverChildren (juce::Graphics& g)
{
    const auto& b = bandsArea;
    const int cx = b.getX() + b.getWidth() / 2;

    g.setColour (accentColour);
    g.fillRect (cx - 1, b.getY() - 8, 3, b.getHeight() + 16);
    fillWithin (g, centreTriangle.getBounds(), [&] { g.fillPath (centreTriangle); });

    if (markedControl != nullptr)
    {
        g.setColour (brightTextColour);
        g.drawRect (markedControl->getBounds().expanded (focusMarkGap).toFloat(), focusMarkWidth);
    }
}

//==============================================================================
bool OrvaneAudioProcessorEditor::keyPressed (const juce::KeyPress& key)
{
    const auto modifiers = key.getModifiers();
    if (modifiers.isCommandDown() || modifiers.isCtrlDown() || modifiers.isAltDown())
        return false;

    // Letters' key codes are upper case on some platforms and lower case on others.
    const auto code = static_cast<int> (juce::CharacterFunctions::toUpperCase (static_cast<juce::juce_wchar> (key.getKeyCode())));
    if (code == sayReadingKey)
    {
        announcer.sayNow (lastTickMs);
        return true;
    }
    if (code == speechLevelKey)
    {
        const auto level = ReadingAnnouncer::next (speechLevelChoice->level());
        speechLevelChoice->choose (level);
        announcer.tell (ReadingAnnouncer::wordsFor (level).spoken);
        return true;
    }
    return false;
}

void OrvaneAudioProcessorEditor::useSpeechLevel (SpeechLevelChoice& choice)
{
    speechLevelChoice->removeListener (this);
    speechLevelChoice = &choice;
    speechLevelChoice->addListener (this);
    speechLevelChanged (choice);
}

void OrvaneAudioProcessorEditor::speechLevelChanged (const SpeechLevelChoice& choice)
{
    announcer.setLevel (choice.level());
    speech.setUserSwitch (choice.chosenByUser());
}

bool OrvaneAudioProcessorEditor::KeyboardUse::keyPressed (const juce::KeyPress&, juce::Component* control)
{
    // Any key that reaches a control: Tab then moves the focus on, and the mark follows it.
    editor.keyboardInUse = true;
    editor.markFocus (control);
    return false;
}

void OrvaneAudioProcessorEditor::globalFocusChanged (juce::Component* focused)
{
    if (! keyboardInUse)
        return;

    juce::Component* control = nullptr;
    for (auto& row : controlRows())
        if (focused != nullptr && (&row.control == focused || row.control.isParentOf (focused)))
            control = &row.control;
    markFocus (control);
}

std::array<OrvaneAudioProcessorEditor::ControlRow, 6> OrvaneAudioProcessorEditor::controlRows()
{
    return { {
        { a4Slider, a4Label, Parameters::a4 },
        { gateSlider, gateLabel, Parameters::gate },
        { strictSlider, strictLabel, Parameters::strict },
        { sensSlider, sensLabel, Parameters::sens },
        { windowSlider, windowLabel, Parameters::window },
        { driveBox, driveLabel, Parameters::drive },
    } };
}

void OrvaneAudioProcessorEditor::markFocus (juce::Component* control)
{
    if (control == markedControl)
        return;

    const auto area = [] (juce::Component* c) { return c->getBounds().expanded (focusMarkGap + 2); };
    if (markedControl != nullptr)
        repaint (area (markedControl));
    markedControl = control;
    if (markedControl != nullptr)
        repaint (area (markedControl));
}

//==============================================================================
void OrvaneAudioProcessorEditor::timerCallback()
{
    const double nowMs = juce::Time::getMillisecondCounterHiRes();
    refresh (nowMs);
    repaintFallback.tick (nowMs);
}

void OrvaneAudioProcessorEditor::refresh (double nowMs)
{
    const double dt = juce::jlimit (0.0, maxTickSeconds, (nowMs - lastTickMs) / 1000.0);
    lastTickMs = nowMs;

    // The published detection is only as current as the audio behind it: once no block has
    // arrived for the length of the hold (the device died, the host stopped calling the
    // processor), the display shows what it shows after silence, whatever was last published.
    audioArriving = audio.look (processorRef, nowMs) < holdMs;

    const bool detected = processorRef.voiced.load() && audioArriving;
    const float detectedHz = processorRef.frequencyHz.load();
    const float level = audioArriving ? finiteOr (processorRef.levelDb.load(), meterFloorDb) : noAudioLevelDb;
    const float a4 = finiteOr (a4Value->load(), Parameters::a4.defaultValue);
    const float gate = finiteOr (gateValue->load(), Parameters::gate.defaultValue);
    const float sens = finiteOr (sensValue->load(), Parameters::sens.defaultValue);
    const float window = finiteOr (windowValue->load(), Parameters::window.defaultValue);
    const bool trueStrobe = driveValue->load() >= 0.5f;

    if (detected && detectedHz > 0.0f && std::isfinite (detectedHz))
    {
        lastPitchMs = nowMs;
        heldHz = detectedHz;
    }

    hasPitch = audioArriving && nowMs - lastPitchMs < holdMs && heldHz > 0.0f;

    NoteInfo note;
    if (hasPitch)
    {
        note = noteInfoFor (static_cast<double> (heldHz), static_cast<double> (a4));
        inTune = isInTune (note.cents, static_cast<double> (window));
        noteText = note.name;
        readoutText = juce::String::formatted ("%7.2f Hz   %+6.1f cents", static_cast<double> (heldHz), note.cents);
        noteColour = inTune ? inTuneColour : brightTextColour;
    }
    else
    {
        inTune = false;
        noteText = "--";
        readoutText = level >= gate ? "signal detected - no stable pitch" : "listening...";
        noteColour = dimTextColour;
    }

    if (announcer.update (nowMs, note, static_cast<double> (window)))
        setDescription (announcer.sentence());

    // Brighter stripes for a stronger signal: 0.45 at the gate, 1.0 at 0 dBFS.
    float brightness = 1.0f;
    if (hasPitch)
    {
        const float strength = juce::jlimit (0.0f, 1.0f, (level - gate) / juce::jmax (-gate, 1.0f));
        brightness = strength * 0.55f + 0.45f;
    }

    const juce::Colour base = hasPitch ? (inTune ? inTuneColour : strobeColour) : idleStrobeColour;

    // Sharp drifts right, flat drifts left. In true-strobe mode a band moves one stripe per second
    // per hertz of deviation (x1) or four (x4), as a strobe disc would.
    auto rawSpeed = [&] (const StrobeBand& band)
    {
        if (! hasPitch)
            return 0.0f;

        return trueStrobe ? static_cast<float> (static_cast<double> (heldHz) - note.nearestHz) * band.period
                          : static_cast<float> (note.cents) * sens;
    };

    moveBand (bandX1, rawSpeed (bandX1), static_cast<float> (dt), brightness, base);
    moveBand (bandX4, rawSpeed (bandX4) * 4.0f, static_cast<float> (dt), brightness, base);

    repaint (noteArea.getUnion (readoutArea));
    repaint (meterArea.expanded (60, 8));
}

void OrvaneAudioProcessorEditor::moveBand (StrobeBand& band, float rawSpeed, float dt, float brightness, juce::Colour base)
{
    const float speed = juce::jlimit (-maxStripeSpeed, maxStripeSpeed, rawSpeed);

    if (hasPitch)
    {
        float phase = std::fmod (dt * speed + band.phase, band.period);
        if (phase < 0.0f)
            phase += band.period;

        // A tiny negative remainder plus the period can round up to the period itself.
        band.phase = phase < band.period ? phase : 0.0f;
    }

    // Fast stripes are dimmed, as a moving pattern blurs on a real strobe.
    const float absSpeed = std::abs (speed);
    const float blur = absSpeed < 240.0f ? 1.0f : 1.0f - (absSpeed - 240.0f) / 700.0f;
    const float k = brightness * blur;

    auto channel = [k] (juce::uint8 c) { return static_cast<juce::uint8> (static_cast<int> (static_cast<float> (c) * k)); };
    band.colour = juce::Colour (channel (base.getRed()), channel (base.getGreen()), channel (base.getBlue()));
    band.repaint();
}
