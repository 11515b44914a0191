// Writes and reads the standalone settings' "filterState" value for end-to-end tests, with JUCE's
// own binary-XML wrapper and Base64 form, independently of the tuner's processor.
//
//   state_codec encode a4=432.5 gate=-47 ...   prints the value for a PARAMS tree with these values
//   state_codec decode VALUE                   prints id=value lines of the PARAMS tree inside

#include <juce_audio_processors/juce_audio_processors.h>

#include <iostream>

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

    std::cerr << "usage: state_codec encode ID=VALUE... | decode VALUE" << std::endl;
    return 2;
}
