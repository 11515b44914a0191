#include "DeviceWatch.h"

juce::String AudioNotice::textFor (bool hasDevice, bool deviceLost, double msSinceLastBlock, bool isInputMuted, bool isOutputMuted)
{
    if (! hasDevice)
        return deviceLost ? deviceStopped : noDevice;
    if (msSinceLastBlock >= silenceMs)
        return deviceStopped;
    if (isInputMuted)
        return inputMuted;
    if (isOutputMuted)
        return outputMuted;
    return {};
}

bool DeviceWatch::isRunaway (std::uint32_t samples, double seconds, double sampleRate)
{
    if (seconds < paceMs / 1000.0 || sampleRate <= 0.0)
        return false;
    // Four times the device's rate, and half a second more for a start-up burst.
    return static_cast<double> (samples) > (4.0 * seconds + 0.5) * sampleRate;
}

//==============================================================================
DeviceWatch::DeviceWatch (Devices& d, std::function<double()> clockMs) : devices (d), clock (std::move (clockMs))
{
    restart (0);
    lastReopenMs = clock();
}

void DeviceWatch::restart (std::uint32_t samples)
{
    const auto nowMs = clock();
    arrival = { samples, nowMs };
    paceSamples = samples;
    paceStartMs = nowMs;
}

juce::String DeviceWatch::tick (std::uint32_t samples, bool inputMuted, bool outputMuted)
{
    const auto nowMs = clock();
    const auto msSinceAudio = arrival.look (samples, nowMs);

    closeRunaway (nowMs, samples);
    keepChosen (nowMs);

    const bool hasDevice = devices.open().has_value();
    if (hasDevice && msSinceAudio < AudioNotice::silenceMs)
        deviceLost = false;

    return AudioNotice::textFor (hasDevice, deviceLost, msSinceAudio, inputMuted, outputMuted);
}

void DeviceWatch::closeRunaway (double nowMs, std::uint32_t samples)
{
    // Counted over `paceMs` at a time, at the rate the device has now: a span in which the
    // rate changed (or a device came or went) starts the count again. A runaway is closed, which
    // stops it burning a core, and tried again like a device that stopped by itself.
    const auto open = devices.open();
    const auto rate = open ? open->setup.sampleRate : 0.0;
    if (rate == paceRate && nowMs - paceStartMs < paceMs)
        return;

    const bool runaway = rate == paceRate && isRunaway (samples - paceSamples, (nowMs - paceStartMs) / 1000.0, rate);
    paceSamples = samples;
    paceStartMs = nowMs;
    paceRate = rate;
    if (runaway)
        lose (nowMs);
}

void DeviceWatch::keepChosen (double nowMs)
{
    if (auto kept = devices.chosen())
        choice = std::move (kept);

    if (const auto open = devices.open())
    {
        if (! choice)
            choice = open;

        if (! listed (*open))
        {
            lose (nowMs); // a part of it went: what is left of it hears or plays nothing
        }
        else if (! open->isSameAs (*choice))
        {
            lose (nowMs); // not the user's: the chosen one is opened again below once it is listed
        }
        else
        {
            last = open;
            return;
        }
    }

    // A device the user closed stays closed.
    if (! choice || (choice->setup.inputDeviceName.isEmpty() && choice->setup.outputDeviceName.isEmpty()))
        return;
    if (last && ! deviceLost)
    {
        // It was open, and closed by itself: tried again after the interval, not at once, while
        // the list may still name a device that has just gone (opening one can hang for seconds).
        deviceLost = true;
        lastReopenMs = nowMs;
    }

    // As it was last seen open (a rate changed outside the app is kept), unless the user has
    // chosen another since; a device never seen open, as the choice keeps it.
    const auto& device = last && last->isSameAs (*choice) ? *last : *choice;
    if (nowMs - lastReopenMs < reopenIntervalMs)
        return;
    if (! listed (device) && nowMs - lastRescanMs >= reopenIntervalMs)
    {
        devices.rescan (device.type);
        lastRescanMs = nowMs;
    }
    if (! listed (device))
        return;

    devices.close();
    devices.reopen (device);
    // Counted from the end of the attempt: an open that hangs for seconds leaves the message
    // thread free for the interval before the next one.
    lastReopenMs = clock();
}

void DeviceWatch::lose (double nowMs)
{
    deviceLost = true;
    lastReopenMs = nowMs;
    devices.close();
}

bool DeviceWatch::listed (const Device& device) const
{
    const auto& setup = device.setup;
    return (setup.inputDeviceName.isEmpty() || devices.isListed (device.type, setup.inputDeviceName, true)) &&
           (setup.outputDeviceName.isEmpty() || devices.isListed (device.type, setup.outputDeviceName, false));
}

bool DeviceWatch::Device::isSameAs (const Device& other) const
{
    return (type.isEmpty() || other.type.isEmpty() || type == other.type) && setup.inputDeviceName == other.setup.inputDeviceName &&
           setup.outputDeviceName == other.setup.outputDeviceName;
}

//==============================================================================
std::optional<DeviceWatch::Device> HolderDevices::open() const
{
    auto* device = manager.getCurrentAudioDevice();
    if (device == nullptr || ! device->isOpen())
        return std::nullopt;

    auto setup = manager.getAudioDeviceSetup();
    setup.sampleRate = device->getCurrentSampleRate();
    setup.bufferSize = device->getCurrentBufferSizeSamples();
    return DeviceWatch::Device { manager.getCurrentAudioDeviceType(), setup };
}

juce::AudioIODeviceType* HolderDevices::typeNamed (const juce::String& type) const
{
    if (type.isEmpty())
        return manager.getCurrentDeviceTypeObject();
    for (auto* t : manager.getAvailableDeviceTypes())
        if (t->getTypeName() == type)
            return t;
    return nullptr;
}

bool HolderDevices::isListed (const juce::String& type, const juce::String& name, bool input) const
{
    auto* t = typeNamed (type);
    return t != nullptr && t->getDeviceNames (input).contains (name);
}

void HolderDevices::rescan (const juce::String& type)
{
    if (auto* t = typeNamed (type))
        t->scanForDevices();
}

std::optional<DeviceWatch::Device> HolderDevices::chosen() const
{
    const auto state = manager.createStateXml();
    if (state == nullptr)
        return std::nullopt;

    // A type this machine does not have (settings from another platform) stands for none: the
    // manager opened its device in whichever type lists it.
    auto type = state->getStringAttribute ("deviceType");
    if (typeNamed (type) == nullptr)
        type.clear();
    return DeviceWatch::Device { type, setupFrom (*state) };
}

void HolderDevices::close() { manager.closeAudioDevice(); }

void HolderDevices::reopen (const DeviceWatch::Device& device)
{
    // Not as the user's choice: that stays what the user chose. An error leaves no device open.
    // The manager opens its new type's default device on the way; with none open before, it does
    // not wait for the old one to settle.
    if (device.type.isNotEmpty() && device.type != manager.getCurrentAudioDeviceType())
        manager.setCurrentAudioDeviceType (device.type, false);
    manager.setAudioDeviceSetup (device.setup, false);
}

void HolderDevices::save (juce::PropertySet& settings) const
{
    // The manager keeps no state while its device is the one it found by default: saved as such.
    const auto state = manager.createStateXml();
    const bool noneChosen = state != nullptr && state->getStringAttribute ("audioDeviceName").isEmpty() &&
                            state->getStringAttribute ("audioInputDeviceName").isEmpty() &&
                            state->getStringAttribute ("audioOutputDeviceName").isEmpty();
    if (open() || noneChosen)
        settings.setValue (settingsKey, state.get());
}

HolderDevices::Setup HolderDevices::setupFrom (const juce::XmlElement& state)
{
    // As AudioDeviceManager::initialiseFromXML reads it. Settings of old releases name one device
    // for both directions.
    Setup s;
    const auto both = state.getStringAttribute ("audioDeviceName");
    s.inputDeviceName = both.isNotEmpty() ? both : state.getStringAttribute ("audioInputDeviceName");
    s.outputDeviceName = both.isNotEmpty() ? both : state.getStringAttribute ("audioOutputDeviceName");
    s.bufferSize = state.getIntAttribute ("audioDeviceBufferSize", 0);
    s.sampleRate = state.getDoubleAttribute ("audioDeviceRate", 0.0);
    s.inputChannels.parseString (state.getStringAttribute ("audioDeviceInChans", "11"), 2);
    s.outputChannels.parseString (state.getStringAttribute ("audioDeviceOutChans", "11"), 2);
    s.useDefaultInputChannels = ! state.hasAttribute ("audioDeviceInChans");
    s.useDefaultOutputChannels = ! state.hasAttribute ("audioDeviceOutChans");
    return s;
}
