#!/usr/bin/python3
"""Reference values for the wavelet tests.

Usage: wavelet_model.py COMMAND OUTFILE

Writes one case per line as "key tokens : values" (values with 17 significant digits).
PyWavelets is the reference for the decimated and stationary transforms and the packet tree;
the rest is a numpy model written from the transforms' definitions.
"""
import math
import sys
import warnings

import numpy as np
import pywt

warnings.simplefilter("ignore")

OUT = []


def emit(key, values):
    vals = np.asarray(values, dtype=float).ravel()
    OUT.append(key + " : " + " ".join(repr(float(v)) for v in vals))


def level_limit(n, L):
    v = math.log(n / (L - 1)) / 0.6931471805599453
    return int(math.floor(abs(v) + 0.5)) * (1 if v >= 0 else -1)


MODES = {"per": "periodization", "sym": "symmetric"}
LENGTH = {"haar": 2, "db1": 2, "db2": 4}


def rng(seed):
    return np.random.default_rng(seed)


def cmd_dwt():
    seed = 0
    for w in ("haar", "db1", "db2"):
        for ext in ("per", "sym"):
            for n in range(2, 71):
                for J in range(1, level_limit(n, LENGTH[w]) + 1):
                    seed += 1
                    x = rng(seed).standard_normal(n)
                    c = pywt.wavedec(x, w, mode=MODES[ext], level=J)
                    key = "dwt %s %s %d %d" % (w, ext, n, J)
                    emit(key + " x", x)
                    emit(key + " c", np.concatenate(c))
                    emit(key + " len", [len(a) for a in c] + [n])


def cmd_swt():
    seed = 100
    for w in ("haar", "db2"):
        for n in (2, 4, 8, 12, 16, 24, 32, 40, 64):
            for J in range(1, level_limit(n, LENGTH[w]) + 1):
                if n % (1 << J) or J > pywt.swt_max_level(n):
                    continue
                seed += 1
                x = rng(seed).standard_normal(n)
                c = pywt.swt(x, w, level=J)
                key = "swt %s %d %d" % (w, n, J)
                emit(key + " x", x)
                emit(key + " c", np.concatenate([c[0][0]] + [d for _, d in c]))


def flat2(c):
    parts = [c[0].ravel()]
    for h, v, d in c[1:]:
        parts += [h.ravel(), v.ravel(), d.ravel()]
    return np.concatenate(parts)


def cmd_dwt2():
    seed = 200
    for w in ("haar", "db2"):
        for ext in ("per", "sym"):
            for rows, cols in ((24, 24), (17, 30), (9, 13), (32, 20), (25, 7)):
                lim = min(level_limit(rows, LENGTH[w]), level_limit(cols, LENGTH[w]))
                for J in range(1, lim + 1):
                    seed += 1
                    x = rng(seed).standard_normal((rows, cols))
                    key = "dwt2 %s %s %d %d %d" % (w, ext, rows, cols, J)
                    emit(key + " x", x)
                    emit(key + " c", flat2(pywt.wavedec2(x, w, mode=MODES[ext], level=J)))


def cmd_swt2():
    seed = 300
    for w in ("haar", "db2"):
        for rows, cols in ((8, 8), (16, 24), (24, 8), (32, 32)):
            lim = min(level_limit(rows, LENGTH[w]), level_limit(cols, LENGTH[w]))
            for J in range(1, lim + 1):
                if rows % (1 << J) or cols % (1 << J):
                    continue
                seed += 1
                x = rng(seed).standard_normal((rows, cols))
                c = pywt.swt2(x, w, level=J)
                parts = [c[0][0].ravel()]
                for _, (h, v, d) in c:
                    parts += [h.ravel(), v.ravel(), d.ravel()]
                key = "swt2 %s %d %d %d" % (w, rows, cols, J)
                emit(key + " x", x)
                emit(key + " c", np.concatenate(parts))


def cmd_wp():
    seed = 400
    for w in ("haar", "db2"):
        for ext in ("per", "sym"):
            for n in (8, 13, 24, 31, 64):
                for J in range(1, level_limit(n, LENGTH[w]) + 1):
                    seed += 1
                    x = rng(seed).standard_normal(n)
                    wp = pywt.WaveletPacket(x, w, mode=MODES[ext], maxlevel=J)
                    key = "wp %s %s %d %d" % (w, ext, n, J)
                    emit(key + " x", x)
                    for k in range(1, J + 1):
                        nodes = wp.get_level(k, order="natural")
                        emit(key + " level %d" % k, np.concatenate([nd.data for nd in nodes]))


# Maximal-overlap transform, from its definition: V[k] = sum_o g[o] w[(k - o S) mod N].
def modwt_filters(w):
    wave = pywt.Wavelet(w)
    return np.array(wave.dec_lo) / 1.4142135623730951, np.array(wave.dec_hi) / 1.4142135623730951


def modwt(x, w, J):
    g, h = modwt_filters(w)
    N = len(x)
    v = np.array(x, dtype=float)
    details = []
    for j in range(1, J + 1):
        S = 2 ** (j - 1)
        nv = np.zeros(N)
        nw = np.zeros(N)
        for k in range(N):
            for o in range(len(g)):
                q = (k - o * S) % N
                nv[k] += g[o] * v[q]
                nw[k] += h[o] * v[q]
        v = nv
        details.append(nw)
    return v, details  # details[j - 1] is level j


def imodwt(v, details, w):
    g, h = modwt_filters(w)
    N = len(v)
    v = np.array(v, dtype=float)
    for j in range(len(details), 0, -1):
        S = 2 ** (j - 1)
        W = details[j - 1]
        nv = np.zeros(N)
        for k in range(N):
            for o in range(len(g)):
                q = (k + o * S) % N
                nv[k] += g[o] * v[q] + h[o] * W[q]
        v = nv
    return v


def cmd_modwt():
    seed = 500
    for w in ("haar", "db2"):
        for ext in ("per", "sym"):
            for n in (5, 12, 24, 31, 50):
                for J in range(1, level_limit(n, LENGTH[w]) + 1):
                    seed += 1
                    x = rng(seed).standard_normal(n)
                    work = x if ext == "per" else np.concatenate([x, x[::-1]])
                    v, d = modwt(work, w, J)
                    key = "modwt %s %s %d %d" % (w, ext, n, J)
                    emit(key + " x", x)
                    emit(key + " c", np.concatenate([v] + d[::-1]))
                    # Multiresolution: each component rebuilt alone.
                    rows = []
                    comps = [v] + d[::-1]
                    for r in range(J + 1):
                        z = [np.zeros(len(work)) for _ in range(J + 1)]
                        z[r] = comps[r]
                        rows.append(imodwt(z[0], z[1:][::-1], w)[:n])
                    emit(key + " mra", np.concatenate(rows))


def cmd_mra():
    seed = 600
    for w in ("haar", "db2"):
        for ext in ("per", "sym"):
            for n in (16, 23, 40):
                for J in range(1, level_limit(n, LENGTH[w]) + 1):
                    seed += 1
                    x = rng(seed).standard_normal(n)
                    c = pywt.wavedec(x, w, mode=MODES[ext], level=J)
                    rows = []
                    for r in range(J + 1):
                        z = [np.zeros_like(a) for a in c]
                        z[r] = c[r]
                        rows.append(pywt.waverec(z, w, mode=MODES[ext])[:n])
                    key = "mradwt %s %s %d %d" % (w, ext, n, J)
                    emit(key + " x", x)
                    emit(key + " mra", np.concatenate(rows))
        for n in (16, 24, 32):
            for J in range(1, level_limit(n, LENGTH[w]) + 1):
                if n % (1 << J) or J > pywt.swt_max_level(n):
                    continue
                seed += 1
                x = rng(seed).standard_normal(n)
                c = pywt.swt(x, w, level=J)
                comps = [c[0][0]] + [d for _, d in c]
                rows = []
                for r in range(J + 1):
                    z = [(np.zeros(n), np.zeros(n)) for _ in range(J)]
                    if r == 0:
                        z[0] = (comps[0], np.zeros(n))
                    else:
                        z[r - 1] = (z[r - 1][0], comps[r])
                    rows.append(pywt.iswt(z, w))
                key = "mraswt %s %d %d" % (w, n, J)
                emit(key + " x", x)
                emit(key + " mra", np.concatenate(rows))


# Entropies and best basis, from their definitions.
def entropy(x, name, p):
    x = np.asarray(x, dtype=float)
    if len(x) == 0:
        return 0.0
    if name == "shannon":
        nz = x[x != 0]
        return float(-np.sum(nz * nz * np.log(nz * nz)))
    if name == "threshold":
        return float(np.sum(np.abs(x) > p))
    if name == "norm":
        return float(np.sum(np.abs(x) ** p))
    nz = x[x != 0]
    return float(np.sum(np.log(nz * nz)))


def best_basis(x, w, ext, J, name, p):
    wp = pywt.WaveletPacket(x, w, mode=MODES[ext], maxlevel=J)
    levels = [[np.asarray(x, dtype=float)]] + [[nd.data for nd in wp.get_level(k, order="natural")]
                                               for k in range(1, J + 1)]
    heap = 2 ** (J + 1) - 1
    cost = np.zeros(heap)
    for k in range(J + 1):
        for i, node in enumerate(levels[k]):
            cost[2 ** k - 1 + i] = entropy(node, name, p)
    basis = np.zeros(heap)
    basis[2 ** J - 1:] = 1
    for k in range(J - 1, -1, -1):
        for pos in range(2 ** k - 1, 2 ** (k + 1) - 1):
            s = cost[2 * pos + 1] + cost[2 * pos + 2]
            if cost[pos] <= s:
                basis[pos] = 1
            else:
                cost[pos] = s
    for pos in range(2 ** J - 1):
        if basis[pos] in (1, 2):
            basis[2 * pos + 1] = basis[2 * pos + 2] = 2
    basis[basis == 2] = 0
    if basis[0] == 1:
        return [(0, 0)], np.asarray(x, dtype=float), cost
    nodes, out = [], []
    for k in range(J, 0, -1):
        for i in range(2 ** k):
            if basis[2 ** k - 1 + i] == 1:
                nodes.append((k, i))
                out.append(levels[k][i])
    return nodes, np.concatenate(out), cost


def cmd_packet():
    seed = 700
    cases = [("shannon", 0), ("threshold", 0.5), ("threshold", 1e9), ("norm", 1.5), ("logenergy", 0)]
    for w in ("haar", "db2"):
        for ext in ("per", "sym"):
            for n in (16, 24, 37):
                for name, p in cases:
                    for J in range(1, level_limit(n, LENGTH[w]) + 1):
                        seed += 1
                        x = rng(seed).standard_normal(n) * 3
                        nodes, out, cost = best_basis(x, w, ext, J, name, p)
                        key = "packet %s %s %d %d %s %r" % (w, ext, n, J, name, p)
                        emit(key + " x", x)
                        emit(key + " nodes", np.array(nodes).ravel())
                        emit(key + " out", out)
                        emit(key + " cost", cost)
    # The root alone: one impulse costs nothing under "shannon".
    x = np.zeros(16)
    x[3] = 1.0
    nodes, out, cost = best_basis(x, "haar", "per", 3, "shannon", 0)
    emit("packet haar per 16 3 shannon 0 x", x)
    emit("packet haar per 16 3 shannon 0 nodes", np.array(nodes).ravel())
    emit("packet haar per 16 3 shannon 0 out", out)
    emit("packet haar per 16 3 shannon 0 cost", cost)
    # Entropy costs of a few vectors, with zeros, ties at the threshold and NaN.
    vectors = [[0.5, -2.0, 0.0, 3.0, 1.0], [1.0, -1.0, 1.0], [0.0, 0.0], []]
    for idx, v in enumerate(vectors):
        for name, p in (("shannon", 0), ("threshold", 1.0), ("norm", 1.0), ("norm", 2.5), ("logenergy", 0)):
            emit("entropy %d %s %r x" % (idx, name, p), v)
            emit("entropy %d %s %r cost" % (idx, name, p), [entropy(v, name, p)])


# Continuous transform, the standard FFT-based definition.
def psi_hat(mother, m, u):
    u = np.asarray(u, dtype=float)
    if mother == 0:
        return np.where(u > 0, np.pi ** -0.25 * np.exp(-(u - m) ** 2 / 2), 0).astype(complex)
    if mother == 1:
        norm = 2 ** m / math.sqrt(m * math.gamma(2 * m))
        up = np.where(u > 0, u, 0)
        return np.where(u > 0, norm * up ** m * np.exp(-up), 0).astype(complex)
    return -(1j ** m) / math.sqrt(math.gamma(m + 0.5)) * np.power(u + 0j, m) * np.exp(-u * u / 2)


def fourier_factor(mother, m):
    if mother == 0:
        return 4 * np.pi / (m + math.sqrt(2 + m * m))
    if mother == 1:
        return 4 * np.pi / (2 * m + 1)
    return 2 * np.pi / math.sqrt(m + 0.5)


def omegas(n, dt):
    k = np.arange(n)
    return 2 * np.pi * np.where(k <= n // 2, k, k - n) / (n * dt)


def cwt(x, dt, mother, m, scales, npad):
    N = len(x)
    f = np.zeros(npad)
    f[:N] = x - np.mean(x)
    F = np.fft.fft(f)
    w = omegas(npad, dt)
    out = np.zeros((len(scales), N), dtype=complex)
    for j, s in enumerate(scales):
        d = np.sqrt(2 * np.pi * s / dt) * psi_hat(mother, m, s * w)
        out[j] = np.fft.ifft(F * d)[:N]
    ff = fourier_factor(mother, m)
    periods = ff * np.asarray(scales)
    coi_f = ff * math.sqrt(2) if mother == 1 else ff / math.sqrt(2)
    i = np.arange(N)
    coi = coi_f * dt * np.minimum(i, N - 1 - i)
    return out, periods, coi


def psi0(mother, m):
    if mother == 0:
        return np.pi ** -0.25
    if mother == 1:
        return 2 ** m * math.gamma(m + 1) / math.sqrt(np.pi * math.gamma(2 * m + 1))
    return -math.cos(np.pi / 2 * m) * 2 ** (m / 2) * math.gamma((m + 1) / 2) / math.sqrt(np.pi) / math.sqrt(
        math.gamma(m + 0.5))


def cdelta(mother, m):
    n, dt, s0, dj = 1024, 1.0, 0.125, 0.125
    J = int(math.log2(n * dt / s0) / dj) + 1
    w = omegas(n, dt)
    total = 0.0
    for j in range(J):
        s = s0 * 2 ** (j * dj)
        W = np.sum(np.sqrt(2 * np.pi * s / dt) * psi_hat(mother, m, s * w)).real / n
        total += W / math.sqrt(s)
    return dj * math.sqrt(dt) / psi0(mother, m) * total


def cmd_cwt():
    seed = 800
    cases = [("morlet", 0, 6), ("morlet", 6, 6), ("paul", 4, 4), ("paul", 20, 20), ("paul", 1.5, 1.5),
             ("dog", 2, 2), ("dog", 6, 6)]
    for name, param, m in cases:
        mother = {"morlet": 0, "paul": 1, "dog": 2}[name]
        for N, dt, pad in ((100, 0.5, 1), (97, 1.0, 0), (128, 0.25, 0), (60, 1.0, 1)):
            seed += 1
            t = np.arange(N) * dt
            x = np.sin(2 * np.pi * t / (8 * dt)) + 0.5 * np.cos(2 * np.pi * t / (23 * dt)) + \
                0.3 * rng(seed).standard_normal(N) + 2.0
            J = int(math.log(N * 0.5) / 0.6931471805599453 / 0.4875)
            scales = 2 * dt * 2 ** (np.arange(J) * 0.4875)
            npad = int(2 ** (int(math.log(N) / 0.6931471805599453 + 0.499999) + 1)) if pad else N
            out, periods, coi = cwt(x, dt, mother, m, scales, npad)
            key = "cwt %s %r %d %r %d" % (name, param, N, dt, pad)
            emit(key + " x", x)
            emit(key + " re", out.real)
            emit(key + " im", out.imag)
            emit(key + " scales", scales)
            emit(key + " periods", periods)
            emit(key + " coi", coi)
            c = cdelta(mother, m)
            rec = math.sqrt(dt) * 0.4875 / (c * psi0(mother, m)) * np.sum(
                out.real / np.sqrt(scales)[:, None], axis=0) + np.mean(x)
            emit(key + " inverse", rec)
            emit(key + " cdelta", [c])


COMMANDS = {"dwt": cmd_dwt, "swt": cmd_swt, "dwt2": cmd_dwt2, "swt2": cmd_swt2, "wp": cmd_wp,
            "modwt": cmd_modwt, "mra": cmd_mra, "packet": cmd_packet, "cwt": cmd_cwt}

if __name__ == "__main__":
    COMMANDS[sys.argv[1]]()
    with open(sys.argv[2], "w") as f:
        f.write("\n".join(OUT) + "\n")
