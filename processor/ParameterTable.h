#pragma once

#include <array>
#include <cctype>
#include <string>

/** One of the tuner's parameters: its ID in the saved state, the name hosts show, its range and
    step in its own units, its default, and the unit the editor's caption names (none for a
    number without one; hosts get no unit label) with the word a screen reader says for it. A
    choice parameter also has its labels; its value is the index of the chosen label. */
struct ParameterInfo
{
    const char* id;
    const char* name;
    float start;
    float end;
    float interval;
    float defaultValue;
    const char* unit = "";
    const char* spokenUnit = "";
    const char* const* choices = nullptr;
    int numChoices = 0;

    constexpr bool isChoice() const { return choices != nullptr; }
};

/** The six parameters, in the order the parameter layout creates them. Everything that needs an
    ID, a range or a default (the layout, the display, orvane-analyze, the tests) reads it here. */
namespace Parameters
{
inline constexpr int versionHint = 1;

inline constexpr const char* driveChoices[] = { "cents (uniform)", "true strobe (Hz)" };

// The floats are the nearest single-precision values to these decimals.
inline constexpr ParameterInfo a4 { "a4", "A4 Calibration", 415.0f, 466.0f, 0.5f, 440.0f, "Hz", "hertz" };
inline constexpr ParameterInfo gate { "gate", "Noise Gate", -80.0f, -30.0f, 1.0f, -65.0f, "dB", "decibels" };
inline constexpr ParameterInfo strict { "strict", "Detection Strictness", 0.40f, 0.95f, 0.01f, 0.70f };
inline constexpr ParameterInfo sens { "sens", "Strobe Sensitivity", 2.0f, 20.0f, 1.0f, 6.0f };
inline constexpr ParameterInfo window { "window", "In-Tune Window", 1.0f, 10.0f, 0.5f, 3.0f, "cents", "cents" };
inline constexpr ParameterInfo drive { "drive", "Strobe Drive", 0.0f, 1.0f, 1.0f, 0.0f, "", "", driveChoices, 2 };

inline constexpr std::array<const ParameterInfo*, 6> all { &a4, &gate, &strict, &sens, &window, &drive };

/** The editor's name of a parameter: its name in sentence case ("A4 Calibration": "A4
    calibration"). Screen readers hear it as the control's title. */
inline std::string title (const ParameterInfo& parameter)
{
    std::string text = parameter.name;
    for (size_t i = 1; i < text.size(); ++i)
        text[i] = static_cast<char> (std::tolower (static_cast<unsigned char> (text[i])));
    return text;
}

/** The editor's caption of a parameter: its title, then its unit, if it has one ("A4
    calibration (Hz)"). */
inline std::string caption (const ParameterInfo& parameter)
{
    const auto text = title (parameter);
    return *parameter.unit != '\0' ? text + " (" + parameter.unit + ")" : text;
}
} // namespace Parameters
