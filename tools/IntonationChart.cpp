#include "IntonationChart.h"

#include "editor/Palette.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace IntonationChart
{
namespace
{
std::string number (double value, const char* pattern = "%.1f")
{
    char text[64];
    std::snprintf (text, sizeof (text), pattern, value);
    return text;
}

std::string escaped (const std::string& s)
{
    std::string out;
    for (const char c : s)
    {
        switch (c)
        {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                // Control characters are not allowed in XML 1.0.
                if (static_cast<unsigned char> (c) >= 0x20 || c == '\t')
                    out += c;
        }
    }
    return out;
}

std::string hex (const juce::Colour& c) { return "#" + c.toDisplayString (false).toLowerCase().toStdString(); }

/** A signed deviation as the chart writes it: "+12.3", "-0.4", "0.0". */
std::string cents (double value)
{
    const auto text = number (value);
    return (text == "0.0" || text == "-0.0") ? "0.0" : (value > 0 ? "+" : "") + text;
}

/** Seconds between time ticks: the first of 1, 2, 5, 10... that leaves room for the labels. */
double tickStep (double duration, double width)
{
    for (const double step : { 0.1, 0.2, 0.5, 1.0, 2.0, 5.0, 10.0, 15.0, 30.0, 60.0, 120.0, 300.0, 600.0, 1200.0, 1800.0, 3600.0 })
        if (width * step / std::max (duration, 1e-9) >= 70.0)
            return step;
    return 7200.0;
}
} // namespace

std::string svg (const std::vector<Hop>& hops, const std::vector<Note>& notes, const Settings& s)
{
    // Sized to the recording: 80 pixels a second, within limits a screen and a page can show.
    const double duration = std::max (s.duration, 1e-3);
    const double plotWidth = std::clamp (duration * 80.0, 480.0, 4800.0);
    const double left = 64, right = 24, top = 64, labelRows = 36;
    const double pxPerCent = 2.0, centsTop = top + labelRows, centsHeight = 100 * pxPerCent;
    const double levelTop = centsTop + centsHeight + 28, levelHeight = 64, levelLow = -90.0;
    const double axisY = levelTop + levelHeight;
    const double width = left + plotWidth + right, height = axisY + 44;

    auto x = [&] (double t) { return left + std::clamp (t / duration, 0.0, 1.0) * plotWidth; };
    auto yCents = [&] (double c) { return centsTop + (50.0 - std::clamp (c, -50.0, 50.0)) * pxPerCent; };
    auto yLevel = [&] (double db) { return levelTop + (0.0 - std::clamp (db, levelLow, 0.0)) / -levelLow * levelHeight; };

    std::string out;
    out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    out += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + number (width, "%.0f") + "\" height=\"" + number (height, "%.0f") +
           "\" viewBox=\"0 0 " + number (width, "%.0f") + " " + number (height, "%.0f") + "\" font-family=\"DejaVu Sans, sans-serif\">\n";

    // The app's colours on screen; dark ink on white paper when printed.
    out += "<style>\n"
           ".page{fill:" +
           hex (backgroundColour) +
           "}\n"
           ".strip{fill:" +
           hex (panelColour) +
           "}\n"
           ".window{fill:" +
           hex (inTuneColour) +
           ";fill-opacity:0.25}\n"
           ".zero{stroke:" +
           hex (dimTextColour) +
           ";stroke-width:1}\n"
           ".curve{fill:none;stroke:" +
           hex (strobeColour) +
           ";stroke-width:1.6;stroke-linejoin:round}\n"
           ".level{fill:none;stroke:" +
           hex (strobeColour) +
           ";stroke-width:0.8}\n"
           ".gate{stroke:" +
           hex (accentColour) +
           ";stroke-width:1;stroke-dasharray:4 3}\n"
           ".grid{stroke:" +
           hex (idleStrobeColour) +
           ";stroke-width:0.5}\n"
           "text{fill:" +
           hex (dimTextColour) +
           ";font-size:11px}\n"
           ".title{fill:" +
           hex (brightTextColour) +
           ";font-size:14px}\n"
           ".label{fill:" +
           hex (brightTextColour) +
           ";font-size:12px;font-weight:bold}\n"
           ".median{fill:" +
           hex (brightTextColour) +
           "}\n"
           ".median.in{fill:" +
           hex (inTuneColour) +
           "}\n"
           ".notice{fill:" +
           hex (brightTextColour) +
           ";font-size:13px}\n"
           "@media print{.page{fill:#ffffff}.strip{fill:#ffffff;stroke:" +
           hex (dimTextColour) +
           ";stroke-width:0.5}"
           ".curve,.level{stroke:" +
           hex (backgroundColour) + "}.gate{stroke:" + hex (backgroundColour) +
           "}"
           ".grid{stroke:" +
           hex (strobeColour) + "}text,.title,.label,.median,.notice{fill:" + hex (backgroundColour) +
           "}"
           ".median.in{fill:" +
           hex (backgroundColour) +
           ";font-weight:bold}}\n"
           "</style>\n";

    out += "<rect class=\"page\" x=\"0\" y=\"0\" width=\"" + number (width, "%.0f") + "\" height=\"" + number (height, "%.0f") + "\"/>\n";
    out += "<text class=\"title\" x=\"" + number (left) + "\" y=\"24\">" + escaped (s.title) + "</text>\n";
    out += "<text x=\"" + number (left) + "\" y=\"42\">cents from the nearest note (A4 = " + number (s.a4, "%g") +
           " Hz); shaded: in tune within \u00b1" + number (s.windowCents, "%g") + " cents</text>\n";

    // Cents scale at the left.
    for (const double c : { 50.0, 25.0, 0.0, -25.0, -50.0 })
    {
        out += "<line class=\"grid\" x1=\"" + number (left - 4) + "\" x2=\"" + number (left + plotWidth) + "\" y1=\"" +
               number (yCents (c)) + "\" y2=\"" + number (yCents (c)) + "\"/>\n";
        out += "<text x=\"" + number (left - 8) + "\" y=\"" + number (yCents (c) + 4) + "\" text-anchor=\"end\">" + (c > 0 ? "+" : "") +
               number (c, "%.0f") + "</text>\n";
    }

    // One strip per held note; its label on one of two rows, so that short neighbours stay apart.
    int index = 0;
    for (const auto& n : notes)
    {
        const double x0 = x (n.start), x1 = std::max (x (n.end), x0 + 1.0);
        const bool inTune = std::abs (n.medianCents) <= s.windowCents;
        out += "<g class=\"note\" data-note=\"" + escaped (n.name) + "\" data-median-cents=\"" + cents (n.medianCents) +
               "\" data-start=\"" + number (n.start, "%.3f") + "\" data-end=\"" + number (n.end, "%.3f") + "\">\n";
        out += "<rect class=\"strip\" x=\"" + number (x0) + "\" y=\"" + number (yCents (50)) + "\" width=\"" + number (x1 - x0) +
               "\" height=\"" + number (centsHeight) + "\"/>\n";
        out += "<rect class=\"window\" x=\"" + number (x0) + "\" y=\"" + number (yCents (s.windowCents)) + "\" width=\"" +
               number (x1 - x0) + "\" height=\"" + number (yCents (-s.windowCents) - yCents (s.windowCents)) + "\"/>\n";
        out += "<line class=\"zero\" x1=\"" + number (x0) + "\" x2=\"" + number (x1) + "\" y1=\"" + number (yCents (0)) + "\" y2=\"" +
               number (yCents (0)) + "\"/>\n";

        // The curve, broken wherever the pitch drops out.
        std::string points;
        double lastX = 0;
        auto flush = [&]
        {
            if (! points.empty())
                out += "<polyline class=\"curve\" points=\"" + points + "\"/>\n";
            points.clear();
        };
        for (const auto& h : hops)
        {
            const double mid = h.time - s.hopSeconds / 2;
            if (mid < n.start || mid > n.end)
                continue;
            if (! h.voiced)
            {
                flush();
                continue;
            }
            // Long recordings have many hops to a pixel; half a pixel apart is as fine as it shows.
            if (x (mid) - lastX < 0.5 && ! points.empty())
                continue;
            lastX = x (mid);
            points += (points.empty() ? "" : " ") + number (lastX) + "," + number (yCents (h.cents));
        }
        flush();

        const double labelY = top + (index++ % 2 == 0 ? 14.0 : 30.0);
        out += "<text class=\"label\" x=\"" + number (x0) + "\" y=\"" + number (labelY) + "\">" + escaped (n.name) + "</text>\n";
        out += "<text class=\"median" + std::string (inTune ? " in" : "") + "\" x=\"" +
               number (x0 + 9.0 * static_cast<double> (n.name.size()) + 6) + "\" y=\"" + number (labelY) + "\">" + cents (n.medianCents) +
               "</text>\n";
        out += "</g>\n";
    }

    if (notes.empty())
        out += "<text class=\"notice\" x=\"" + number (left + plotWidth / 2) + "\" y=\"" + number (yCents (0) + 5) +
               "\" text-anchor=\"middle\">No held note: the recording is silent or below the gate (" + number (s.gateDb, "%g") +
               " dBFS)</text>\n";

    // The input level underneath, with the gate.
    out += "<text x=\"" + number (left) + "\" y=\"" + number (levelTop - 8) + "\">input level, dBFS (" + number (levelLow, "%g") +
           " to 0); dashed: the gate at " + number (s.gateDb, "%g") + " dBFS</text>\n";
    out += "<rect class=\"strip\" x=\"" + number (left) + "\" y=\"" + number (levelTop) + "\" width=\"" + number (plotWidth) +
           "\" height=\"" + number (levelHeight) + "\"/>\n";
    out += "<line class=\"gate\" x1=\"" + number (left) + "\" x2=\"" + number (left + plotWidth) + "\" y1=\"" + number (yLevel (s.gateDb)) +
           "\" y2=\"" + number (yLevel (s.gateDb)) + "\"/>\n";
    // One point per pixel column at most, the loudest hop in it.
    std::string level;
    for (size_t i = 0; i < hops.size();)
    {
        const double column = std::floor (x (hops[i].time - s.hopSeconds / 2));
        double loudest = hops[i].levelDb;
        size_t j = i + 1;
        for (; j < hops.size() && std::floor (x (hops[j].time - s.hopSeconds / 2)) == column; ++j)
            loudest = std::max (loudest, hops[j].levelDb);
        level += (level.empty() ? "" : " ") + number (x (hops[i].time - s.hopSeconds / 2)) + "," + number (yLevel (loudest));
        i = j;
    }
    if (! level.empty())
        out += "<polyline class=\"level\" points=\"" + level + "\"/>\n";

    // Time axis.
    const double step = tickStep (duration, plotWidth);
    for (double t = 0; t <= duration + 1e-9; t += step)
    {
        out += "<line class=\"grid\" x1=\"" + number (x (t)) + "\" x2=\"" + number (x (t)) + "\" y1=\"" + number (axisY) + "\" y2=\"" +
               number (axisY + 5) + "\"/>\n";
        out +=
            "<text x=\"" + number (x (t)) + "\" y=\"" + number (axisY + 18) + "\" text-anchor=\"middle\">" + number (t, "%g") + "</text>\n";
    }
    out += "<text x=\"" + number (left + plotWidth) + "\" y=\"" + number (axisY + 36) + "\" text-anchor=\"end\">seconds</text>\n";
    out += "</svg>\n";
    return out;
}
} // namespace IntonationChart
