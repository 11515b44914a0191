/*
 * Looks for a loop by following the process's captures to their sources, from a monitor source to
 * its sink, and from that sink to the process's playbacks.
 */
#include "SoundServerGraph.h"

#include <algorithm>

bool SoundServerGraph::inputHearsOutput (int processId) const
{
    const auto isOwn = [&] (const Stream& stream)
    {
        // The stream's own id settles it: the client is looked up only when there is none.
        if (stream.processId.has_value())
            return *stream.processId == processId;
        return std::any_of (clients.begin(), clients.end(),
                            [&] (const Client& c) { return c.index == stream.client && c.processId == processId; });
    };
    const auto feeds = [&] (std::uint32_t sink)
    { return std::any_of (playbacks.begin(), playbacks.end(), [&] (const Stream& p) { return p.device == sink && isOwn (p); }); };

    for (const auto& capture : captures)
    {
        if (! isOwn (capture))
            continue;
        for (const auto& source : sources)
            if (source.index == capture.device && source.monitorOf != none && feeds (source.monitorOf))
                return true;
    }
    return false;
}
