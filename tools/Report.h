#pragma once

// orvane-analyze's output: one row per hop, or one per held note, as CSV or as JSON.

#include "Analysis.h"

#include <string>

namespace Report
{
/** The columns of a hop's row and of a held note's, in order; CSV's header and JSON's keys. */
inline constexpr const char* hopColumns[] = { "time_s", "voiced", "frequency_hz", "confidence", "level_db", "note", "cents" };
inline constexpr const char* noteColumns[] = { "start_s", "end_s", "note", "median_cents", "spread_cents", "median_hz" };

/** The output of one run of the tool, put together file by file. */
class Writer
{
public:
    Writer (bool json, bool summary, bool withFileColumn);

    /** What comes before the first file: CSV's header line, or JSON's opening bracket. */
    std::string begin() const;

    /** One analysed file's rows (CSV) or object (JSON). */
    std::string file (const std::string& path, const Analysis::Result& result);

    /** What comes after the last file. */
    std::string end() const;

private:
    const bool json, summary, withFileColumn;
    bool first = true;
};

std::string jsonString (const std::string& s);
std::string csvField (const std::string& s);
} // namespace Report
