#include "SavedStateGuard.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

namespace
{
/** Whether a processing instruction ("<?") stands anywhere in the text but as the XML declaration
    at its start. JUCE's XML parser never gets past one that is followed by text inside an
    element (it skips the instruction, finds text, steps back before the instruction and starts
    again), and JUCE's own saved states hold none. */
bool holdsProcessingInstruction (std::string_view text)
{
    const auto start = text.find_first_not_of (" \t\r\n");
    const bool declared = start != std::string_view::npos && text.compare (start, 5, "<?xml") == 0;
    return text.find ("<?", declared ? start + 5 : 0) != std::string_view::npos;
}

/** Whether every '&' in the text begins a reference as JUCE's writer makes them: one of the five
    named entities, or a complete decimal or hexadecimal character reference to a character. JUCE's
    parser mishandles every other form: an unknown entity's text is parsed again as elements from a
    small string of its own, past whose end a hexadecimal reference is read; a reference that runs
    into the end of the text is read past it. Checked everywhere, comments and CDATA included,
    which JUCE never writes. */
bool escapesAsJuceWrites (std::string_view text)
{
    for (auto at = text.find ('&'); at != std::string_view::npos; at = text.find ('&', at + 1))
    {
        const auto rest = text.substr (at + 1);
        const auto named = [&] (std::string_view name) { return rest.substr (0, name.size()) == name; };
        if (named ("amp;") || named ("lt;") || named ("gt;") || named ("quot;") || named ("apos;"))
            continue;

        if (rest.empty() || rest[0] != '#')
            return false;
        const bool hex = rest.size() > 1 && (rest[1] == 'x' || rest[1] == 'X');
        const auto digits = rest.substr (hex ? 2 : 1);
        const auto isDigit = [hex] (char c)
        { return std::isdigit (static_cast<unsigned char> (c)) != 0 || (hex && std::isxdigit (static_cast<unsigned char> (c)) != 0); };

        // A code point has at most seven decimal or six hexadecimal digits, leading zeros aside.
        constexpr size_t maxDigits = 12; // as many as JUCE reads of either
        size_t count = 0;
        std::uint32_t code = 0;
        for (; count < digits.size() && count <= maxDigits && isDigit (digits[count]); ++count)
        {
            const auto c = static_cast<unsigned char> (digits[count]);
            const std::uint32_t digit = std::isdigit (c) != 0 ? c - '0' : static_cast<std::uint32_t> (std::tolower (c) - 'a' + 10);
            code = std::min<std::uint32_t> (code * (hex ? 16 : 10) + digit, 0x110000);
        }
        const bool closed = count > 0 && count <= maxDigits && count < digits.size() && digits[count] == ';';
        const bool character = code >= 1 && code <= 0x10ffff && ! (code >= 0xd800 && code <= 0xdfff);
        if (! closed || ! character)
            return false;
    }
    return true;
}

/** Whether the text declares a document type. JUCE's parser expands the entities one declares
    without end when one names itself, and its own saved states declare none. */
bool declaresDocumentType (std::string_view text) { return text.find ("<!DOCTYPE") != std::string_view::npos; }

/** Whether elements in the text nest deeper than `limit`. JUCE's XML parser, its value
    trees and its element destructor all recurse once per level, so a few ten thousand levels of
    nesting overflow the stack; its own saved states nest two deep. Comments, CDATA sections,
    declarations and quoted attribute values are skipped as the parser skips them. */
bool nestsDeeperThan (std::string_view text, int limit)
{
    const auto skipPast = [&] (size_t from, std::string_view end)
    {
        const auto found = text.find (end, from);
        return found == std::string_view::npos ? text.size() : found + end.size();
    };

    int depth = 0;
    for (size_t i = text.find ('<'); i < text.size(); i = text.find ('<', i))
    {
        if (text.compare (i, 4, "<!--") == 0)
            i = skipPast (i + 4, "-->");
        else if (text.compare (i, 9, "<![CDATA[") == 0)
            i = skipPast (i + 9, "]]>");
        else if (text.compare (i, 2, "<?") == 0 || text.compare (i, 2, "<!") == 0)
            i = skipPast (i + 2, ">");
        else if (text.compare (i, 2, "</") == 0)
        {
            --depth;
            i = skipPast (i + 2, ">");
        }
        else
        {
            if (++depth > limit)
                return true;

            // To the end of the tag, past quoted values; "/>" closes the element again.
            char quote = 0;
            for (++i; i < text.size(); ++i)
            {
                const char c = text[i];
                if (quote != 0)
                    quote = c == quote ? 0 : quote;
                else if (c == '"' || c == '\'')
                    quote = c;
                else if (c == '>')
                {
                    if (text[i - 1] == '/')
                        --depth;
                    break;
                }
            }
        }
    }
    return false;
}

/** Whether the text is well-formed UTF-8: no stray or missing continuation bytes, no overlong
    forms, no UTF-16 surrogates and nothing beyond U+10FFFF. JUCE's own check lets overlong
    forms through, and its strings compare by code point: an element name spelt with an overlong
    '2' is pooled as the same identifier as the plain one, and its bytes would then be written into
    every state saved afterwards, which no reader accepts. */
bool isWellFormedUtf8 (std::string_view text)
{
    const auto* p = reinterpret_cast<const unsigned char*> (text.data());
    const auto* const end = p + text.size();

    while (p < end)
    {
        const unsigned lead = *p++;
        if (lead < 0x80)
            continue;

        int trailing = 0;
        unsigned lowest = 0, highest = 0xbf; // the bounds of the second byte
        if (lead >= 0xc2 && lead <= 0xdf)
            trailing = 1, lowest = 0x80;
        else if (lead == 0xe0)
            trailing = 2, lowest = 0xa0; // below: overlong
        else if (lead == 0xed)
            trailing = 2, lowest = 0x80, highest = 0x9f; // above: surrogates
        else if (lead >= 0xe1 && lead <= 0xef)
            trailing = 2, lowest = 0x80;
        else if (lead == 0xf0)
            trailing = 3, lowest = 0x90; // below: overlong
        else if (lead >= 0xf1 && lead <= 0xf3)
            trailing = 3, lowest = 0x80;
        else if (lead == 0xf4)
            trailing = 3, lowest = 0x80, highest = 0x8f; // above: beyond U+10FFFF
        else
            return false; // a continuation byte, an overlong two-byte lead, or no lead at all

        if (end - p < trailing || *p < lowest || *p > highest)
            return false;
        for (int i = 1; i < trailing; ++i)
            if ((p[i] & 0xc0) != 0x80)
                return false;
        p += trailing;
    }
    return true;
}

} // namespace

namespace SavedStateGuard
{
std::optional<double> readSavedValue (const juce::String& text)
{
    auto trimmed = text.trimStart();
    if (trimmed.startsWithChar ('+'))
        trimmed = trimmed.substring (1);

    const std::string utf8 = trimmed.toStdString();
    double value = 0.0;
    const auto [end, error] = std::from_chars (utf8.data(), utf8.data() + utf8.size(), value);
    if (error == std::errc::result_out_of_range || ! std::isfinite (value))
        return std::nullopt;
    return error == std::errc() ? value : 0.0;
}

bool holdsParseableText (const void* data, int sizeInBytes)
{
    constexpr int headerBytes = 8;
    if (data == nullptr || sizeInBytes <= headerBytes)
        return true; // too short to hold any text; JUCE refuses it itself

    const auto declared =
        static_cast<juce::int64> (static_cast<juce::int32> (juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4))));
    if (declared < 0)
        return false;

    const auto length = static_cast<int> (juce::jmin (declared, static_cast<juce::int64> (sizeInBytes - headerBytes)));
    const auto* text = static_cast<const char*> (data) + headerBytes;
    auto view = std::string_view { text, static_cast<size_t> (length) };
    view = view.substr (0, view.find ('\0'));
    return isWellFormedUtf8 (view) && ! holdsProcessingInstruction (view) && escapesAsJuceWrites (view) && ! declaresDocumentType (view) &&
           ! nestsDeeperThan (view, 64);
}

void normaliseValues (juce::XmlElement& state)
{
    for (auto* child = state.getFirstChildElement(); child != nullptr;)
    {
        auto* next = child->getNextElement();
        if (child->hasAttribute ("value"))
        {
            if (const auto value = readSavedValue (child->getStringAttribute ("value")))
                child->setAttribute ("value", *value);
            else
                state.removeChildElement (child, true);
        }
        child = next;
    }
}
} // namespace SavedStateGuard
