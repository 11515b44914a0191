// A small plug-in host for tests, on JUCE's own hosting code: loads the built LV2 or VST3 plug-in,
// reports what a host sees, runs audio through it and round-trips its state. Prints one JSON
// object; exits non-zero if the plug-in cannot be found or instantiated.
//
//   plugin_host vst3 path/to/Orvane.vst3 ["A4 Calibration" 432.5 ...]
//   plugin_host lv2 urn:kessmar:orvane ...    (found in the folders of LV2_PATH; not on Windows)
//   plugin_host load-unload path/to/.../Orvane.vst3 CYCLES
//   plugin_host editor-size path/to/.../Orvane.vst3 SCALE CYCLES
//   plugin_host editor-unload path/to/.../Orvane.vst3 SECONDS for|until-speech       (Linux)
//   plugin_host editor-wheel path/to/.../Orvane.vst3                       (Windows)
//   plugin_host process-while-activating path/to/.../Orvane.vst3 TOGGLES   (Windows)
//
// The name/value pairs are set before the state is saved; the restored instance's values are
// reported. The other modes take the VST3 module, the library inside the bundle
// (Contents/x86_64-win/Orvane.vst3, Contents/x86_64-linux/Orvane.so), and talk to it through the
// VST3 interfaces themselves, as a host does, without JUCE's hosting code between (Vst3Host.h):
// load-unload loads the module and unloads it again, CYCLES times in this one process, as a
// host's scanner does; editor-size opens the editor CYCLES times at the content scale SCALE (1.25
// for 125 %) in a window of the platform's (an HWND; an X11 window it is embedded in), and checks
// that it keeps its size while the host hands that size back to it, and while the host changes the
// scale to 1.0 and back with the editor open (at 1.0, its own size); editor-wheel opens the editor
// in a host window larger than it and checks where the mouse wheel ends up;
// editor-unload plays the open editor a tone, then closes it and unloads the module, and reports
// whether the module could go and whether the plug-in's speech worker runs (Vst3Host.h);
// process-while-activating switches the plug-in on and off TOGGLES times while another thread
// keeps processing, and checks that the audio passes through.

#include "Vst3Host.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <iostream>

namespace
{
juce::var describeParameters (juce::AudioPluginInstance& plugin)
{
    juce::Array<juce::var> list;
    for (auto* p : plugin.getParameters())
    {
        auto* entry = new juce::DynamicObject();
        entry->setProperty ("name", p->getName (256));
        entry->setProperty ("default", p->getText (p->getDefaultValue(), 256));
        entry->setProperty ("minimum", p->getText (0.0f, 256));
        entry->setProperty ("maximum", p->getText (1.0f, 256));
        entry->setProperty ("steps", p->getNumSteps());
        list.add (juce::var (entry));
    }
    return list;
}

/** Runs one block of silence: some formats (LV2) pass parameter changes between host and plug-in
    only while processing. */
void processOneBlock (juce::AudioPluginInstance& plugin)
{
    plugin.prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> buffer (juce::jmax (2, juce::jmax (plugin.getTotalNumInputChannels(), plugin.getTotalNumOutputChannels())),
                                     512);
    buffer.clear();
    juce::MidiBuffer midi;
    plugin.processBlock (buffer, midi);
    plugin.releaseResources();
}

/** Random stereo audio through the plug-in, block by block: how many samples came out different. */
int processedSamplesThatDiffer (juce::AudioPluginInstance& plugin, int blocks)
{
    plugin.setPlayConfigDetails (2, 2, 48000.0, 512);
    plugin.prepareToPlay (48000.0, 512);
    juce::Random random (42);
    juce::AudioBuffer<float> buffer (juce::jmax (2, juce::jmax (plugin.getTotalNumInputChannels(), plugin.getTotalNumOutputChannels())),
                                     512);
    juce::MidiBuffer midi;
    int differing = 0;

    for (int b = 0; b < blocks; ++b)
    {
        buffer.clear();
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 512; ++i)
                buffer.setSample (c, i, random.nextFloat() * 1.6f - 0.8f);
        const juce::AudioBuffer<float> input (buffer);

        plugin.processBlock (buffer, midi);

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 512; ++i)
                differing += buffer.getSample (c, i) != input.getSample (c, i) ? 1 : 0;
    }

    plugin.releaseResources();
    return differing;
}

/** Loads the VST3 module `binary` and unloads it again, `cycles` times: its entry function, its
    factory and the factory's class count, the factory released, its exit function, the library
    closed, as a host does each time it scans or opens the plug-in. Prints one JSON object and
    returns 0 when every cycle went through and the factory offered classes each time; otherwise
    says which cycle failed and how, and returns 1. */
int loadAndUnload (const juce::File& binary, int cycles)
{
    int classes = 0;
    for (int cycle = 1; cycle <= cycles; ++cycle)
    {
        try
        {
            Vst3Module module (binary);
            classes = module.classCount();
            require (classes > 0, "the factory offers no classes");
            module.leave();
        }
        catch (const HostFailure& failure)
        {
            std::cerr << "plugin_host: cycle " << cycle << ": " << failure.what << std::endl;
            return 1;
        }
    }

    auto* report = new juce::DynamicObject();
    report->setProperty ("cycles", cycles);
    report->setProperty ("classes", classes);
    std::cout << juce::JSON::toString (juce::var (report), true) << std::endl;
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    setUpHostProcess();

    if (argc == 4 && juce::String (argv[1]) == "load-unload" && juce::String (argv[3]).getIntValue() > 0)
        return loadAndUnload (juce::File (argv[2]), juce::String (argv[3]).getIntValue());

    try
    {
        if (argc == 5 && juce::String (argv[1]) == "editor-size" && juce::String (argv[3]).getFloatValue() > 0.0f &&
            juce::String (argv[4]).getIntValue() > 0)
            return editorSize (juce::File (argv[2]), juce::String (argv[3]).getFloatValue(), juce::String (argv[4]).getIntValue());
#if JUCE_LINUX
        if (argc == 5 && juce::String (argv[1]) == "editor-unload" && juce::String (argv[3]).getDoubleValue() > 0.0)
            return editorUnload (juce::File (argv[2]), juce::String (argv[3]).getDoubleValue(), juce::String (argv[4]) == "until-speech");
#endif
#if JUCE_WINDOWS
        if (argc == 3 && juce::String (argv[1]) == "editor-wheel")
            return editorWheel (juce::File (argv[2]));
        if (argc == 4 && juce::String (argv[1]) == "process-while-activating" && juce::String (argv[3]).getIntValue() > 0)
            return processWhileActivating (juce::File (argv[2]), juce::String (argv[3]).getIntValue());
#endif
    }
    catch (const HostFailure& failure)
    {
        std::cerr << "plugin_host: " << failure.what << std::endl;
        return 1;
    }

    if (argc < 3 || argc % 2 == 0)
    {
        std::cerr << "usage: plugin_host vst3|lv2 PATH-OR-URI [PARAMETER-NAME VALUE-TEXT]...\n"
                     "       plugin_host load-unload VST3-MODULE CYCLES\n"
                     "       plugin_host editor-size VST3-MODULE SCALE CYCLES\n"
                     "       plugin_host editor-wheel VST3-MODULE                      (Windows)\n"
                     "       plugin_host process-while-activating VST3-MODULE TOGGLES  (Windows)"
                  << std::endl;
        return 2;
    }

    juce::ScopedJuceInitialiser_GUI juce;
    const juce::String kind (argv[1]), where (argv[2]);

    juce::AudioPluginFormatManager formats;
    if (kind == "vst3")
        formats.addFormat (new juce::VST3PluginFormat());
#if JUCE_PLUGINHOST_LV2
    else
        formats.addFormat (new juce::LV2PluginFormat());
#endif
    if (formats.getNumFormats() == 0)
    {
        std::cerr << "plugin_host: this build hosts no " << kind << " plug-ins" << std::endl;
        return 2;
    }
    auto* format = formats.getFormat (0);

    // LV2 plug-ins are known by URI once the folders on LV2_PATH have been scanned.
    if (kind == "lv2")
        format->searchPathsForPlugins (juce::FileSearchPath (juce::SystemStats::getEnvironmentVariable ("LV2_PATH", {})), true);

    juce::OwnedArray<juce::PluginDescription> found;
    format->findAllTypesForFile (found, where);
    if (found.isEmpty())
    {
        std::cerr << "plugin_host: no plug-in found at " << where << std::endl;
        return 1;
    }

    const auto& description = *found[0];
    juce::String error;
    auto plugin = formats.createPluginInstance (description, 48000.0, 512, error);
    if (plugin == nullptr)
    {
        std::cerr << "plugin_host: cannot instantiate: " << error << std::endl;
        return 1;
    }

    auto* report = new juce::DynamicObject();
    report->setProperty ("name", description.name);
    report->setProperty ("manufacturer", description.manufacturerName);
    report->setProperty ("version", description.version);
    report->setProperty ("format", description.pluginFormatName);
    report->setProperty ("inputs", description.numInputChannels);
    report->setProperty ("outputs", description.numOutputChannels);
    report->setProperty ("instrument", description.isInstrument);
    report->setProperty ("accepts_midi", plugin->acceptsMidi());
    report->setProperty ("latency", plugin->getLatencySamples());
    report->setProperty ("tail", plugin->getTailLengthSeconds());
    report->setProperty ("has_editor", plugin->hasEditor());
    report->setProperty ("parameters", describeParameters (*plugin));
    report->setProperty ("samples_changed", processedSamplesThatDiffer (*plugin, 16));

    // State: set every parameter away from its default (given as text on the command line, in
    // the plug-in's own units), save through the host, restore into a fresh instance and report
    // what that instance shows.
    for (int i = 3; i + 1 < argc; i += 2)
        for (auto* p : plugin->getParameters())
            if (p->getName (64) == juce::String (argv[i]))
                p->setValueNotifyingHost (p->getValueForText (argv[i + 1]));

    processOneBlock (*plugin);
    juce::MemoryBlock state;
    plugin->getStateInformation (state);

    auto restored = formats.createPluginInstance (description, 48000.0, 512, error);
    if (restored == nullptr)
    {
        std::cerr << "plugin_host: cannot instantiate a second time: " << error << std::endl;
        return 1;
    }
    restored->setStateInformation (state.getData(), static_cast<int> (state.getSize()));
    processOneBlock (*restored);

    auto* restoredValues = new juce::DynamicObject();
    for (auto* p : restored->getParameters())
        restoredValues->setProperty (p->getName (64), p->getCurrentValueAsText());

    report->setProperty ("state_bytes", static_cast<int> (state.getSize()));
    report->setProperty ("restored", juce::var (restoredValues));

    std::cout << juce::JSON::toString (juce::var (report), true) << std::endl;
    restored = nullptr;
    plugin = nullptr;
    return 0;
}
