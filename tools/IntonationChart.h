#pragma once

// orvane-analyze's picture of a recording's intonation, as SVG.

#include <string>
#include <vector>

namespace IntonationChart
{
struct Hop
{
    double time; // end of the hop, seconds
    bool voiced;
    double cents; // deviation from the nearest note, for voiced hops
    double levelDb;
};

struct Note
{
    double start, end; // seconds
    std::string name;
    double medianCents;
};

struct Settings
{
    std::string title;  // the file's name
    double duration;    // seconds
    double hopSeconds;  // one hop's length
    double windowCents; // the in-tune window, either side of zero
    double gateDb;      // the noise gate
    double a4;          // the A4 reference
};

/** Time across; for each held note a strip of its deviation over time (-50 to +50 cents, zero
    line, the in-tune window shaded) labelled with its name and median; the input level and the
    gate underneath. */
std::string svg (const std::vector<Hop>& hops, const std::vector<Note>& notes, const Settings& settings);
} // namespace IntonationChart
