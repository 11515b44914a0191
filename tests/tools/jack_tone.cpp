// A small JACK client for end-to-end tests: plays a sine into another client's two input ports
// (a different frequency on each), records what comes back from that client's two output ports
// and prints, as one JSON line, the RMS level and frequency of each returned channel, and how far
// the returned samples are from the sent ones at the best alignment (0 when passed through exactly).
//
//   jack_tone --to Orvane:in_1,Orvane:in_2 --from Orvane:out_1,Orvane:out_2
//             --left 440 --right 660 --amp 0.5 --settle 0.5 --seconds 1
//             (--to: the two ports played into; --from: the two recorded, none with --hold)
//   jack_tone --hold --to Orvane:in_1,Orvane:in_2 --left 440 --right 440 --amp 0.3
//             plays until its standard input closes, prints "playing" once connected, and
//             measures nothing: a tone for as long as a test needs one
//
// The server is chosen the usual JACK way (JACK_DEFAULT_SERVER). A frequency of 0 plays silence.

#include <jack/jack.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace
{
struct Options
{
    std::vector<std::string> to, from; // full port names, left and right
    std::string clientName = "orvane_tone";
    double left = 440.0, right = 660.0, amplitude = 0.5;
    double settleSeconds = 0.5, recordSeconds = 1.0;
    bool hold = false;
};

struct State
{
    jack_port_t* out[2] {};
    jack_port_t* in[2] {};
    double frequency[2] {};
    double amplitude = 0.0;
    double sampleRate = 48000.0;
    long long framesPlayed = 0;
    long long settleFrames = 0;
    std::vector<float> recorded[2];
    std::vector<float> sent[2]; // what was played during the same cycles
    std::atomic<size_t> recordedFrames { 0 };
};

int process (jack_nframes_t frames, void* arg)
{
    auto& s = *static_cast<State*> (arg);

    for (int c = 0; c < 2; ++c)
    {
        auto* out = static_cast<float*> (jack_port_get_buffer (s.out[c], frames));
        for (jack_nframes_t i = 0; i < frames; ++i)
        {
            const double t = static_cast<double> (s.framesPlayed + i) / s.sampleRate;
            out[i] = static_cast<float> (s.amplitude * std::sin (2.0 * M_PI * s.frequency[c] * t));
        }
    }

    const size_t capacity = s.recorded[0].size();
    size_t done = s.recordedFrames.load();
    if (s.framesPlayed >= s.settleFrames && done < capacity)
    {
        const size_t n = std::min<size_t> (frames, capacity - done);
        for (int c = 0; c < 2; ++c)
        {
            const auto* in = static_cast<const float*> (jack_port_get_buffer (s.in[c], frames));
            const auto* out = static_cast<const float*> (jack_port_get_buffer (s.out[c], frames));
            std::memcpy (s.recorded[c].data() + done, in, n * sizeof (float));
            std::memcpy (s.sent[c].data() + done, out, n * sizeof (float));
        }
        s.recordedFrames.store (done + n);
    }

    s.framesPlayed += frames;
    return 0;
}

double rms (const std::vector<float>& x)
{
    double sum = 0.0;
    for (const float v : x)
        sum += static_cast<double> (v) * v;
    return x.empty() ? 0.0 : std::sqrt (sum / static_cast<double> (x.size()));
}

/** Frequency from the upward zero crossings, each placed between samples by linear interpolation. */
double frequency (const std::vector<float>& x, double sampleRate)
{
    double first = -1.0, last = -1.0;
    int crossings = 0;
    for (size_t i = 1; i < x.size(); ++i)
    {
        if (x[i - 1] < 0.0f && x[i] >= 0.0f)
        {
            const double t = static_cast<double> (i - 1) + x[i - 1] / (x[i - 1] - x[i]);
            if (first < 0.0)
                first = t;
            last = t;
            ++crossings;
        }
    }
    return crossings < 2 ? 0.0 : (crossings - 1) * sampleRate / (last - first);
}

/** The largest difference between returned and sent samples at the delay (up to a second of
    frames) that makes them agree best; the delay is reported through `delay`. */
double bestAlignedDifference (const std::vector<float>& received, const std::vector<float>& sent, long& delay)
{
    double best = 1e30;
    const long maxDelay = static_cast<long> (received.size() / 2);
    for (long d = 0; d <= maxDelay; ++d)
    {
        double worst = 0.0;
        for (size_t i = static_cast<size_t> (d); i < received.size() && worst < best; ++i)
            worst = std::max (worst, static_cast<double> (std::abs (received[i] - sent[i - static_cast<size_t> (d)])));
        if (worst < best)
        {
            best = worst;
            delay = d;
        }
        if (best == 0.0)
            break;
    }
    return best;
}

/** "A,B" as {A, B}; anything else as an empty list. Port names contain no comma. */
std::vector<std::string> twoPorts (const std::string& value)
{
    const auto comma = value.find (',');
    if (comma == std::string::npos || value.find (',', comma + 1) != std::string::npos)
        return {};
    return { value.substr (0, comma), value.substr (comma + 1) };
}

bool parse (int argc, char** argv, Options& o)
{
    for (int i = 1; i < argc; i += 2)
    {
        const std::string key = argv[i];
        if (key == "--hold")
        {
            o.hold = true;
            --i;
            continue;
        }
        if (i + 1 >= argc)
            return false;

        const char* value = argv[i + 1];
        if (key == "--to")
            o.to = twoPorts (value);
        else if (key == "--from")
            o.from = twoPorts (value);
        else if (key == "--name")
            o.clientName = value;
        else if (key == "--left")
            o.left = std::atof (value);
        else if (key == "--right")
            o.right = std::atof (value);
        else if (key == "--amp")
            o.amplitude = std::atof (value);
        else if (key == "--settle")
            o.settleSeconds = std::atof (value);
        else if (key == "--seconds")
            o.recordSeconds = std::atof (value);
        else
            return false;
    }
    return o.to.size() == 2 && (o.hold ? o.from.empty() : o.from.size() == 2);
}
} // namespace

int main (int argc, char** argv)
{
    Options options;
    if (! parse (argc, argv, options))
    {
        std::fprintf (
            stderr,
            "usage: jack_tone [--hold] --to IN_L,IN_R [--from OUT_L,OUT_R] [--name NAME] [--left HZ] [--right HZ] [--amp A]\n"
            "                 [--settle S] [--seconds S]\n");
        return 2;
    }

    jack_status_t status {};
    jack_client_t* client = jack_client_open (options.clientName.c_str(), JackNoStartServer, &status);
    if (client == nullptr)
    {
        std::fprintf (stderr, "jack_tone: cannot connect to the JACK server (status 0x%x)\n", static_cast<unsigned> (status));
        return 1;
    }

    State state;
    state.sampleRate = jack_get_sample_rate (client);
    state.frequency[0] = options.left;
    state.frequency[1] = options.right;
    state.amplitude = options.amplitude;
    state.settleFrames = static_cast<long long> (options.settleSeconds * state.sampleRate);
    for (int c = 0; c < 2 && ! options.hold; ++c)
    {
        state.recorded[c].assign (static_cast<size_t> (options.recordSeconds * state.sampleRate), 0.0f);
        state.sent[c].assign (state.recorded[c].size(), 0.0f);
    }

    for (int c = 0; c < 2; ++c)
    {
        state.out[c] = jack_port_register (client, ("out_" + std::to_string (c + 1)).c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
        state.in[c] = jack_port_register (client, ("in_" + std::to_string (c + 1)).c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    }

    jack_set_process_callback (client, process, &state);
    if (jack_activate (client) != 0)
    {
        std::fprintf (stderr, "jack_tone: cannot activate\n");
        jack_client_close (client);
        return 1;
    }

    const std::string self = jack_get_client_name (client);
    for (size_t c = 0; c < 2; ++c)
    {
        const auto n = std::to_string (c + 1);
        if (jack_connect (client, (self + ":out_" + n).c_str(), options.to[c].c_str()) != 0 ||
            (! options.hold && jack_connect (client, options.from[c].c_str(), (self + ":in_" + n).c_str()) != 0))
        {
            std::fprintf (stderr, "jack_tone: cannot connect channel %zu to %s\n", c + 1, options.to[c].c_str());
            jack_client_close (client);
            return 1;
        }
    }

    if (options.hold)
    {
        std::printf ("playing\n");
        std::fflush (stdout);
        while (std::getchar() != EOF)
        {
        }
        jack_deactivate (client);
        jack_client_close (client);
        return 0;
    }

    // A generous allowance beyond the tone's own length: the server's callbacks run late on a
    // busy machine, but stop altogether only when it is gone.
    const auto limit = std::chrono::steady_clock::now() +
                       std::chrono::milliseconds (static_cast<int> ((options.settleSeconds + options.recordSeconds) * 1000 + 30000));
    while (state.recordedFrames.load() < state.recorded[0].size())
    {
        if (std::chrono::steady_clock::now() > limit)
        {
            std::fprintf (stderr, "jack_tone: the server stopped calling back\n");
            jack_client_close (client);
            return 1;
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }

    jack_deactivate (client);
    jack_client_close (client);

    long delay[2] = { 0, 0 };
    const double difference[2] = { bestAlignedDifference (state.recorded[0], state.sent[0], delay[0]),
                                   bestAlignedDifference (state.recorded[1], state.sent[1], delay[1]) };

    std::printf ("{\"sample_rate\": %.1f, \"sent_rms\": %.9g, \"rms\": [%.9g, %.9g], \"frequency\": [%.6f, %.6f], "
                 "\"max_difference\": [%.9g, %.9g], \"delay\": [%ld, %ld]}\n",
                 state.sampleRate, options.amplitude / std::sqrt (2.0), rms (state.recorded[0]), rms (state.recorded[1]),
                 frequency (state.recorded[0], state.sampleRate), frequency (state.recorded[1], state.sampleRate), difference[0],
                 difference[1], delay[0], delay[1]);
    return 0;
}
