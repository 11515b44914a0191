/*
 * Draws a recording's intonation as one SVG string, built up by appending text. svg() makes a
 * Layout from the duration, and the helpers place their elements through it, so the strips, the
 * level lane and the time axis share one horizontal scale. Elements are painted in the order they
 * are appended, so backgrounds come before the lines on them. A hop's time is its end; curve() and
 * levelLane() step back half a hop to draw it at its middle.
 */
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

// The result fits both element content and a double-quoted attribute; noteStrip() uses a note's
// name in both places.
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
            // The cast keeps UTF-8 intact: where char is signed, bytes from 0x80 up would be
            // negative, count as below 0x20 and be dropped.
            default:
                // Control characters are not allowed in XML 1.0.
                if (static_cast<unsigned char> (c) >= 0x20 || c == '\t')
                    out += c;
        }
    }
    return out;
}

// The false leaves out the alpha digits, which gives "#rrggbb".
std::string hex (const juce::Colour& c) { return "#" + c.toDisplayString (false).toLowerCase().toStdString(); }

/** A signed deviation as the chart writes it: "+12.3", "-0.4", "0.0". */
std::string cents (double value)
{
    // Zero is recognised in the rounded text, not in the value: -0.04 formats as "-0.0" and is
    // written "0.0", while 12.34 becomes "+12.3". Negative values bring their own minus.
    const auto text = number (value);
    return (text == "0.0" || text == "-0.0") ? "0.0" : (value > 0 ? "+" : "") + text;
}

/** Seconds between time ticks: the first of 1, 2, 5, 10... that leaves room for the labels. */
double tickStep (double duration, double width)
{
    // A step fits when its ticks stand at least 70 pixels apart. For 10 seconds across 800 pixels,
    // 0.5 gives 40 and fails, 1 gives 80 and is taken. The first fit wins, so the list must stay
    // in ascending order.
    for (const double step : { 0.1, 0.2, 0.5, 1.0, 2.0, 5.0, 10.0, 15.0, 30.0, 60.0, 120.0, 300.0, 600.0, 1200.0, 1800.0, 3600.0 })
        if (width * step / std::max (duration, 1e-9) >= 70.0)
            return step;
    return 7200.0;
}

/** Where everything goes, sized to the recording: 80 pixels a second, within limits a screen and a
    page can show. Cents run from +50 at the top of a note's strip to -50 at its bottom. */
struct Layout
{
    // The floor on the duration keeps x() from dividing by zero. Two seconds would come to 160
    // pixels and are widened to 480; from 60 seconds on the plot stays at 4800. Members are
    // initialised in the order of their declarations, so duration must stay ahead of plotWidth,
    // and plotWidth ahead of width.
    explicit Layout (double seconds) : duration (std::max (seconds, 1e-3)), plotWidth (std::clamp (duration * 80.0, 480.0, 4800.0)) {}

    static constexpr double left = 64, right = 24, top = 64, labelRows = 36;
    // These sizes put the strips at y = 100 to 300, the level lane at 328 to 392 and the picture's
    // lower edge at 436.
    static constexpr double pxPerCent = 2.0, centsTop = top + labelRows, centsHeight = 100 * pxPerCent;
    static constexpr double levelTop = centsTop + centsHeight + 28, levelHeight = 64, levelLow = -90.0;
    static constexpr double axisY = levelTop + levelHeight;

    const double duration, plotWidth;
    const double width = left + plotWidth + right, height = axisY + 44;

    // The three mappings clamp their input, so a value out of range is drawn at the edge of its
    // lane and not over its neighbours.
    double x (double t) const { return left + std::clamp (t / duration, 0.0, 1.0) * plotWidth; }
    // SVG's y grows downwards, hence the subtraction: +10 cents gives 100 + 40 * 2 = 180.
    double yCents (double c) const { return centsTop + (50.0 - std::clamp (c, -50.0, 50.0)) * pxPerCent; }
    // Halfway down the lane is -45 dB: 328 + 45 / 90 * 64 = 360.
    double yLevel (double db) const { return levelTop + (0.0 - std::clamp (db, levelLow, 0.0)) / -levelLow * levelHeight; }
};

/** The app's colours on screen; dark ink on white paper when printed. */
std::string style()
{
    // The print rules must follow the screen rules, since at equal specificity the later one wins.
    // They name ".median.in" again because ".median" alone would lose to the screen's two-class
    // rule. The page's screen colour becomes the ink on paper.
    const auto page = hex (backgroundColour), strip = hex (panelColour), inTune = hex (inTuneColour), dim = hex (dimTextColour),
               bright = hex (brightTextColour), ink = hex (strobeColour), gate = hex (accentColour), grid = hex (idleStrobeColour);
    // clang-format off
    return "<style>\n"
           ".page{fill:" + page + "}\n"
           ".strip{fill:" + strip + "}\n"
           ".window{fill:" + inTune + ";fill-opacity:0.25}\n"
           ".zero{stroke:" + dim + ";stroke-width:1}\n"
           ".curve{fill:none;stroke:" + ink + ";stroke-width:1.6;stroke-linejoin:round}\n"
           ".level{fill:none;stroke:" + ink + ";stroke-width:0.8}\n"
           ".gate{stroke:" + gate + ";stroke-width:1;stroke-dasharray:4 3}\n"
           ".grid{stroke:" + grid + ";stroke-width:0.5}\n"
           "text{fill:" + dim + ";font-size:11px}\n"
           ".title{fill:" + bright + ";font-size:14px}\n"
           ".label{fill:" + bright + ";font-size:12px;font-weight:bold}\n"
           ".median{fill:" + bright + "}\n"
           ".median.in{fill:" + inTune + "}\n"
           ".notice{fill:" + bright + ";font-size:13px}\n"
           "@media print{"
               ".page{fill:#ffffff}"
               ".strip{fill:#ffffff;stroke:" + dim + ";stroke-width:0.5}"
               ".curve,.level{stroke:" + page + "}"
               ".gate{stroke:" + page + "}"
               ".grid{stroke:" + ink + "}"
               "text,.title,.label,.median,.notice{fill:" + page + "}"
               ".median.in{fill:" + page + ";font-weight:bold}"
           "}\n"
           "</style>\n";
    // clang-format on
}

/** The document's start, the style, the page and the title lines. */
std::string heading (const Layout& l, const Settings& s)
{
    const auto width = number (l.width, "%.0f"), height = number (l.height, "%.0f");
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    out += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + width + "\" height=\"" + height + "\" viewBox=\"0 0 " + width + " " +
           height + "\" font-family=\"DejaVu Sans, sans-serif\">\n";
    out += style();
    out += "<rect class=\"page\" x=\"0\" y=\"0\" width=\"" + width + "\" height=\"" + height + "\"/>\n";
    out += "<text class=\"title\" x=\"" + number (l.left) + "\" y=\"24\">" + escaped (s.title) + "</text>\n";
    out += "<text x=\"" + number (l.left) + "\" y=\"42\">cents from the nearest note (A4 = " + number (s.a4, "%g") +
           " Hz); shaded: in tune within \u00b1" + number (s.windowCents, "%g") + " cents</text>\n";
    return out;
}

/** The cents scale at the left, with grid lines across. */
std::string centsScale (const Layout& l)
{
    std::string out;
    for (const double c : { 50.0, 25.0, 0.0, -25.0, -50.0 })
    {
        out += "<line class=\"grid\" x1=\"" + number (l.left - 4) + "\" x2=\"" + number (l.left + l.plotWidth) + "\" y1=\"" +
               number (l.yCents (c)) + "\" y2=\"" + number (l.yCents (c)) + "\"/>\n";
        // Text is placed by its baseline, so 4 pixels more bring the figure roughly level with its
        // line. Only the plus has to be added; the format writes a minus itself.
        out += "<text x=\"" + number (l.left - 8) + "\" y=\"" + number (l.yCents (c) + 4) + "\" text-anchor=\"end\">" + (c > 0 ? "+" : "") +
               number (c, "%.0f") + "</text>\n";
    }
    return out;
}

/** A held note's deviation over time, broken wherever the pitch drops out. */
std::string curve (const Layout& l, const Note& n, const std::vector<Hop>& hops, double hopSeconds)
{
    std::string out, points;
    // The x of the last point kept, not of the last hop seen, so the distance over skipped hops
    // adds up until it reaches half a pixel. With 600 seconds on 4800 pixels, that is a point
    // every 0.0625 seconds at the closest. The first hop after a break is kept whatever its
    // distance.
    double lastX = 0;
    // Writes the piece collected so far and starts a new one. With nothing collected it writes
    // nothing, so a run of unvoiced hops leaves no empty polylines.
    auto flush = [&]
    {
        if (! points.empty())
            out += "<polyline class=\"curve\" points=\"" + points + "\"/>\n";
        points.clear();
    };
    for (const auto& h : hops)
    {
        const double mid = h.time - hopSeconds / 2;
        if (mid < n.start || mid > n.end)
            continue;
        if (! h.voiced)
        {
            flush();
            continue;
        }
        // Long recordings have many hops to a pixel; half a pixel apart is as fine as it shows.
        if (l.x (mid) - lastX < 0.5 && ! points.empty())
            continue;
        lastX = l.x (mid);
        points += (points.empty() ? "" : " ") + number (lastX) + "," + number (l.yCents (h.cents));
    }
    // The last piece may have had no unvoiced hop after it to write it out.
    flush();
    return out;
}

/** One held note's strip: the in-tune window, the zero line and the curve, labelled with its name
    and median on one of two rows (`labelRow` 0 or 1), so that short neighbours stay apart. */
std::string noteStrip (const Layout& l, const Note& n, int labelRow, const std::vector<Hop>& hops, const Settings& s)
{
    // A very short note still gets a strip one pixel wide.
    const double x0 = l.x (n.start), x1 = std::max (l.x (n.end), x0 + 1.0);
    // The exact median decides, before cents() rounds it for the label; a median right at the
    // window's edge counts as in tune.
    const bool inTune = std::abs (n.medianCents) <= s.windowCents;
    std::string out = "<g class=\"note\" data-note=\"" + escaped (n.name) + "\" data-median-cents=\"" + cents (n.medianCents) +
                      "\" data-start=\"" + number (n.start, "%.3f") + "\" data-end=\"" + number (n.end, "%.3f") + "\">\n";
    out += "<rect class=\"strip\" x=\"" + number (x0) + "\" y=\"" + number (l.yCents (50)) + "\" width=\"" + number (x1 - x0) +
           "\" height=\"" + number (l.centsHeight) + "\"/>\n";
    // A window of 5 cents is shaded from y = 190 to 210.
    out += "<rect class=\"window\" x=\"" + number (x0) + "\" y=\"" + number (l.yCents (s.windowCents)) + "\" width=\"" + number (x1 - x0) +
           "\" height=\"" + number (l.yCents (-s.windowCents) - l.yCents (s.windowCents)) + "\"/>\n";
    out += "<line class=\"zero\" x1=\"" + number (x0) + "\" x2=\"" + number (x1) + "\" y1=\"" + number (l.yCents (0)) + "\" y2=\"" +
           number (l.yCents (0)) + "\"/>\n";
    out += curve (l, n, hops, s.hopSeconds);

    const double labelY = l.top + (labelRow == 0 ? 14.0 : 30.0);
    out += "<text class=\"label\" x=\"" + number (x0) + "\" y=\"" + number (labelY) + "\">" + escaped (n.name) + "</text>\n";
    // The median follows the name, allowing 9 pixels for each byte of it and a gap of 6: after
    // "A4" it starts 24 pixels from the strip's left edge.
    out += "<text class=\"median" + std::string (inTune ? " in" : "") + "\" x=\"" +
           number (x0 + 9.0 * static_cast<double> (n.name.size()) + 6) + "\" y=\"" + number (labelY) + "\">" + cents (n.medianCents) +
           "</text>\n";
    out += "</g>\n";
    return out;
}

/** What the chart says in place of the strips when no note was held. */
std::string noHeldNote (const Layout& l, const Settings& s)
{
    return "<text class=\"notice\" x=\"" + number (l.left + l.plotWidth / 2) + "\" y=\"" + number (l.yCents (0) + 5) +
           "\" text-anchor=\"middle\">No held note: the recording is silent or below the gate (" + number (s.gateDb, "%g") +
           " dBFS)</text>\n";
}

/** The input level underneath, with the gate: one point per pixel column at most, the loudest hop
    in it. */
std::string levelLane (const Layout& l, const std::vector<Hop>& hops, const Settings& s)
{
    std::string out = "<text x=\"" + number (l.left) + "\" y=\"" + number (l.levelTop - 8) + "\">input level, dBFS (" +
                      number (l.levelLow, "%g") + " to 0); dashed: the gate at " + number (s.gateDb, "%g") + " dBFS</text>\n";
    out += "<rect class=\"strip\" x=\"" + number (l.left) + "\" y=\"" + number (l.levelTop) + "\" width=\"" + number (l.plotWidth) +
           "\" height=\"" + number (l.levelHeight) + "\"/>\n";
    out += "<line class=\"gate\" x1=\"" + number (l.left) + "\" x2=\"" + number (l.left + l.plotWidth) + "\" y1=\"" +
           number (l.yLevel (s.gateDb)) + "\" y2=\"" + number (l.yLevel (s.gateDb)) + "\"/>\n";

    std::string level;
    // Each pass takes the run of hops in one pixel column and adds one point for it, so a short
    // peak still shows in a long recording. Columns 70, 70, 71 at -60, -42, -50 dB give two
    // points, at y = 357.9 and 363.6. Because j starts beyond i, each pass moves on by at least
    // one hop.
    for (size_t i = 0; i < hops.size();)
    {
        const double column = std::floor (l.x (hops[i].time - s.hopSeconds / 2));
        double loudest = hops[i].levelDb;
        size_t j = i + 1;
        for (; j < hops.size() && std::floor (l.x (hops[j].time - s.hopSeconds / 2)) == column; ++j)
            loudest = std::max (loudest, hops[j].levelDb);
        level += (level.empty() ? "" : " ") + number (l.x (hops[i].time - s.hopSeconds / 2)) + "," + number (l.yLevel (loudest));
        i = j;
    }
    if (! level.empty())
        out += "<polyline class=\"level\" points=\"" + level + "\"/>\n";
    return out;
}

/** The time axis along the bottom. */
std::string timeAxis (const Layout& l)
{
    std::string out;
    const double step = tickStep (l.duration, l.plotWidth);
    // The tolerance keeps the last tick when adding a step such as 0.1 over and over ends just
    // above the duration. "%g" rounds the same small error out of the label.
    for (double t = 0; t <= l.duration + 1e-9; t += step)
    {
        out += "<line class=\"grid\" x1=\"" + number (l.x (t)) + "\" x2=\"" + number (l.x (t)) + "\" y1=\"" + number (l.axisY) +
               "\" y2=\"" + number (l.axisY + 5) + "\"/>\n";
        out += "<text x=\"" + number (l.x (t)) + "\" y=\"" + number (l.axisY + 18) + "\" text-anchor=\"middle\">" + number (t, "%g") +
               "</text>\n";
    }
    out += "<text x=\"" + number (l.left + l.plotWidth) + "\" y=\"" + number (l.axisY + 36) + "\" text-anchor=\"end\">seconds</text>\n";
    return out;
}
} // namespace

// heading() opens the svg element and the end tag below closes it, so new parts belong between the
// two.
std::string svg (const std::vector<Hop>& hops, const std::vector<Note>& notes, const Settings& s)
{
    const Layout layout (s.duration);
    auto out = heading (layout, s) + centsScale (layout);
    // Counts the strips to alternate the label rows 0 and 1; neighbours on the chart get different
    // rows as long as the notes come in time order.
    int index = 0;
    for (const auto& n : notes)
        out += noteStrip (layout, n, index++ % 2, hops, s);
    if (notes.empty())
        out += noHeldNote (layout, s);
    out += levelLane (layout, hops, s) + timeAxis (layout) + "</svg>\n";
    return out;
}
} // namespace IntonationChart
