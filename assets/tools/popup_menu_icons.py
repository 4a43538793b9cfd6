#!/usr/bin/env python3
"""Draws the 67 pictures of the results grid's popup menu (16 x 16 each, side by side) into one
PNG strip. Standard library only; run it to remake assets/pictures/PopupMenuGrid.png."""
import math
import struct
import sys
import zlib

N, S = 67, 16


def hsv(h, s, v):
    i = int(h * 6) % 6
    f = h * 6 - int(h * 6)
    p, q, t = v * (1 - s), v * (1 - f * s), v * (1 - (1 - f) * s)
    r, g, b = [(v, t, p), (q, v, p), (p, v, t), (p, q, v), (t, p, v), (v, p, q)][i]
    return int(r * 255), int(g * 255), int(b * 255)


class Icon:
    def __init__(self):
        self.px = [[(0, 0, 0, 0)] * S for _ in range(S)]

    def put(self, x, y, c, a=255):
        if 0 <= x < S and 0 <= y < S:
            self.px[y][x] = (c[0], c[1], c[2], a)

    def rect(self, x0, y0, x1, y1, c):
        for y in range(y0, y1 + 1):
            for x in range(x0, x1 + 1):
                self.put(x, y, c)

    def frame(self, x0, y0, x1, y1, c):
        for x in range(x0, x1 + 1):
            self.put(x, y0, c)
            self.put(x, y1, c)
        for y in range(y0, y1 + 1):
            self.put(x0, y, c)
            self.put(x1, y, c)

    def line(self, x0, y0, x1, y1, c, w=1):
        n = max(abs(x1 - x0), abs(y1 - y0), 1)
        for i in range(n + 1):
            x = x0 + (x1 - x0) * i / n
            y = y0 + (y1 - y0) * i / n
            for dx in range(w):
                for dy in range(w):
                    self.put(int(round(x)) + dx, int(round(y)) + dy, c)

    def disc(self, cx, cy, r, c, ring=False):
        for y in range(S):
            for x in range(S):
                d = math.hypot(x + 0.5 - cx, y + 0.5 - cy)
                if (d <= r and not ring) or (ring and r - 1.2 <= d <= r):
                    self.put(x, y, c)


DARK = (40, 48, 60)
BLUE = (40, 110, 200)
GREEN = (40, 160, 70)
RED = (200, 50, 40)
ORANGE = (230, 140, 30)
YELLOW = (235, 200, 50)
GREY = (130, 135, 140)
WHITE = (250, 250, 250)


def page(i, c=WHITE):
    i.rect(3, 1, 11, 14, c)
    i.frame(3, 1, 12, 14, DARK)
    for y in (5, 8, 11):
        i.line(5, y, 10, y, GREY)


def folder(i, c=YELLOW):
    i.rect(1, 4, 14, 13, c)
    i.rect(1, 3, 6, 4, c)
    i.frame(1, 4, 14, 13, DARK)


def arrow(i, d, c=BLUE):
    if d == "r":
        i.line(2, 8, 13, 8, c, 2)
        i.line(9, 4, 13, 8, c, 2)
        i.line(9, 12, 13, 8, c, 2)
    elif d == "l":
        i.line(2, 8, 13, 8, c, 2)
        i.line(2, 8, 6, 4, c, 2)
        i.line(2, 8, 6, 12, c, 2)
    elif d == "u":
        i.line(8, 2, 8, 13, c, 2)
        i.line(4, 6, 8, 2, c, 2)
        i.line(12, 6, 8, 2, c, 2)
    else:
        i.line(8, 2, 8, 13, c, 2)
        i.line(4, 9, 8, 13, c, 2)
        i.line(12, 9, 8, 13, c, 2)


def cross(i, c=RED):
    i.line(3, 3, 12, 12, c, 2)
    i.line(12, 3, 3, 12, c, 2)


def trash(i):
    i.rect(4, 4, 11, 14, GREY)
    i.frame(4, 4, 11, 14, DARK)
    i.line(2, 3, 13, 3, DARK)
    i.rect(6, 1, 9, 2, DARK)


def grid_cells(i, sel):
    for k in range(9):
        x, y = 1 + (k % 3) * 5, 1 + (k // 3) * 5
        i.rect(x, y, x + 3, y + 3, GREEN if k in sel else GREY)


def draw(n):
    i = Icon()
    if n < 12:  # the twelve highlight colours
        i.rect(2, 2, 13, 13, hsv(n / 12.0, 0.75, 0.95))
        i.frame(2, 2, 13, 13, DARK)
    elif n == 12:  # every colour
        for k in range(4):
            i.rect(2 + (k % 2) * 6, 2 + (k // 2) * 6, 7 + (k % 2) * 6, 7 + (k // 2) * 6, hsv(k / 4.0, 0.75, 0.95))
    elif n == 13:  # group highlighting
        for k in range(3):
            i.rect(1 + k * 5, 5, 4 + k * 5, 10, hsv(k / 3.0, 0.7, 0.9))
    elif n == 14:  # highlight
        i.line(3, 12, 11, 4, ORANGE, 3)
        i.rect(2, 12, 4, 14, YELLOW)
    elif n == 15:
        cross(i)
    elif n == 16:  # full screen
        i.frame(1, 2, 14, 13, DARK)
        for (x, y, dx, dy) in ((2, 3, 1, 1), (13, 3, -1, 1), (2, 12, 1, -1), (13, 12, -1, -1)):
            i.line(x, y, x + 3 * dx, y, BLUE)
            i.line(x, y, x, y + 3 * dy, BLUE)
    elif n == 17:  # similarity
        i.disc(6, 8, 5, BLUE, True)
        i.disc(10, 8, 5, GREEN, True)
    elif n == 18:
        arrow(i, "r", GREEN)
    elif n == 19:  # links
        i.disc(5, 8, 4, BLUE, True)
        i.disc(11, 8, 4, BLUE, True)
    elif n in (20, 21):
        trash(i)
        if n == 21:
            i.rect(9, 9, 14, 14, RED)
    elif n == 22:
        folder(i)
        cross(i)
    elif n == 23:  # order
        for k, w in enumerate((11, 8, 5)):
            i.rect(2, 2 + k * 5, 2 + w, 4 + k * 5, BLUE)
    elif n == 24:  # locate
        i.disc(6, 6, 5, DARK, True)
        i.line(9, 9, 14, 14, DARK, 2)
    elif n == 25:  # rename
        page(i)
        i.line(6, 13, 14, 5, ORANGE, 2)
    elif n == 26:  # selection
        grid_cells(i, {0, 4, 8})
    elif n == 27:  # select
        grid_cells(i, {1, 3, 4, 5, 7})
    elif n == 28:  # export
        page(i)
        arrow(i, "r", GREEN)
    elif n == 29:  # open
        folder(i, (250, 220, 120))
    elif n == 30:  # copy
        i.rect(1, 1, 9, 10, WHITE)
        i.frame(1, 1, 9, 10, DARK)
        i.rect(6, 5, 14, 14, WHITE)
        i.frame(6, 5, 14, 14, DARK)
    elif n == 31:  # move
        folder(i)
        arrow(i, "r", RED)
    elif n in (32, 33):  # degree on / off
        i.frame(2, 2, 13, 13, DARK)
        if n == 32:
            i.line(4, 8, 7, 11, GREEN, 2)
            i.line(7, 11, 12, 4, GREEN, 2)
    elif n == 34:  # show hidden
        i.disc(8, 8, 6, DARK, True)
        i.disc(8, 8, 2.5, BLUE)
    elif n == 35:  # hide
        i.disc(8, 8, 6, DARK, True)
        i.line(2, 14, 14, 2, RED, 2)
    elif n in (36, 37):  # unique files on / off
        page(i)
        if n == 36:
            i.disc(11, 11, 4, GREEN)
    elif n == 38:  # refresh
        i.disc(8, 8, 6, GREEN, True)
        i.rect(11, 1, 14, 4, GREEN)
    elif n == 39:  # properties
        page(i)
        i.rect(7, 6, 8, 12, BLUE)
        i.rect(7, 3, 8, 4, BLUE)
    elif n == 40:  # file location
        folder(i)
        i.disc(11, 11, 3, BLUE)
    elif n == 41:  # master
        i.disc(8, 8, 6, YELLOW)
        i.disc(8, 8, 6, ORANGE, True)
    elif 42 <= n <= 47:  # viewer, select all, unselect, reverse column, line, all
        if n == 42:
            i.frame(1, 3, 14, 12, DARK)
            i.rect(2, 4, 13, 11, (120, 180, 230))
            i.line(3, 10, 7, 6, GREEN)
            i.line(7, 6, 12, 10, GREEN)
        elif n == 43:
            grid_cells(i, set(range(9)))
        elif n == 44:
            grid_cells(i, set())
        elif n == 45:
            grid_cells(i, {1, 4, 7})
        elif n == 46:
            grid_cells(i, {3, 4, 5})
        else:
            grid_cells(i, {0, 2, 4, 6, 8})
    elif n == 48:
        grid_cells(i, {1, 2, 4, 5, 7, 8})
    elif n == 49:  # rules
        grid_cells(i, {0, 5, 7})
        i.line(10, 14, 15, 9, ORANGE)
    elif n == 50:
        grid_cells(i, {0, 1, 2, 6, 7, 8})
    elif n == 51:  # in fault
        i.rect(7, 2, 8, 10, RED)
        i.rect(7, 12, 8, 14, RED)
    elif n == 52:  # searched files
        i.disc(6, 6, 5, GREEN, True)
        i.line(9, 9, 14, 14, GREEN, 2)
    elif n == 53:  # clipboard
        i.rect(3, 2, 12, 14, (210, 180, 130))
        i.frame(3, 2, 12, 14, DARK)
        i.rect(6, 1, 9, 3, GREY)
    elif n == 54:  # panel
        i.frame(1, 2, 14, 13, DARK)
        i.rect(2, 3, 5, 12, BLUE)
    elif n == 55:  # player
        for y in range(3, 13):
            w = 6 - abs(y - 8)
            i.line(5, y, 5 + w + 3, y, GREEN)
    elif n == 56:
        folder(i)
    elif n == 57:  # storage
        i.rect(2, 5, 13, 13, (160, 110, 60))
        i.frame(2, 5, 13, 13, DARK)
        i.line(2, 5, 8, 1, DARK)
        i.line(13, 5, 8, 1, DARK)
    elif n == 58:  # separate folders
        folder(i)
        i.line(8, 5, 8, 12, DARK)
    elif n == 59:  # desktop
        i.frame(1, 2, 14, 11, DARK)
        i.rect(2, 3, 13, 10, (90, 150, 210))
        i.rect(6, 12, 9, 14, DARK)
    elif n in (60, 61):  # order of duplicates / of groups
        for k in range(3):
            i.rect(2, 2 + k * 5, 13 - k * 3, 4 + k * 5, GREEN if n == 60 else ORANGE)
    elif 62 <= n <= 65:  # go to previous / next, item / group
        arrow(i, "u" if n in (62, 64) else "d", BLUE if n < 64 else ORANGE)
    elif n == 66:  # black list
        i.disc(8, 8, 6, (20, 20, 20))
        i.line(4, 8, 11, 8, WHITE, 2)
    return i


def png(rows, width, height):
    raw = b"".join(b"\x00" + bytes(v for px in row for v in px) for row in rows)
    def chunk(t, d):
        return struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d) & 0xFFFFFFFF)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def main(out):
    icons = [draw(n) for n in range(N)]
    rows = [[icons[n].px[y][x] for n in range(N) for x in range(S)] for y in range(S)]
    with open(out, "wb") as f:
        f.write(png(rows, N * S, S))


if __name__ == "__main__":
    main(sys.argv[1])
