#pragma once

#include <juce_core/juce_core.h>

#include <optional>

/** What stands between a saved state from outside (a host's project, a state file, the settings
    file) and JUCE's XML parser and parameter tree, which trust what they are given. */
namespace SavedStateGuard
{
/** Whether JUCE's binary XML form (a magic number, the text's length in bytes, then the
    text) holds text its XML parser can be given: well-formed UTF-8, without which the parser can
    step past the end of the block or pool a misspelt name; no processing instruction after the
    declaration, on which it loops forever; no '&' but as JUCE's writer escapes (five named
    entities and complete character references), no document type with entities of its own, both
    of which it reads past or expands without end; and no nesting deep enough to overflow the
    stack. The
    text ends at the declared length or at its first NUL, where JUCE stops reading. The
    declared length is only read as far as the block reaches; a negative one (a corrupt header)
    cannot describe any text and refuses the block. */
bool holdsParseableText (const void* data, int sizeInBytes);

/** A saved value's number, read as JUCE reads one (leading white space and a '+'
    allowed, whatever follows the number ignored, text without a number as 0) but without
    JUCE's parser, whose exponent count overflows an int on a long exponent. Nothing for
    NaN, infinity, and numbers beyond a double's range. */
std::optional<double> readSavedValue (const juce::String& text);

/** Rewrites each entry's "value" in JUCE's own number form. One that reads as NaN or
    infinity, or lies beyond a double's range, cannot be clamped into a parameter's range: that
    entry is dropped, and its parameter is then treated like one missing from the state. */
void normaliseValues (juce::XmlElement& state);
} // namespace SavedStateGuard
