#include "core/audioout.h"

#include <QAudioDevice>
#include <QMediaDevices>
#include <utility>

namespace {

std::function<bool()>& Probe()
{
    static std::function<bool()> probe;
    return probe;
}

} // namespace

bool HasAudioOutput()
{
    if (Probe()) {
        return Probe()();
    }
    // The device a sound effect would play on: Qt gives a null one when
    // there is none.
    return !QMediaDevices::defaultAudioOutput().isNull();
}

void SetAudioOutputProbe(std::function<bool()> probe)
{
    Probe() = std::move(probe);
}
