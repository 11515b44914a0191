// Writes and reads the standalone settings' "filterState" value for end-to-end tests, with JUCE's
// own binary-XML wrapper and Base64 form, independently of the tuner's processor; and prints the
// parameter table, so that scripts take IDs, ranges and defaults from the same place as the code.
//
//   state_codec encode a4=432.5 gate=-47 ...   prints the value for a PARAMS tree with these values
//   state_codec decode VALUE                   prints id=value lines of the PARAMS tree inside
//   state_codec table                          prints the parameters as a JSON list of objects with
//                                              id, name, start, end, interval, default, choices
//   state_codec about                          prints the product's name, manufacturer, version,
//                                              LV2 URI and the editor's size as a JSON object, as
//                                              the build sets them
//   state_codec look                           prints what the display and the notification strip
//                                              look like as a JSON object: the palette, the strip's
//                                              texts, size and colour, and the editor's areas at a
//                                              scale of 1 (x, y, width, height)

#include "app/DeviceWatch.h"
#include "app/NoticeStrip.h"
#include "app/QuitGuard.h"
#include "editor/Palette.h"
#include "editor/PluginEditor.h"
#include "processor/ParameterTable.h"
#include "tests/EditorProbe.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <charconv>
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>

namespace
{
/** The shortest decimal that reads back as this float (0.7, not 0.699999988...). */
double decimal (float value)
{
    char text[32];
    const auto end = std::to_chars (std::begin (text), std::end (text), value).ptr;
    return std::strtod (std::string (text, end).c_str(), nullptr);
}

juce::var describe (const ParameterInfo& p)
{
    auto* object = new juce::DynamicObject();
    object->setProperty ("id", p.id);
    object->setProperty ("name", p.name);
    object->setProperty ("start", decimal (p.start));
    object->setProperty ("end", decimal (p.end));
    object->setProperty ("interval", decimal (p.interval));
    object->setProperty ("default", decimal (p.defaultValue));

    juce::Array<juce::var> choices;
    for (int i = 0; i < p.numChoices; ++i)
        choices.add (p.choices[i]);
    object->setProperty ("choices", choices);
    return juce::var (object);
}

juce::var rgb (juce::Colour c) { return juce::Array<juce::var> { c.getRed(), c.getGreen(), c.getBlue() }; }

juce::var area (juce::Rectangle<int> r) { return juce::Array<juce::var> { r.getX(), r.getY(), r.getWidth(), r.getHeight() }; }

juce::var palette()
{
    auto* colours = new juce::DynamicObject();
    const std::pair<const char*, const juce::Colour*> named[] = {
        { "background", &backgroundColour },  { "panel", &panelColour },    { "dim_text", &dimTextColour },
        { "bright_text", &brightTextColour }, { "strobe", &strobeColour },  { "idle_strobe", &idleStrobeColour },
        { "accent", &accentColour },          { "in_tune", &inTuneColour },
    };
    for (const auto& [name, colour] : named)
        colours->setProperty (name, rgb (*colour));
    return juce::var (colours);
}

juce::var strip()
{
    auto* texts = new juce::DynamicObject();
    texts->setProperty ("muted", AudioNotice::inputMuted);
    texts->setProperty ("no_device", AudioNotice::noDevice);
    texts->setProperty ("device_stopped", AudioNotice::deviceStopped);
    texts->setProperty ("hears_itself", AudioNotice::outputMuted);
    texts->setProperty ("quit_guard_fired", QuitGuard::firedLine); // on the standard error, not the strip

    auto* object = new juce::DynamicObject();
    object->setProperty ("texts", juce::var (texts));
    object->setProperty ("height", NoticeStrip::height);
    object->setProperty ("margin", NoticeStrip::margin);
    object->setProperty ("button_width", NoticeStrip::buttonWidth);
    object->setProperty ("background", rgb (NoticeStrip::background()));
    return juce::var (object);
}

/** The centre marker over the bands as the editor paints it: the widest run of columns that each
    hold an accent run of over half the bands' height, over the rows they share. */
juce::Rectangle<int> centreMarker (const juce::Image& image, int minLength)
{
    juce::Rectangle<int> marker;
    juce::Range<int> rows;
    for (int x = 0; x < image.getWidth(); ++x)
    {
        juce::Range<int> longest, run;
        for (int y = 0; y < image.getHeight(); ++y)
        {
            if (image.getPixelAt (x, y).withAlpha (1.0f) != accentColour)
                continue;
            run = run.getEnd() == y ? run.withEnd (y + 1) : juce::Range<int> (y, y + 1);
            if (run.getLength() > longest.getLength())
                longest = run;
        }
        if (longest.getLength() <= minLength)
            continue;
        rows = marker.getRight() == x ? rows.getIntersectionWith (longest) : longest;
        const int left = marker.getRight() == x ? marker.getX() : x;
        marker = { left, rows.getStart(), x + 1 - left, rows.getLength() };
    }
    return marker;
}

juce::var editorAreas()
{
    OrvaneAudioProcessor processor;
    std::unique_ptr<juce::AudioProcessorEditor> created (processor.createEditorIfNeeded());
    auto& editor = dynamic_cast<OrvaneAudioProcessorEditor&> (*created);
    editor.setSize (OrvaneAudioProcessorEditor::defaultWidth, OrvaneAudioProcessorEditor::defaultHeight);

    juce::Image image (juce::Image::ARGB, editor.getWidth(), editor.getHeight(), true, juce::SoftwareImageType());
    {
        juce::Graphics g (image);
        editor.paintEntireComponent (g, false);
    }

    juce::Rectangle<int> a4Box;
    for (auto* child : EditorProbe::a4Slider (editor).getChildren())
        if (auto* box = dynamic_cast<juce::Label*> (child))
            a4Box = editor.getLocalArea (box, box->getLocalBounds());

    auto* areas = new juce::DynamicObject();
    areas->setProperty ("note", area (EditorProbe::noteArea (editor)));
    areas->setProperty ("readout", area (EditorProbe::readoutArea (editor)));
    areas->setProperty ("band_x1", area (EditorProbe::bandX1 (editor).getBounds()));
    areas->setProperty ("band_x1_period", EditorProbe::bandX1 (editor).period);
    areas->setProperty ("band_x4", area (EditorProbe::bandX4 (editor).getBounds()));
    areas->setProperty ("band_x4_period", EditorProbe::bandX4 (editor).period);
    areas->setProperty ("meter", area (EditorProbe::meterArea (editor)));
    areas->setProperty ("a4_box", area (a4Box));
    areas->setProperty ("centre_marker", area (centreMarker (image, EditorProbe::bandsArea (editor).getHeight() / 2)));
    return juce::var (areas);
}
} // namespace

int main (int argc, char** argv)
{
    const juce::String mode = argc > 1 ? argv[1] : "";

    if (mode == "encode")
    {
        juce::XmlElement root ("PARAMS");
        for (int i = 2; i < argc; ++i)
        {
            const juce::String pair (argv[i]);
            auto* param = root.createNewChildElement ("PARAM");
            param->setAttribute ("id", pair.upToFirstOccurrenceOf ("=", false, false));
            param->setAttribute ("value", pair.fromFirstOccurrenceOf ("=", false, false).getDoubleValue());
        }

        juce::MemoryBlock block;
        juce::AudioProcessor::copyXmlToBinary (root, block);
        std::cout << block.toBase64Encoding() << std::endl;
        return 0;
    }

    if (mode == "decode" && argc == 3)
    {
        juce::MemoryBlock block;
        if (! block.fromBase64Encoding (argv[2]))
            return 1;

        const auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), static_cast<int> (block.getSize()));
        if (xml == nullptr)
            return 1;

        std::cout << "root=" << xml->getTagName() << std::endl;
        for (auto* child : xml->getChildIterator())
            std::cout << child->getStringAttribute ("id") << "=" << child->getStringAttribute ("value") << std::endl;
        return 0;
    }

    if (mode == "table" && argc == 2)
    {
        juce::Array<juce::var> table;
        for (const auto* p : Parameters::all)
            table.add (describe (*p));
        std::cout << juce::JSON::toString (table, true) << std::endl;
        return 0;
    }

    if (mode == "about" && argc == 2)
    {
        auto* about = new juce::DynamicObject();
        about->setProperty ("name", JucePlugin_Name);
        about->setProperty ("manufacturer", JucePlugin_Manufacturer);
        about->setProperty ("version", JucePlugin_VersionString);
        about->setProperty ("lv2_uri", JucePlugin_LV2URI);
        about->setProperty ("editor_width", OrvaneAudioProcessorEditor::defaultWidth);
        about->setProperty ("editor_height", OrvaneAudioProcessorEditor::defaultHeight);
        std::cout << juce::JSON::toString (juce::var (about), true) << std::endl;
        return 0;
    }

    if (mode == "look" && argc == 2)
    {
        juce::ScopedJuceInitialiser_GUI juce;
        auto* look = new juce::DynamicObject();
        look->setProperty ("palette", palette());
        look->setProperty ("strip", strip());
        look->setProperty ("editor", editorAreas());
        std::cout << juce::JSON::toString (juce::var (look), true) << std::endl;
        return 0;
    }

    std::cerr << "usage: state_codec encode ID=VALUE... | decode VALUE | table | about | look" << std::endl;
    return 2;
}
