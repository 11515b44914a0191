#include "SoundServerWatch.h"

// No desktop sound server to ask here: the watch never reports a loop.

struct SoundServerWatch::Native
{
};

SoundServerWatch::SoundServerWatch (std::function<void (bool)>) {}

SoundServerWatch::~SoundServerWatch() = default;

void SoundServerWatch::tick() {}
