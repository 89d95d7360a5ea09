#!/usr/bin/env python3
"""Writes the program's sounds as short WAV files (8-bit mono, 11025 Hz).

    scripts/make-sounds.py <folder>

Each sound is a few tones with a soft attack and release, so that nothing
binary is kept in the repository and every build makes the same bytes.
"""
import math
import os
import sys
import wave

RATE = 11025

# name: list of (frequency in Hz, milliseconds); frequency 0 is a pause.
SOUNDS = {
    # a question waits for the user
    "attn": [(880, 90), (0, 40), (880, 90)],
    # a request finished
    "reqdone": [(660, 80), (990, 140)],
    # a request failed
    "reqerr": [(440, 120), (330, 200)],
    # several requests failed
    "reqerrs": [(440, 90), (0, 30), (440, 90), (0, 30), (330, 200)],
    # the computer is about to be shut down or suspended
    "shutdown": [(990, 120), (740, 120), (495, 240)],
}


def samples(tones):
    out = bytearray()
    for freq, ms in tones:
        count = RATE * ms // 1000
        ramp = max(1, min(count // 4, RATE // 200))
        for i in range(count):
            if freq == 0:
                value = 0.0
            else:
                envelope = min(1.0, i / ramp, (count - 1 - i) / ramp)
                value = 0.5 * envelope * math.sin(2 * math.pi * freq * i / RATE)
            out.append(128 + int(round(127 * value)))
    return bytes(out)


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make-sounds.py <folder>")
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    for name, tones in SOUNDS.items():
        path = os.path.join(folder, name + ".wav")
        tmp = path + ".tmp"
        with wave.open(tmp, "wb") as w:
            w.setnchannels(1)
            w.setsampwidth(1)
            w.setframerate(RATE)
            w.writeframes(samples(tones))
        os.replace(tmp, path)


if __name__ == "__main__":
    main()
