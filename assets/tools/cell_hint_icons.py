#!/usr/bin/env python3
"""Draws the 17 pictures of the results grid's cell hint (16 x 16 each, side by side; picture 0
is empty) into one PNG strip. Standard library only; run it to remake
assets/pictures/CellHint.png."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from popup_menu_icons import BLUE, DARK, GREEN, GREY, ORANGE, RED, S, WHITE, YELLOW, Icon, png  # noqa: E402

N = 17


def eye(i, shut):
    for x in range(2, 14):
        d = abs(x - 7.5)
        h = int(round(4 - d * 0.6))
        i.put(x, 8 - h, DARK)
        i.put(x, 8 + h, DARK)
    if shut:
        i.line(2, 13, 13, 2, RED, 2)
    else:
        i.disc(8, 8.5, 2.5, BLUE)


def pencil(i):
    i.line(3, 12, 11, 4, ORANGE, 3)
    i.line(2, 14, 3, 12, DARK)
    i.rect(11, 2, 13, 4, RED)


def lock(i):
    i.rect(3, 7, 12, 14, YELLOW)
    i.frame(3, 7, 12, 14, DARK)
    i.frame(5, 2, 10, 7, DARK)
    i.rect(7, 9, 8, 12, DARK)


def link(i):
    i.frame(1, 5, 8, 10, BLUE)
    i.frame(7, 5, 14, 10, BLUE)
    i.line(4, 8, 11, 8, DARK)


def links(i, n):
    # one dot per hard link, two rows of four; a plus for more than eight
    for k in range(min(n, 8)):
        x, y = 2 + (k % 4) * 3, 2 + (k // 4) * 4
        i.rect(x, y, x + 1, y + 1, GREEN)
    if n > 8:
        i.rect(4, 12, 11, 12, DARK)
        i.rect(7, 9, 8, 15, DARK)


def archive(i, c):
    i.rect(2, 2, 13, 14, c)
    i.frame(2, 2, 13, 14, DARK)
    for y in range(3, 13, 2):
        i.put(7, y, DARK)
        i.put(8, y + 1, DARK)
    i.rect(6, 12, 9, 13, WHITE)


def draw(n):
    i = Icon()
    if n in (1, 2):
        eye(i, n == 2)
    elif n == 3:
        pencil(i)
    elif n == 4:
        lock(i)
    elif n == 5:
        link(i)
    elif 6 <= n <= 14:
        links(i, n - 5)
    elif n == 15:
        archive(i, YELLOW)
    elif n == 16:
        archive(i, GREY)
    return i


def main(out):
    icons = [draw(n) for n in range(N)]
    rows = [[icons[n].px[y][x] for n in range(N) for x in range(S)] for y in range(S)]
    with open(out, "wb") as f:
        f.write(png(rows, N * S, S))


if __name__ == "__main__":
    main(sys.argv[1])
