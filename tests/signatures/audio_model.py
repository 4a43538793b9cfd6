#!/usr/bin/env python3
"""Separate model of the audio fingerprint's arithmetic, in plain Python, for the fixed words
of audio_golden_test.cpp. It shares no code with the program: every single-precision step is
a double operation rounded to binary32 (exact for +, -, x, / of binary32 values), logarithms
are the C library's logf, and sums run in the same order as the fingerprint's.

    python3 tests/signatures/audio_model.py          # words of the made sounds, as C++ rows
    python3 tests/signatures/audio_model.py --plain  # the same without the low-pass and with
                                                     # the start searched block by block
                                                     # (the first version of the fingerprint)
"""
import ctypes
import math
import struct
import sys
from array import array

_libm = ctypes.CDLL("libm.so.6")
_libm.logf.restype = ctypes.c_float
_libm.logf.argtypes = [ctypes.c_float]


def f32(x):
    return struct.unpack("f", struct.pack("f", x))[0]


def r32(values):
    return array("f", values).tolist()


def logf(x):
    return float(_libm.logf(x))


def trunc_div(a, b):
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b >= 0) else -q


def wrap16(v):
    v &= 0xFFFF
    return v - 0x10000 if v >= 0x8000 else v


# ---- made sounds (integer only) ----------------------------------------------------------

def made_sound(rate, channels, lead):
    frames = rate * 17 + lead
    out = []
    lcg = 12345
    for f in range(frames):
        if f < lead:
            x = f % 5 - 2
        else:
            i = f - lead
            lcg = (lcg * 1664525 + 1013904223) & 0xFFFFFFFF
            noise = ((lcg >> 16) & 0x3FF) - 512
            tri = (i * 37 & 0xFFFFFFFF) % 2000
            tri = tri if tri < 1000 else 2000 - tri
            sq = 3000 if (i // 91) & 1 else -3000
            env = (i // 4410) % 7
            x = wrap16((tri - 500) * 8 + trunc_div(sq * env, 3) + noise * (1 + env))
        for c in range(channels):
            out.append(x if c == 0 else wrap16(trunc_div(x, 2) - c * 7))
    return out


def mono(samples, channels):
    if channels == 1:
        return list(samples)
    return [(samples[f * channels] + samples[f * channels + 1]) >> 1 for f in range(len(samples) // channels)]


# ---- start of sound ----------------------------------------------------------------------

def stream_start(v, rate):
    """First frame of sound over the whole stream: the first pair that is not silence, then
    the next turning point; None when the stream ends first."""
    slope = 6000000 // rate
    n = len(v)
    j = 0
    while j + 1 < n and abs(v[j + 1] - v[j]) <= slope and abs(v[j]) <= 300:
        j += 1
    if j + 1 >= n:
        return None
    rising = v[j + 1] > v[j]
    g = j
    while g + 1 < n:
        if (v[g + 1] < v[g]) if rising else (v[g + 1] > v[g]):
            return g
        g += 1
    return None


def block_start(v, rate, block):
    """The first version: each block searched alone, the turning point only inside it."""
    slope = 6000000 // rate
    skipped = 0
    for at in range(0, len(v), block):
        b = v[at:at + block]
        if len(b) == 1:
            k = -1 if b[0] == 0 else 0
        else:
            k = -1
            for j in range(len(b) - 1):
                if not (abs(b[j + 1] - b[j]) <= slope and abs(b[j]) <= 300):
                    k = j
                    break
            if k >= 0:
                rising = b[k + 1] > b[k]
                for g in range(k, len(b) - 1):
                    if (b[g + 1] < b[g]) if rising else (b[g + 1] > b[g]):
                        k = g
                        break
        if k < 0:
            skipped += len(b)
            continue
        return at + k
    return None


# ---- low-pass ----------------------------------------------------------------------------

def bessel_i0(x):
    s, t = 1.0, 1.0
    for k in range(1, 500):
        r = x / (2.0 * k)
        t *= r * r
        s += t
        if t < 1e-17 * s:
            break
    return s


def round_half_away(x):
    return int(math.floor(abs(x) + 0.5)) * (1 if x >= 0 else -1)


def low_pass(rate):
    """Kaiser-windowed sinc, cut-off 3100 Hz, transition 2200 Hz, 60 dB; Q15 taps summing to
    32768. Returns (M, taps for offsets -M .. M)."""
    pi = 3.14159265358979323846
    fs = float(rate)
    a = 60.0
    beta = 0.1102 * (a - 8.7)
    order = (a - 8.0) / (2.285 * 2.0 * pi * 2200.0 / fs)
    m = max(1, int(math.ceil(order / 2.0)))
    x = 2.0 * 3100.0 / fs
    i0b = bessel_i0(beta)
    q = []
    for t in range(-m, m + 1):
        sinc = x if t == 0 else math.sin(pi * x * t) / (pi * t)
        r = float(t) / m
        w = bessel_i0(beta * math.sqrt(1.0 - r * r)) / i0b
        q.append(round_half_away(sinc * w * 32768.0))
    q[m] += 32768 - sum(q)
    return m, q


# ---- decimated buffer --------------------------------------------------------------------

CAPACITY = 94500


def buffer_of(v, rate, start, filtered):
    step = f32(f32(float(rate)) / 6300.0)
    pos = [int(f32(float(i) * step)) for i in range(CAPACITY)]
    if not filtered:
        return [v[start + p] for p in pos]
    m, taps = low_pass(rate)
    out = []
    for p in pos:
        c = start + p
        acc = 0
        for t in range(-m, m + 1):
            f = c + t
            if f >= start:
                acc += taps[t + m] * v[f]
        y = (acc + 16384) >> 15
        out.append(max(-32768, min(32767, y)))
    return out


# ---- transforms --------------------------------------------------------------------------

def trig_table(n):
    c = [0.0] * n
    quarter = n // 4
    for k in range(max(1, quarter) if n == 4 else quarter):
        c[k] = f32(math.cos(2.0 * math.pi * k / n))
    c[quarter] = 0.0
    for k in range(quarter + 1, n // 2 + 1):
        c[k] = -c[n // 2 - k]
    for k in range(n // 2 + 1, n):
        c[k] = c[n - k]
    s = [0.0] * n
    for k in range(quarter):
        s[k] = c[k + 3 * n // 4]
        s[quarter + k] = c[k]
    for k in range(n // 2, n):
        s[k] = -s[k - n // 2]
    return c, s


class Fft:
    def __init__(self, n):
        self.n = n
        bits = n.bit_length() - 1
        c, s = trig_table(n)
        h = n // 2
        w = [0.0] * n
        for i in range(h - 1):
            w[i] = f32(0.5 * f32(1.0 - c[i]))
        w[h - 1] = 1.0
        for i in range(h, n):
            w[i] = w[n - 1 - i]
        self.window = w
        self.rev = [int(format(j, "0%db" % bits)[::-1], 2) for j in range(n)]
        self.twr = [c[j] for j in range(h)]
        self.twi = [-s[j] for j in range(h)]
        self.stages = []
        b = 2
        while b <= n:
            stride = n // b
            i1, i2, tw = [], [], []
            for g in range(0, n, b):
                for t in range(b // 2):
                    i1.append(g + t)
                    i2.append(g + t + b // 2)
                    tw.append(t * stride)
            self.stages.append((i1, i2, [self.twr[k] for k in tw], [self.twi[k] for k in tw]))
            b *= 2

    def power(self, samples):
        n = self.n
        re = r32([float(x) * w for x, w in zip(samples, self.window)])
        im = [0.0] * n
        for i in range(1, n - 1):
            j = self.rev[i]
            if i < j:
                re[i], re[j] = re[j], re[i]
                im[i], im[j] = im[j], im[i]
        for i1, i2, wr, wi in self.stages:
            ar = [re[k] for k in i2]
            ai = [im[k] for k in i2]
            vr = r32([p - q for p, q in zip(r32([a * b for a, b in zip(ar, wr)]), r32([a * b for a, b in zip(ai, wi)]))])
            vi = r32([p + q for p, q in zip(r32([a * b for a, b in zip(ar, wi)]), r32([a * b for a, b in zip(ai, wr)]))])
            br = [re[k] for k in i1]
            bi = [im[k] for k in i1]
            lo_r = r32([a - b for a, b in zip(br, vr)])
            lo_i = r32([a - b for a, b in zip(bi, vi)])
            hi_r = r32([a + b for a, b in zip(br, vr)])
            hi_i = r32([a + b for a, b in zip(bi, vi)])
            for idx, k in enumerate(i2):
                re[k] = lo_r[idx]
                im[k] = lo_i[idx]
            for idx, k in enumerate(i1):
                re[k] = hi_r[idx]
                im[k] = hi_i[idx]
        half = n // 2
        p = r32([a + b for a, b in zip(r32([x * x for x in re[:half + 1]]), r32([y * y for y in im[:half + 1]]))])
        return p  # bins 0 .. n/2


def mel_bank():
    n = 32
    m_low = f32(logf(f32(f32(50.0 / 700.0) + 1.0)) * 1125.0)
    m_high = f32(logf(f32(f32(2000.0 / 700.0) + 1.0)) * 1125.0)
    width = f32(f32(m_high - m_low) / ((n + 1) * 0.5))
    half_step = f32(0.5 * width)

    def to_bin(m):
        e = f32(math.exp(f32(m / 1125.0)))
        return int(f32(f32(f32(f32(e - 1.0) * 700.0) * 2048.0) / 6300.0))

    filters = []
    for i in range(n):
        m0 = f32(f32(float(i) * half_step) + m_low)
        m1 = f32(m0 + width)
        first, last = to_bin(m0), to_bin(m1)
        w = last - first + 1
        h = w >> 1
        weights = [0.0] * w
        if w == 1:
            weights = [1.0]
        elif w == 2:
            weights = [1.0, 1.0]
        else:
            if w % 2 == 0:
                weights[h - 1] = weights[h] = 1.0
                step = f32(1.0 / (h - 1))
                peak = h - 2
            else:
                weights[h] = 1.0
                step = f32(1.0 / h)
                peak = h - 1
            for k in range(1, peak + 1):
                weights[k] = f32(weights[k - 1] + step)
            for k in range(h + 1, w - 1):
                weights[k] = f32(weights[k - 1] - step)
        filters.append((first, weights))
    return filters


class Dct:
    def __init__(self, n):
        self.n = n
        self.L = n.bit_length() - 1
        c4, _ = trig_table(4 * n)
        C = [[0.0] * n for _ in range(n)]
        for l in range(n):
            for k in range(n // 2):
                C[l][k] = c4[(l * (2 * k + 1)) % (4 * n)]
            for k in range(n // 2, n):
                C[l][k] = C[l][n - 1 - k] if l % 2 == 0 else -C[l][n - 1 - k]
        self.kernels, self.index = [], []
        prev = None
        for s in range(self.L):
            e = n >> s
            if s == 0:
                rows = [C[2 * r][:n // 2] if r < n // 2 else C[2 * (r - n // 2) + 1][:n // 2] for r in range(n)]
            else:
                rows = [prev[2 * r][:e // 2] if r < e // 2 else prev[2 * (r - e // 2) + 1][:e // 2] for r in range(e)]
            self.kernels.append(rows)
            self.index.append([int(2.0 ** (s + 1) * i) if i < e // 2 else int(2.0 ** (s + 1) * (i - e // 2) + 2.0 ** s)
                               for i in range(e)])
            prev = rows

    def fast(self, x):
        n = self.n
        out = [0.0] * n
        inp = [f32(x[b] + x[n - 1 - b]) for b in range(n // 2)] + [f32(x[b] - x[n - 1 - b]) for b in range(n // 2)]
        for s in range(self.L - 1):
            e = n >> s
            k, idx = self.kernels[s], self.index[s]
            for j in range(e // 2, e):
                acc = 0.0
                for c in range(e // 2):
                    acc = f32(acc + f32(k[j][c] * inp[e // 2 + c]))
                out[idx[j]] = acc
            a = inp[:e // 2]
            inp = [f32(a[j] + a[e // 2 - 1 - j]) for j in range(e // 4)] + \
                  [f32(a[j] - a[e // 2 - 1 - j]) for j in range(e // 4)]
        k = self.kernels[self.L - 1]
        out[0] = f32(k[0][0] * inp[0])
        out[n // 2] = f32(k[1][0] * inp[1])
        return out


def words_of(buffer):
    fft, dct, bank = Fft(2048), Dct(32), mel_bank()
    stride = (CAPACITY - (2048 + 2 * 204)) // 7
    words = []
    for j in range(8):
        for k in range(3):
            start = stride * j + 204 * k
            p = fft.power(buffer[start:start + 2048])
            energies = []
            for first, weights in bank:
                e = 0.0
                for m, w in enumerate(weights):
                    e = f32(e + f32(p[first + m] * w))
                energies.append(logf(f32(e + 1.0)))
            c = dct.fast(energies)
            c[0] = f32(c[2] - c[3])
            words.append(sum(1 << b for b in range(32) if c[b] > 0.0))
    return words


def main():
    plain = "--plain" in sys.argv
    cases = [(44100, 1, 1024, 5000), (48000, 2, 1152, 3000), (6300, 3, 777, 0), (22050, 2, 1, 777)]
    for rate, channels, block, lead in cases:
        v = mono(made_sound(rate, channels, lead), channels)
        start = block_start(v, rate, block) if plain else stream_start(v, rate)
        buf = buffer_of(v, rate, start, not plain)
        words = words_of(buf)
        frames = len(v)
        duration = frames * 1000 // rate
        after = duration - start * 1000 // rate
        print("      {%d, %d, %d, %d, %d, %d," % (rate, channels, block, lead, start, after))
        rows = ["0x%08Xu" % w for w in words]
        print("       {" + ",\n        ".join(", ".join(rows[i:i + 6]) for i in range(0, 24, 6)) + "}},")


if __name__ == "__main__":
    main()
