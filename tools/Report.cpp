/*
 * Turns analysis results into CSV or JSON text and returns it; the caller does the writing. Each
 * hop or segment first becomes a row of Values, already formatted but marked with their kind, and
 * asCsv() or asJson() then joins a row in its own syntax. A run calls begin(), then file() for
 * each result, then end(), on the same Writer, which remembers whether a JSON object has gone
 * before.
 */
#include "Report.h"

#include <cstdio>
#include <iterator>
#include <vector>

namespace Report
{
namespace
{
/** One cell: how it is written differs between CSV and JSON. */
struct Value
{
    enum Kind
    {
        number,
        text,
        flag, // "1" or "0"
        none
    };

    Kind kind;
    // Written as it stands in CSV. JSON quotes a text, turns a flag into true or false and writes
    // null for none, whose empty content leaves an empty CSV cell.
    std::string content;
};

std::string format (const char* pattern, double value)
{
    char text[64];
    std::snprintf (text, sizeof (text), pattern, value);
    return text;
}

// The order and number of the values must match hopColumns, since they are paired by position
// alone. An unvoiced hop has no note or cents, but keeps its other cells, so that each row has
// seven.
std::vector<Value> valuesOf (const Analysis::Hop& h)
{
    const auto& r = h.result;
    // %.9g gives every float back exactly when read again.
    return { { Value::number, format ("%.6f", h.time) },
             { Value::flag, r.voiced ? "1" : "0" },
             { Value::number, format ("%.9g", r.frequencyHz) },
             { Value::number, format ("%.9g", r.confidence) },
             { Value::number, format ("%.9g", r.levelDb) },
             r.voiced ? Value { Value::text, h.note.name.toStdString() } : Value { Value::none, {} },
             r.voiced ? Value { Value::number, format ("%.6f", h.note.cents) } : Value { Value::none, {} } };
}

// Paired with noteColumns by position, in the same way.
std::vector<Value> valuesOf (const Analysis::Segment& s)
{
    return { { Value::number, format ("%.6f", s.start) },
             { Value::number, format ("%.6f", s.end) },
             { Value::text, s.note },
             { Value::number, format ("%.3f", s.medianCents) },
             { Value::number, format ("%.3f", s.spreadCents) },
             { Value::number, format ("%.9g", s.medianHz) } };
}

std::string asCsv (const std::vector<Value>& values)
{
    std::string out;
    for (size_t i = 0; i < values.size(); ++i)
        out += (i == 0 ? "" : ",") + values[i].content;
    return out;
}

// The array's size comes from the column list, and values must hold at least that many entries:
// they are indexed without a check.
template <size_t n>
std::string asJson (const std::vector<Value>& values, const char* const (&columns)[n])
{
    std::string out = "{";
    for (size_t i = 0; i < n; ++i)
    {
        const auto& v = values[i];
        out += std::string (i == 0 ? "\"" : ", \"") + columns[i] + "\": ";
        switch (v.kind)
        {
            case Value::number:
                out += v.content;
                break;
            case Value::text:
                out += jsonString (v.content);
                break;
            case Value::flag:
                out += v.content == "1" ? "true" : "false";
                break;
            case Value::none:
                out += "null";
                break;
        }
    }
    return out + "}";
}

template <size_t n>
std::string csvHeader (const char* const (&columns)[n])
{
    std::string out;
    for (size_t i = 0; i < n; ++i)
        out += std::string (i == 0 ? "" : ",") + columns[i];
    return out;
}
} // namespace

Writer::Writer (bool jsonOutput, bool summaryOnly, bool fileColumn) : json (jsonOutput), summary (summaryOnly), withFileColumn (fileColumn)
{
}

std::string Writer::begin() const
{
    if (json)
        return "[\n";
    return (withFileColumn ? "file," : "") + (summary ? csvHeader (noteColumns) : csvHeader (hopColumns)) + "\n";
}

std::string Writer::end() const { return json ? "\n]\n" : ""; }

std::string Writer::file (const std::string& path, const Analysis::Result& result)
{
    std::vector<std::vector<Value>> rows;
    if (summary)
        for (const auto& s : Analysis::segments (result.hops, result.sampleRate))
            rows.push_back (valuesOf (s));
    else
        for (const auto& h : result.hops)
            rows.push_back (valuesOf (h));

    std::string out;
    if (! json)
    {
        // The path is the same for the whole file, so it is quoted once and put before each row.
        const std::string fileField = withFileColumn ? csvField (path) + "," : std::string();
        for (const auto& row : rows)
            out += fileField + asCsv (row) + "\n";
        return out;
    }

    // The separator goes before an object, not after it, because the Writer cannot know which file
    // is the last. CSV returns above and leaves the flag untouched.
    out += first ? "  " : ",\n  ";
    first = false;
    out += "{\"file\": " + jsonString (path) + ", \"sample_rate\": " + format ("%.17g", result.sampleRate);
    out += summary ? ", \"notes\": [" : ", \"hops\": [";
    for (size_t i = 0; i < rows.size(); ++i)
        out += (i == 0 ? "\n    " : ",\n    ") + (summary ? asJson (rows[i], noteColumns) : asJson (rows[i], hopColumns));
    // Without rows the list closes on the same line, as "[]".
    out += rows.empty() ? "]}" : "\n  ]}";
    return out;
}

// Returns the quotes too. Bytes from 0x80 up are copied unchanged, so UTF-8 text stays UTF-8;
// reading them as unsigned keeps them out of the control character branch.
std::string jsonString (const std::string& s)
{
    std::string out = "\"";
    for (const unsigned char c : s)
    {
        if (c == '"' || c == '\\')
            out += std::string ("\\") + static_cast<char> (c);
        else if (c < 0x20)
        {
            char escaped[8];
            std::snprintf (escaped, sizeof (escaped), "\\u%04x", c);
            out += escaped;
        }
        else
            out += static_cast<char> (c);
    }
    return out + "\"";
}

// Quotes only where a comma, a quote or a line break requires it, and doubles the quotes inside:
// a,"b".wav becomes "a,""b"".wav".
std::string csvField (const std::string& s)
{
    if (s.find_first_of (",\"\n\r") == std::string::npos)
        return s;

    std::string out = "\"";
    for (const char c : s)
        out += c == '"' ? std::string ("\"\"") : std::string (1, c);
    return out + "\"";
}
} // namespace Report
