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

#include "editor/PluginEditor.h"
#include "processor/ParameterTable.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <charconv>
#include <cstdlib>
#include <iostream>
#include <iterator>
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

    std::cerr << "usage: state_codec encode ID=VALUE... | decode VALUE | table | about" << std::endl;
    return 2;
}
