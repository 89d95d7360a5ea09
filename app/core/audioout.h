#ifndef KIVREL_CORE_AUDIOOUT_H
#define KIVREL_CORE_AUDIOOUT_H

// Whether the machine has an audio output device to play sounds on. Without
// one the program plays nothing (Qt would report each sound on standard
// error) and greys its "Sounds" setting. The user-interface thread only.

#include <functional>

// Asks Qt Multimedia for the default output device, unless a probe is set.
bool HasAudioOutput();

// Tests: answers from `probe` instead; an empty function asks Qt again.
void SetAudioOutputProbe(std::function<bool()> probe);

#endif
