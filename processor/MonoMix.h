#pragma once

#include <algorithm>

/** The signal the tuner analyses, from up to two channels of audio: the first channel as it is,
    or the single-precision mean of the first two, channel 0 first; silence when there is no
    channel. `second` is null for one channel, both are null for none. The audio capture and
    orvane-analyze both mix with this, so that a file reads exactly as the same audio played in. */
inline void mixToMono (const float* first, const float* second, float* dest, int count) noexcept
{
    if (first == nullptr)
        std::fill (dest, dest + count, 0.0f);
    else if (second == nullptr)
        std::copy_n (first, count, dest);
    else
        for (int i = 0; i < count; ++i)
            dest[i] = (first[i] + second[i]) / 2.0f;
}
