#!/usr/bin/env python3
"""Draws the program's XPM images (tool bar and window icons) from simple shapes.

Run it from this folder to write the .xpm files again; the program compiles them in."""
import math
import os

PALETTE = {
    ' ': 'None',
    'k': '#202020',  # outline
    'w': '#FFFFFF',
    'g': '#2E9E3A',  # green
    'r': '#C8262B',  # red
    'o': '#F08A1C',  # orange
    'y': '#F2C230',  # yellow
    'b': '#2866C8',  # blue
    'l': '#8CC4F0',  # light blue
    's': '#A0A0A0',  # grey
    'd': '#606060',  # dark grey
}


class Canvas:
    def __init__(self, size):
        self.n = size
        self.px = [[' '] * size for _ in range(size)]

    def put(self, x, y, c):
        if 0 <= x < self.n and 0 <= y < self.n:
            self.px[y][x] = c

    def fill(self, inside, c):
        for y in range(self.n):
            for x in range(self.n):
                if inside(x + 0.5, y + 0.5):
                    self.px[y][x] = c

    def circle(self, cx, cy, r, c):
        self.fill(lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r * r, c)

    def ring(self, cx, cy, r, w, c):
        self.fill(lambda x, y: (r - w) ** 2 <= (x - cx) ** 2 + (y - cy) ** 2 <= r * r, c)

    def rect(self, x0, y0, x1, y1, c):
        self.fill(lambda x, y: x0 <= x <= x1 and y0 <= y <= y1, c)

    def frame(self, x0, y0, x1, y1, c):
        self.fill(lambda x, y: x0 <= x <= x1 and y0 <= y <= y1 and
                  (x < x0 + 1 or x > x1 - 1 or y < y0 + 1 or y > y1 - 1), c)

    def polygon(self, pts, c):
        def inside(x, y):
            hit = False
            j = len(pts) - 1
            for i in range(len(pts)):
                xi, yi = pts[i]
                xj, yj = pts[j]
                if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
                    hit = not hit
                j = i
            return hit
        self.fill(inside, c)

    def line(self, x0, y0, x1, y1, w, c):
        def near(x, y):
            dx, dy = x1 - x0, y1 - y0
            t = max(0.0, min(1.0, ((x - x0) * dx + (y - y0) * dy) / float(dx * dx + dy * dy)))
            return math.hypot(x - (x0 + t * dx), y - (y0 + t * dy)) <= w / 2.0
        self.fill(near, c)

    def xpm(self, name):
        used = sorted({c for row in self.px for c in row})
        lines = ['/* XPM */', 'static const char* %s[] = {' % name,
                 '"%d %d %d 1",' % (self.n, self.n, len(used))]
        lines += ['"%s c %s",' % (c, PALETTE[c]) for c in used]
        lines += ['"%s",' % ''.join(row) for row in self.px]
        lines[-1] = lines[-1].rstrip(',')
        lines.append('};')
        return '\n'.join(lines) + '\n'


def logo(n):
    c = Canvas(n)
    f = n / 32.0
    c.circle(16 * f, 16 * f, 15.5 * f, 'b')
    c.polygon([(15 * f, 5 * f), (15 * f, 22 * f), (6 * f, 22 * f)], 'w')
    c.polygon([(17 * f, 7 * f), (17 * f, 22 * f), (25 * f, 22 * f)], 'l')
    c.polygon([(6 * f, 24 * f), (26 * f, 24 * f), (22 * f, 28 * f), (10 * f, 28 * f)], 'k')
    return c


def start():
    c = Canvas(32)
    c.circle(16, 16, 15, 'k')
    c.circle(16, 16, 14, 'g')
    c.polygon([(12, 8), (25, 16), (12, 24)], 'w')
    return c


def stop():
    c = Canvas(32)
    pts = [(10, 1), (22, 1), (31, 10), (31, 22), (22, 31), (10, 31), (1, 22), (1, 10)]
    c.polygon(pts, 'k')
    c.polygon([(10, 2.5), (22, 2.5), (29.5, 10), (29.5, 22), (22, 29.5), (10, 29.5),
               (2.5, 22), (2.5, 10)], 'r')
    c.rect(7, 13, 25, 19, 'w')
    return c


def brk():
    c = Canvas(32)
    c.rect(2, 13, 11, 19, 'd')
    c.rect(21, 13, 30, 19, 'd')
    c.polygon([(17, 3), (10, 17), (16, 17), (13, 29), (23, 13), (17, 13), (21, 3)], 'o')
    return c


def mail():
    c = Canvas(32)
    c.rect(2, 7, 29, 25, 'k')
    c.rect(3, 8, 28, 24, 'w')
    c.line(3, 8, 15.5, 18, 1.5, 'k')
    c.line(28, 8, 15.5, 18, 1.5, 'k')
    c.line(3, 24, 12, 15, 1.0, 's')
    c.line(28, 24, 19, 15, 1.0, 's')
    return c


def lumo():
    c = Canvas(32)
    c.circle(16, 16, 14.5, 'k')
    c.circle(16, 16, 13.5, 'b')
    c.polygon([(8, 8), (15, 6), (17, 11), (12, 15), (13, 20), (9, 19), (6, 13)], 'g')
    c.polygon([(19, 16), (26, 14), (27, 21), (21, 26), (18, 22)], 'g')
    c.ring(16, 16, 13.5, 1.0, 'l')
    c.line(2, 16, 30, 16, 0.8, 'l')
    c.line(16, 2, 16, 30, 0.8, 'l')
    return c


def keelwrite(n=32):
    c = Canvas(n)
    f = n / 32.0
    c.rect(4 * f, 2 * f, 22 * f, 29 * f, 'k')
    c.rect(5 * f, 3 * f, 21 * f, 28 * f, 'w')
    for y in (8, 12, 16, 20, 24):
        c.rect(7 * f, y * f, 19 * f, (y + 0.9) * f, 'l')
    c.line(13 * f, 25 * f, 27 * f, 8 * f, 4.0 * f, 'y')
    c.line(26 * f, 9 * f, 28.5 * f, 6 * f, 4.0 * f, 'r')
    c.polygon([(10 * f, 29 * f), (11 * f, 23 * f), (15 * f, 26 * f)], 'k')
    return c


def lifesaver():
    c = Canvas(32)
    c.circle(16, 16, 15, 'k')
    c.circle(16, 16, 14, 'w')
    def red_band(x, y):
        # four red bands centred on the diagonals, each a quarter of the ring wide
        if not 7 ** 2 <= (x - 16) ** 2 + (y - 16) ** 2 <= 14 ** 2:
            return False
        angle = math.atan2(y - 16, x - 16) % (math.pi / 2)
        return abs(angle - math.pi / 4) <= math.pi / 8
    c.fill(red_band, 'r')
    c.circle(16, 16, 7, 'k')
    c.circle(16, 16, 6, ' ')
    return c


def spool():
    c = Canvas(32)
    c.polygon([(2, 8), (11, 8), (13, 11), (29, 11), (29, 27), (2, 27)], 'k')
    c.polygon([(3, 9), (10.5, 9), (12.5, 12), (28, 12), (28, 26), (3, 26)], 'y')
    c.rect(8, 15, 23, 24, 'w')
    c.line(8, 15, 15.5, 20, 1.2, 'k')
    c.line(23, 15, 15.5, 20, 1.2, 'k')
    return c


def tovrand():
    c = Canvas(32)
    for y in (3, 11):
        c.rect(3, y, 20, y + 6, 'k')
        c.rect(4, y + 1, 19, y + 5, 's')
        c.rect(15, y + 3, 17, y + 4, 'g')
    c.rect(3, 19, 20, 25, 'k')
    c.rect(4, 20, 19, 24, 's')
    c.rect(15, 22, 17, 23, 'g')
    c.rect(24, 4, 28, 20, 'b')
    c.polygon([(20, 19), (32, 19), (26, 29)], 'b')
    return c


def dudazove():
    # The sign-up wizard's picture: a globe behind a letter with a key.
    c = Canvas(96)
    c.circle(48, 40, 34, 'k')
    c.circle(48, 40, 33, 'b')
    c.polygon([(26, 22), (44, 16), (50, 28), (38, 40), (40, 54), (28, 50), (20, 36)], 'g')
    c.polygon([(56, 38), (74, 32), (78, 48), (62, 60), (54, 50)], 'g')
    c.ring(48, 40, 33, 1.5, 'l')
    c.rect(18, 58, 78, 90, 'k')
    c.rect(19.5, 59.5, 76.5, 88.5, 'w')
    c.line(19.5, 59.5, 48, 78, 2.0, 'k')
    c.line(76.5, 59.5, 48, 78, 2.0, 'k')
    c.circle(70, 80, 7, 'k')
    c.circle(70, 80, 5.5, 'y')
    c.rect(76, 78.5, 92, 81.5, 'y')
    c.rect(86, 81.5, 88, 86, 'y')
    return c


IMAGES = {
    'dudazove.xpm': ('dudazove_xpm', dudazove),
    'qtk32x32.xpm': ('qtk32x32_xpm', lambda: logo(32)),
    'qtk16x16.xpm': ('qtk16x16_xpm', lambda: logo(16)),
    'Icon32x32/start32x32.xpm': ('start32x32_xpm', start),
    'Icon32x32/stop32x32.xpm': ('stop32x32_xpm', stop),
    'Icon32x32/break32x32.xpm': ('break32x32_xpm', brk),
    'Icon32x32/mail32x32.xpm': ('mail32x32_xpm', mail),
    'Icon32x32/lumo32x32.xpm': ('lumo32x32_xpm', lumo),
    'Icon32x32/keelwrite32x32.xpm': ('keelwrite32x32_xpm', keelwrite),
    'Icon32x32/keelwrite40x40.xpm': ('keelwrite40x40_xpm', lambda: keelwrite(40)),
    'Icon32x32/help32x32.xpm': ('help32x32_xpm', lifesaver),
    'Icon32x32/spool32x32.xpm': ('spool32x32_xpm', spool),
    'Icon32x32/tovrand32x32.xpm': ('tovrand32x32_xpm', tovrand),
}

if __name__ == '__main__':
    here = os.path.dirname(os.path.abspath(__file__))
    for path, (name, draw) in IMAGES.items():
        with open(os.path.join(here, path), 'w') as f:
            f.write(draw().xpm(name))
