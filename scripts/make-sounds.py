#!/usr/bin/env python3
"""Makes the alert sounds in data/sounds: order (a bright two-tone chime), chat (a soft pop) and
alert-ring (an insistent ring). Mono 16-bit PCM at 44.1 kHz, each normalised to the same peak.
Deterministic: running it again gives the same bytes. Standard library only.

    python3 scripts/make-sounds.py [output-folder]
"""

import math
import os
import struct
import sys
import wave

RATE = 44100
PEAK = 10 ** (-1.0 / 20)  # -1 dBFS, headroom for the playback path's resampling


def silence(seconds):
    return [0.0] * int(seconds * RATE)


def bell(freq, seconds, decay, partials=((1.0, 1.0), (2.0, 0.35), (3.0, 0.12), (4.2, 0.06))):
    """A struck tone: a few partials under an exponential decay, with a 4 ms attack so it does not click."""
    n = int(seconds * RATE)
    attack = int(0.004 * RATE)
    out = []
    for i in range(n):
        t = i / RATE
        value = sum(gain * math.sin(2 * math.pi * freq * ratio * t) * math.exp(-decay * ratio * t)
                    for ratio, gain in partials)
        if i < attack:
            value *= i / attack
        out.append(value)
    return out


def mix(base, layer, start_seconds):
    start = int(start_seconds * RATE)
    out = base + [0.0] * max(0, start + len(layer) - len(base))
    for i, v in enumerate(layer):
        out[start + i] += v
    return out


def fade_out(samples, seconds):
    n = min(len(samples), int(seconds * RATE))
    for i in range(n):
        samples[len(samples) - n + i] *= 1 - (i + 1) / n
    return samples


def order():
    # Two bright notes a fifth apart (E6 then B6), the second overlapping the first's ring.
    first = bell(1318.5, 0.55, 6.0)
    second = bell(1975.5, 0.45, 7.0)
    return fade_out(mix(first, second, 0.13), 0.05)


def chat():
    # A short sine whose pitch falls quickly: heard as a soft, rounded pop.
    n = int(0.12 * RATE)
    attack = int(0.003 * RATE)
    out = []
    phase = 0.0
    for i in range(n):
        t = i / RATE
        freq = 320 + 520 * math.exp(-t * 45)
        phase += 2 * math.pi * freq / RATE
        value = math.sin(phase) * math.exp(-t * 38)
        if i < attack:
            value *= i / attack
        out.append(value)
    return fade_out(out, 0.02)


def alert_ring():
    # Three bursts of a telephone-like ring: two close tones trilled at 20 Hz, 0.4 s on, 0.2 s off.
    burst = []
    n = int(0.4 * RATE)
    for i in range(n):
        t = i / RATE
        # A soft-edged switch between the tones: a hard one clicks.
        trill = 0.5 + 0.5 * math.tanh(6 * math.sin(2 * math.pi * 20 * t))
        tone = trill * math.sin(2 * math.pi * 1020 * t) + (1 - trill) * math.sin(2 * math.pi * 1280 * t)
        envelope = min(1.0, i / (0.005 * RATE), (n - i) / (0.01 * RATE))
        burst.append(tone * envelope)
    out = []
    for _ in range(3):
        out += burst + silence(0.2)
    return out[: len(out) - int(0.15 * RATE)]


def write(path, samples):
    peak = max(abs(v) for v in samples)
    scale = PEAK * 32767 / peak
    frames = b"".join(struct.pack("<h", int(round(v * scale))) for v in samples)
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(frames)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "data", "sounds")
    os.makedirs(folder, exist_ok=True)
    for name, make in (("order", order), ("chat", chat), ("alert-ring", alert_ring)):
        write(os.path.join(folder, name + ".wav"), make())


if __name__ == "__main__":
    main()
