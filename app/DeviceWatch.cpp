#include "DeviceWatch.h"

juce::String AudioNotice::textFor (bool hasDevice, bool deviceLost, double msSinceLastBlock, bool inputMuted)
{
    if (! hasDevice)
        return deviceLost ? deviceStopped : noDevice;
    if (msSinceLastBlock >= silenceMs)
        return deviceStopped;
    if (inputMuted)
        return muted;
    return {};
}

bool AudioNotice::isRunaway (std::uint32_t blocks, double seconds, double sampleRate, int blockSize)
{
    if (seconds < 1.0 || sampleRate <= 0.0 || blockSize <= 0)
        return false;
    // Four times the device's rate, and a few blocks more for a start-up burst.
    return static_cast<double> (blocks) > 4.0 * seconds * sampleRate / blockSize + 8.0;
}

//==============================================================================
DeviceWatch::DeviceWatch (Devices& d, double nowMs) : devices (d) { restart (nowMs, 0); }

void DeviceWatch::restart (double nowMs, std::uint32_t blocks)
{
    arrivedBlocks = rateBlocks = blocks;
    arrivedMs = rateStartMs = lastReopenMs = nowMs;
}

juce::String DeviceWatch::tick (double nowMs, std::uint32_t blocks, bool inputMuted, bool outputMuted)
{
    if (blocks != arrivedBlocks)
    {
        arrivedBlocks = blocks;
        arrivedMs = nowMs;
    }

    closeRunaway (nowMs, blocks);
    keepChosen (nowMs);

    const bool hasDevice = devices.open() != nullptr;
    const double msSinceAudio = nowMs - arrivedMs;
    if (hasDevice && msSinceAudio < AudioNotice::silenceMs)
        deviceLost = false;

    auto text = AudioNotice::textFor (hasDevice, deviceLost, msSinceAudio, inputMuted);
    if (text.isEmpty() && outputMuted)
        text = AudioNotice::hearsItself;
    return text;
}

void DeviceWatch::closeRunaway (double nowMs, std::uint32_t blocks)
{
    // Counted over a second at a time. A runaway is closed, which stops it burning a core, and
    // tried again like a device that stopped by itself.
    if (nowMs - rateStartMs < 1000.0)
        return;

    const auto* setup = devices.open();
    const bool runaway = setup != nullptr &&
                         AudioNotice::isRunaway (blocks - rateBlocks, (nowMs - rateStartMs) / 1000.0, setup->sampleRate, setup->bufferSize);
    rateBlocks = blocks;
    rateStartMs = nowMs;
    if (runaway)
        lose (nowMs);
}

void DeviceWatch::keepChosen (double nowMs)
{
    juce::String input, output;
    if (devices.chosen (input, output))
    {
        chosenInput = input;
        chosenOutput = output;
        knowsChoice = true;
    }

    if (const auto* open = devices.open())
    {
        if (! knowsChoice)
        {
            chosenInput = open->inputDeviceName;
            chosenOutput = open->outputDeviceName;
            knowsChoice = true;
        }

        if (! listed (*open))
        {
            lose (nowMs); // a part of it went: what is left of it hears or plays nothing
        }
        else if (open->inputDeviceName != chosenInput || open->outputDeviceName != chosenOutput)
        {
            lose (nowMs); // not the user's: the chosen one is opened again below once it is listed
        }
        else
        {
            last = *open;
            knowsLast = true;
            return;
        }
    }

    // A device the user closed stays closed.
    if (! knowsChoice || (chosenInput.isEmpty() && chosenOutput.isEmpty()))
        return;
    if (knowsLast && ! deviceLost)
    {
        // It was open, and closed by itself: tried again after the interval, not at once, while
        // the list may still name a device that has just gone (opening one can hang for seconds).
        deviceLost = true;
        lastReopenMs = nowMs;
    }

    auto setup = knowsLast ? last : Setup {};
    setup.inputDeviceName = chosenInput;
    setup.outputDeviceName = chosenOutput;
    if (nowMs - lastReopenMs < reopenIntervalMs || ! listed (setup))
        return;

    lastReopenMs = nowMs;
    devices.close();
    devices.reopen (setup);
}

void DeviceWatch::lose (double nowMs)
{
    deviceLost = true;
    lastReopenMs = nowMs;
    devices.close();
}

bool DeviceWatch::listed (const Setup& setup) const
{
    return (setup.inputDeviceName.isEmpty() || devices.isListed (setup.inputDeviceName, true)) &&
           (setup.outputDeviceName.isEmpty() || devices.isListed (setup.outputDeviceName, false));
}
