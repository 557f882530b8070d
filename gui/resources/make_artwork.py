#!/usr/bin/env python3
"""Generates every embedded resource file: the SVG icons, the PNG logos, the application icon
(PNG and ICO), the WebP placeholder and the licence text.

Icons are drawn on a 24-unit grid with a 2-unit stroke and round caps. Strokes are written as
filled outlines (path, circle, rect, polygon only, one fill colour per file), so the program can
recolour an icon by replacing its one colour. Raster images are drawn from the same shapes with
ImageMagick's vector format, then converted to ICO and WebP.

Run from anywhere: python3 gui/resources/make_artwork.py
Needs /usr/bin/convert (ImageMagick 6) and cwebp (libwebp tools).
"""

import math
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ART = os.path.join(HERE, "art")
# Names that differ from an "art" name only in letter case live apart, so a checkout on a
# case-insensitive disk keeps both.
ART_CASE = os.path.join(HERE, "art-case")

CONVERT = "/usr/bin/convert"  # the real ImageMagick; a wrapper elsewhere on PATH may flatten alpha
STROKE = 2.0
GRID = 24.0

BLACK = "black"
WHITE = "white"
ACCENT = "#ffb047"


def fmt(v):
    s = "%.3f" % v
    s = s.rstrip("0").rstrip(".")
    return "0" if s in ("-0", "") else s


# --- shapes ---------------------------------------------------------------------------------------
# A shape is a tuple: ("circle", cx, cy, r), ("rect", x, y, w, h, rx), ("polygon", [(x, y)...]) or
# ("path", [ops], evenodd) with ops ("M", x, y), ("L", x, y), ("A", r, large, sweep, x, y), ("Z",).


def disc(cx, cy, r):
    return [("circle", cx, cy, r)]


def frect(x, y, w, h, rx=0.0):
    return [("rect", x, y, w, h, rx)]


def poly(points):
    return [("polygon", list(points))]


def polar(cx, cy, r, deg):
    a = math.radians(deg)
    return cx + r * math.cos(a), cy + r * math.sin(a)


def line(x1, y1, x2, y2, w=STROKE):
    """A stroke with round caps, as one closed path."""
    dx, dy = x2 - x1, y2 - y1
    length = math.hypot(dx, dy)
    nx, ny = -dy / length * w / 2, dx / length * w / 2
    r = w / 2
    return [("path", [("M", x1 + nx, y1 + ny), ("L", x2 + nx, y2 + ny),
                      ("A", r, 0, 0, x2 - nx, y2 - ny), ("L", x1 - nx, y1 - ny),
                      ("A", r, 0, 0, x1 + nx, y1 + ny), ("Z",)], False)]


def polyline(points, closed=False, w=STROKE):
    """Connected strokes with round joins."""
    pts = list(points)
    if closed:
        pts.append(pts[0])
    shapes = []
    for a, b in zip(pts, pts[1:]):
        shapes += line(a[0], a[1], b[0], b[1], w)
    return shapes


def arc(cx, cy, r, a0, a1, w=STROKE):
    """A stroke along a circle from angle a0 to a1 (degrees, clockwise on screen), round caps."""
    if a1 < a0:
        a0, a1 = a1, a0
    span = a1 - a0
    ro, ri, rc = r + w / 2, r - w / 2, w / 2
    large = 1 if span > 180 else 0
    p0o, p1o = polar(cx, cy, ro, a0), polar(cx, cy, ro, a1)
    p0i, p1i = polar(cx, cy, ri, a0), polar(cx, cy, ri, a1)
    return [("path", [("M",) + p0o, ("A", ro, large, 1) + p1o, ("A", rc, 0, 1) + p1i,
                      ("A", ri, large, 0) + p0i, ("A", rc, 0, 1) + p0o, ("Z",)], False)]


def circle_ops(cx, cy, r, sweep=1):
    return [("M", cx + r, cy), ("A", r, 0, sweep, cx - r, cy), ("A", r, 0, sweep, cx + r, cy), ("Z",)]


def ring(cx, cy, r, w=STROKE):
    return [("path", circle_ops(cx, cy, r + w / 2) + circle_ops(cx, cy, r - w / 2), True)]


def round_rect_ops(x, y, w, h, r):
    r = min(r, w / 2, h / 2)
    if r <= 0:
        return [("M", x, y), ("L", x + w, y), ("L", x + w, y + h), ("L", x, y + h), ("Z",)]
    return [("M", x + r, y), ("L", x + w - r, y), ("A", r, 0, 1, x + w, y + r),
            ("L", x + w, y + h - r), ("A", r, 0, 1, x + w - r, y + h),
            ("L", x + r, y + h), ("A", r, 0, 1, x, y + h - r),
            ("L", x, y + r), ("A", r, 0, 1, x + r, y), ("Z",)]


def rect_outline(x, y, w, h, r=2.0, sw=STROKE):
    """An outlined rectangle whose stroke is centred on (x, y, w, h)."""
    h2 = sw / 2
    return [("path", round_rect_ops(x - h2, y - h2, w + sw, h + sw, r + h2)
             + round_rect_ops(x + h2, y + h2, w - sw, h - sw, max(r - h2, 0)), True)]


def holed(outer, holes):
    """One even-odd path: the outer outline with each hole cut out."""
    return [("path", outer + [op for h in holes for op in h], True)]


def poly_ops(points):
    pts = list(points)
    return [("M",) + tuple(pts[0])] + [("L",) + tuple(p) for p in pts[1:]] + [("Z",)]


def chevron(tipx, tipy, direction_deg, size=4.0, w=STROKE):
    """Two strokes meeting at a tip, opening backwards from the given direction."""
    a = polar(tipx, tipy, size * math.sqrt(2), direction_deg + 180 - 45)
    b = polar(tipx, tipy, size * math.sqrt(2), direction_deg + 180 + 45)
    return polyline([a, (tipx, tipy), b], w=w)


def arrow_head(tipx, tipy, direction_deg, size=4.5):
    back = polar(tipx, tipy, size, direction_deg + 180)
    l = polar(back[0], back[1], size * 0.75, direction_deg + 90)
    r = polar(back[0], back[1], size * 0.75, direction_deg - 90)
    return poly([(tipx, tipy), l, r])


def arc_arrow(cx, cy, r, a0, a1, filled_head=False):
    """An arc from a0 to a1 with an arrow head at a1 pointing along the direction of travel."""
    clockwise = a1 > a0
    tip = polar(cx, cy, r, a1)
    heading = a1 + (90 if clockwise else -90)
    if filled_head:
        # The stroke stops short so the head's tip sits on a1.
        back = a1 - (12 if clockwise else -12)
        return arc(cx, cy, r, a0, back) + arrow_head(tip[0], tip[1], heading, 5.5)
    return arc(cx, cy, r, a0, a1) + chevron(tip[0], tip[1], heading, 3.5)


def cross_polygon(cx, cy, arm, half, deg=45):
    """A plus or X as a 12-corner outline (for cutting out of a filled shape)."""
    pts = [(half, half), (arm, half), (arm, -half), (half, -half), (half, -arm), (-half, -arm),
           (-half, -half), (-arm, -half), (-arm, half), (-half, half), (-half, arm), (half, arm)]
    c, s = math.cos(math.radians(deg)), math.sin(math.radians(deg))
    return [(cx + x * c - y * s, cy + x * s + y * c) for x, y in pts]


def heart_ops(cx, cy, k):
    """A heart of width about 20k centred on (cx, cy); two lobes and a point."""
    def p(x, y):
        return cx + x * k, cy + y * k
    r = 5.0 * k
    return [("M",) + p(0, 9), ("L",) + p(-8.6, 0.6), ("A", r, 1, 1) + p(0, -5.2),
            ("A", r, 1, 1) + p(8.6, 0.6), ("Z",)]


def gear_points(cx, cy, teeth, r_out, r_in):
    pts = []
    step = 360.0 / teeth
    for i in range(teeth):
        base = i * step - 90
        for frac, rr in ((-0.25, r_in), (-0.14, r_out), (0.14, r_out), (0.25, r_in)):
            pts.append(polar(cx, cy, rr, base + frac * step))
    return pts


def fork(cx=12, top=3, w=STROKE):
    """A tuning fork: two prongs joined by a bend, and a stem."""
    return (line(cx - 4, top, cx - 4, top + 8, w) + line(cx + 4, top, cx + 4, top + 8, w)
            + arc(cx, top + 8, 4, 0, 180, w) + line(cx, top + 12, cx, top + 18, w))


def letter_alpha(cx=12, cy=12, k=1.0):
    return (arc(cx - 2 * k, cy, 5.5 * k, 45, 315)
            + line(cx + 1.9 * k, cy - 3.9 * k, cx + 7 * k, cy + 6 * k)
            + line(cx + 1.9 * k, cy + 3.9 * k, cx + 7 * k, cy - 6 * k))


def keyboard(x, y, w, h):
    keys = 4
    kw = w / keys
    shapes = rect_outline(x, y, w, h, 1.5)
    for i in range(1, keys):
        shapes += line(x + i * kw, y + h * 0.5, x + i * kw, y + h)
    for i in (1, 3):
        shapes += frect(x + i * kw - 1.6, y, 3.2, h * 0.55, 0.6)
    return shapes


def floppy(filled):
    body = [(4, 4), (17, 4), (20, 7), (20, 20), (4, 20)]
    if filled:
        return holed(poly_ops([(3, 3), (17.4, 3), (21, 6.6), (21, 21), (3, 21)]),
                     [round_rect_ops(7.5, 3, 9, 5.5, 0), round_rect_ops(7, 13, 10, 6, 1)])
    return (polyline(body, closed=True) + polyline([(8, 4), (8, 9), (15, 9), (15, 4)])
            + polyline([(7, 20), (7, 14), (17, 14), (17, 20)]))


def sine(x0, x1, cy, amp, cycles, n=24):
    pts = [(x0 + (x1 - x0) * i / n, cy - amp * math.sin(2 * math.pi * cycles * i / n))
           for i in range(n + 1)]
    return polyline(pts)


def library():
    return (frect(3, 4, 4, 16, 1) + frect(9, 4, 4, 16, 1)
            + poly([(14.5, 5.2), (18.4, 4.2), (21.6, 19), (17.7, 20)]) + line(3, 21, 21, 21))


def metronome(bob):
    s = polyline([(9, 3), (15, 3), (19.5, 20), (4.5, 20)], closed=True) + line(12, 16, 17, 6)
    return s + disc(15.6, 8.8, 1.9) if bob else s


# --- the icons -------------------------------------------------------------------------------------
# name -> (width, height, fill, shapes on the 24 grid; a wide grid where the file is wide)

ICONS = {
    "account.svg": (50, 50, BLACK, ring(12, 8, 4) + arc(12, 21, 7.5, 180, 360)),
    "add.svg": (24, 24, BLACK, ring(12, 12, 9) + line(12, 8, 12, 16) + line(8, 12, 16, 12)),
    "alpha.svg": (24, 24, BLACK, letter_alpha()),
    "bin.svg": (24, 24, BLACK, line(4, 6, 20, 6) + polyline([(9, 6), (9, 3), (15, 3), (15, 6)])
                + polyline([(6, 6), (7, 21), (17, 21), (18, 6)]) + line(10, 10, 10, 17)
                + line(14, 10, 14, 17)),
    "block.svg": (24, 24, BLACK, ring(12, 12, 9) + line(5.6, 5.6, 18.4, 18.4)),
    "browse.svg": (24, 24, BLACK, polyline([(11, 19), (3, 19), (3, 5), (9, 5), (11, 7), (21, 7),
                                             (21, 11)]) + ring(16, 16, 3.2) + line(18.4, 18.4, 21, 21)),
    "clock.svg": (24, 24, BLACK, ring(12, 12, 9) + polyline([(12, 7), (12, 12), (15.5, 14)])),
    "close-no-circle.svg": (24, 24, BLACK, line(6, 6, 18, 18) + line(18, 6, 6, 18)),
    "close.svg": (24, 24, BLACK, ring(12, 12, 9) + line(9, 9, 15, 15) + line(15, 9, 9, 15)),
    "down-arrow.svg": (24, 24, BLACK, line(12, 4, 12, 19) + chevron(12, 19, 90, 5.5)),
    "down-filled.svg": (24, 24, BLACK, poly([(5, 8.5), (19, 8.5), (12, 16.5)])),
    "expand.svg": (24, 24, BLACK, polyline([(4, 10), (4, 4), (10, 4)]) + line(4, 4, 10, 10)
                   + polyline([(20, 14), (20, 20), (14, 20)]) + line(20, 20, 14, 14)),
    "faders.svg": (24, 24, BLACK, line(6, 3, 6, 21) + line(12, 3, 12, 21) + line(18, 3, 18, 21)
                   + frect(3, 13.5, 6, 3.5, 1.2) + frect(9, 6.5, 6, 3.5, 1.2)
                   + frect(15, 11, 6, 3.5, 1.2)),
    "filter.svg": (24, 24, BLACK, polyline([(3, 4), (21, 4), (14, 12), (14, 19), (10, 21),
                                             (10, 12)], closed=True)),
    "flip.svg": (24, 24, BLACK, line(4, 8, 19, 8) + chevron(19, 8, 0, 3.5) + line(20, 16, 5, 16)
                 + chevron(5, 16, 180, 3.5)),
    "folder.svg": (24, 24, BLACK, polyline([(3, 5), (9, 5), (11, 7), (21, 7), (21, 19), (3, 19)],
                                           closed=True)),
    "fx.svg": (24, 24, BLACK, line(4, 5, 4, 19) + line(4, 5, 10, 5) + line(4, 12, 9, 12)
               + line(13, 5, 20, 19) + line(20, 5, 13, 19)),
    "hamburger.svg": (24, 24, BLACK, line(4, 6, 20, 6) + line(4, 12, 20, 12) + line(4, 18, 20, 18)),
    "heart-filled.svg": (24, 24, BLACK, [("path", heart_ops(12, 11.5, 1.0), False)]),
    "heart-outline.svg": (24, 24, BLACK, holed(heart_ops(12, 11.5, 1.0),
                                                [heart_ops(12, 11.1, 0.78)])),
    "key-notes.svg": (24, 24, WHITE, keyboard(3, 13, 18, 8) + disc(9.5, 8.2, 2.1)
                      + line(11.4, 8.2, 11.4, 2.5) + line(11.4, 2.5, 15.5, 4)),
    "keyboard-square.svg": (24, 24, BLACK, rect_outline(3, 3, 18, 18, 3)
                            + line(9, 13, 9, 21) + line(15, 13, 15, 21)
                            + frect(7.3, 3, 3.4, 10, 0.8) + frect(13.3, 3, 3.4, 10, 0.8)),
    "keyboard.svg": (24, 24, BLACK, keyboard(2, 6, 20, 12)),
    "knob-group.svg": (24, 24, BLACK, ring(6, 8, 3.6) + line(6, 8, 6, 5.2) + ring(18, 8, 3.6)
                       + line(18, 8, 20, 6) + ring(12, 17, 3.6) + line(12, 17, 10, 15)),
    "knob.svg": (24, 24, BLACK, ring(12, 12.5, 5.5) + line(12, 12.5, 15.2, 9.3)
                 + arc(12, 12.5, 9.5, 135, 405)),
    "list.svg": (28, 28, WHITE, disc(4.5, 6, 1.5) + line(9, 6, 20, 6) + disc(4.5, 12, 1.5)
                 + line(9, 12, 20, 12) + disc(4.5, 18, 1.5) + line(9, 18, 20, 18)),
    "menu-dots.svg": (24, 24, BLACK, disc(5, 12, 2) + disc(12, 12, 2) + disc(19, 12, 2)),
    "plus.svg": (30, 30, BLACK, line(12, 4, 12, 20) + line(4, 12, 20, 12)),
    "redo.svg": (24, 24, BLACK, arc_arrow(12, 15, 7.5, 195, 345)),
    "refresh-anticlockwise.svg": (24, 24, BLACK, arc_arrow(12, 12, 8, 400, 120)),
    "refresh-clockwise.svg": (24, 24, BLACK, arc_arrow(12, 12, 8, 140, 420)),
    "refresh.svg": (37, 30, WHITE, arc_arrow(12, 12, 8, 200, 330) + arc_arrow(12, 12, 8, 20, 150)),
    "remove.svg": (24, 24, BLACK, line(5, 12, 19, 12)),
    "reposition.svg": (24, 24, BLACK, line(12, 3, 12, 21) + line(3, 12, 21, 12)
                       + chevron(12, 3, 270, 3) + chevron(12, 21, 90, 3) + chevron(3, 12, 180, 3)
                       + chevron(21, 12, 0, 3)),
    "retract.svg": (24, 24, BLACK, polyline([(10, 4), (10, 10), (4, 10)]) + line(10, 10, 4, 4)
                    + polyline([(14, 20), (14, 14), (20, 14)]) + line(14, 14, 20, 20)),
    "save.svg": (24, 24, BLACK, floppy(False)),
    "search.svg": (24, 24, BLACK, ring(10.5, 10.5, 6.5) + line(15.3, 15.3, 20.5, 20.5)),
    "sequencer.svg": (24, 24, BLACK, [s for r in range(4) for c in range(4) for s in (
        frect(3 + c * 5, 3 + r * 5, 3.6, 3.6, 0.8) if (r * 5 + c * 3) % 4 == 0 else
        disc(4.8 + c * 5, 4.8 + r * 5, 1.0))]),
    "settings.svg": (48, 50, BLACK, holed(poly_ops(gear_points(12, 12, 8, 10.5, 8)),
                                          [circle_ops(12, 12, 3.6)])),
    "sort.svg": (24, 24, BLACK, line(8, 4, 8, 20) + chevron(8, 4, 270, 3.5) + line(16, 4, 16, 20)
                 + chevron(16, 20, 90, 3.5)),
    "tempo.svg": (24, 24, BLACK, polyline([(12, 3), (20, 20), (4, 20)], closed=True)
                  + line(12, 16, 16.5, 7)),
    "tiles.svg": (28, 28, WHITE, frect(3, 3, 8, 8, 1.5) + frect(13, 3, 8, 8, 1.5)
                  + frect(3, 13, 8, 8, 1.5) + frect(13, 13, 8, 8, 1.5)),
    "tune-off-wide.svg": (32, 24, BLACK, fork(16) + line(5, 4, 27, 20)),
    "tune-off.svg": (24, 24, BLACK, fork() + line(4, 4, 20, 20)),
    "tune-on.svg": (24, 24, BLACK, fork()),
    "undo.svg": (24, 24, BLACK, arc_arrow(12, 15, 7.5, 345, 195)),
    "up-arrow.svg": (24, 24, BLACK, line(12, 20, 12, 5) + chevron(12, 5, 270, 5.5)),
    "up-filled.svg": (24, 24, BLACK, poly([(5, 15.5), (19, 15.5), (12, 7.5)])),
    "wave.svg": (24, 24, BLACK, sine(2, 22, 12, 6, 1.5)),
    # The second set: solid forms of the same grid and stroke.
    "Account.svg": (24, 24, BLACK, disc(12, 7.5, 4.5)
                    + [("path", [("M", 3.5, 21), ("A", 8.5, 0, 1, 20.5, 21), ("Z",)], False)]),
    "Alpha.svg": (24, 24, BLACK, ring(12, 12, 10) + letter_alpha(11.5, 12, 0.7)),
    "Bento.svg": (24, 24, BLACK, [s for y in (5, 12, 19) for x in (5, 12, 19) for s in disc(x, y, 2)]),
    "Bin.svg": (24, 24, BLACK, frect(3.5, 4.5, 17, 2.5, 1) + frect(9, 2, 6, 3, 1)
                + holed(poly_ops([(5.5, 8), (18.5, 8), (17.3, 21.5), (6.7, 21.5)]),
                        [round_rect_ops(9, 10.5, 1.8, 8, 0.9), round_rect_ops(13.2, 10.5, 1.8, 8, 0.9)])),
    "Cheeseburger.svg": (24, 24, BLACK, line(4, 6, 20, 6) + line(4, 12, 16, 12) + line(4, 18, 12, 18)),
    "Close.svg": (34, 34, BLACK, holed(circle_ops(12, 12, 12), [poly_ops(cross_polygon(12, 12, 6, 1.3))])),
    "CloseLight.svg": (24, 24, BLACK, line(5, 5, 19, 19, 1.2) + line(19, 5, 5, 19, 1.2)),
    "Edit.svg": (38, 38, BLACK, polyline([(15.5, 4.5), (19.5, 8.5), (8, 20), (4, 20), (4, 16)],
                                         closed=True) + line(13, 7, 17, 11)),
    "Edit2.svg": (24, 24, BLACK, poly([(15.5, 3), (19.5, 7), (8.5, 18), (3.5, 19), (4.5, 14)])
                  + line(12, 21, 21, 21)),
    "ExternalLink.svg": (34, 34, BLACK, polyline([(10, 5), (5, 5), (5, 19), (19, 19), (19, 14)])
                         + line(11, 13, 19.5, 4.5) + polyline([(13.5, 4.5), (19.5, 4.5), (19.5, 10.5)])),
    "FilledHeart.svg": (24, 24, BLACK, [("path", heart_ops(12, 11, 1.1), False)]),
    "Folder.svg": (24, 20, BLACK, poly([(2, 3), (9.5, 3), (12, 5.5), (22, 5.5), (22, 21), (2, 21)])),
    "Hamburger.svg": (24, 24, BLACK, frect(3, 4.75, 18, 2.5, 1.25) + frect(3, 10.75, 18, 2.5, 1.25)
                      + frect(3, 16.75, 18, 2.5, 1.25)),
    "Heart.svg": (24, 24, BLACK, holed(heart_ops(12, 11, 1.1), [heart_ops(12, 10.6, 0.86)])),
    "Kebab.svg": (24, 24, BLACK, disc(12, 5, 2) + disc(12, 12, 2) + disc(12, 19, 2)),
    "Library.svg": (24, 24, BLACK, library()),
    "Meatball.svg": (24, 24, BLACK, disc(4.5, 12, 2.5) + disc(12, 12, 2.5) + disc(19.5, 12, 2.5)),
    "Metronome.svg": (24, 24, BLACK, metronome(True)),
    "MinusButton.svg": (24, 24, BLACK, holed(circle_ops(12, 12, 10), [round_rect_ops(6.5, 11, 11, 2, 1)])),
    "OnOff.svg": (24, 24, BLACK, arc(12, 13, 8, 305, 595) + line(12, 3, 12, 12)),
    "PatchDown.svg": (24, 24, BLACK, chevron(12, 15.5, 90, 6)),
    "PatchUp.svg": (24, 24, BLACK, chevron(12, 8.5, 270, 6)),
    "PlusButton.svg": (24, 24, BLACK, holed(circle_ops(12, 12, 10),
                                            [poly_ops(cross_polygon(12, 12, 5.5, 1, 0))])),
    "Redo.svg": (24, 24, BLACK, arc_arrow(12, 15, 7.5, 195, 345, filled_head=True)),
    "Refresh.svg": (24, 24, BLACK, arc_arrow(12, 12, 8, 150, 420, filled_head=True)),
    "Save.svg": (24, 24, BLACK, floppy(True)),
    "Search.svg": (24, 24, BLACK, ring(10, 10, 6.5, 3) + line(15, 15, 20.5, 20.5, 3.2)),
    "Settings.svg": (24, 24, BLACK, holed(poly_ops(gear_points(12, 12, 6, 11, 8.2)),
                                          [circle_ops(12, 12, 4.6)])),
    "Sort.svg": (24, 24, BLACK, poly([(6.5, 10), (17.5, 10), (12, 3.5)])
                 + poly([(6.5, 14), (17.5, 14), (12, 20.5)])),
    "TuneOff.svg": (24, 24, BLACK, ring(12, 12, 10) + fork(12, 5.5, 1.6) + line(5, 5, 19, 19, 1.6)),
    "TuneOn.svg": (24, 24, BLACK, ring(12, 12, 10) + fork(12, 5.5, 1.6)),
    "Undo.svg": (24, 24, BLACK, arc_arrow(12, 15, 7.5, 345, 195, filled_head=True)),
    "Veggieburger.svg": (24, 24, BLACK, line(4, 9, 20, 9) + line(4, 15, 20, 15)),
    "path1.svg": (24, 24, BLACK, poly([(12, 3), (21, 12), (12, 21), (3, 12)])),
    "notification.svg": (50, 50, ACCENT, disc(12, 12, 11)),
}


# --- writers ---------------------------------------------------------------------------------------


def fit(width, height, grid_w=GRID, grid_h=GRID):
    """Scale and offset placing the design grid centred in a width x height canvas."""
    s = min(width / grid_w, height / grid_h)
    return s, (width - grid_w * s) / 2, (height - grid_h * s) / 2


def transform(shape, s, ox, oy):
    kind = shape[0]
    tx = lambda x: ox + x * s
    ty = lambda y: oy + y * s
    if kind == "circle":
        return ("circle", tx(shape[1]), ty(shape[2]), shape[3] * s)
    if kind == "rect":
        return ("rect", tx(shape[1]), ty(shape[2]), shape[3] * s, shape[4] * s, shape[5] * s)
    if kind == "polygon":
        return ("polygon", [(tx(x), ty(y)) for x, y in shape[1]])
    ops = []
    for op in shape[1]:
        if op[0] in ("M", "L"):
            ops.append((op[0], tx(op[1]), ty(op[2])))
        elif op[0] == "A":
            ops.append(("A", op[1] * s, op[2], op[3], tx(op[4]), ty(op[5])))
        else:
            ops.append(op)
    return ("path", ops, shape[2])


def path_data(ops):
    out = []
    for op in ops:
        if op[0] in ("M", "L"):
            out.append("%s%s %s" % (op[0], fmt(op[1]), fmt(op[2])))
        elif op[0] == "A":
            out.append("A%s %s 0 %d %d %s %s" % (fmt(op[1]), fmt(op[1]), op[2], op[3],
                                                 fmt(op[4]), fmt(op[5])))
        else:
            out.append("Z")
    return " ".join(out)


def svg_element(shape, fill):
    kind = shape[0]
    if kind == "circle":
        return '<circle cx="%s" cy="%s" r="%s" fill="%s"/>' % (fmt(shape[1]), fmt(shape[2]),
                                                              fmt(shape[3]), fill)
    if kind == "rect":
        rx = ' rx="%s"' % fmt(shape[5]) if shape[5] > 0 else ""
        return '<rect x="%s" y="%s" width="%s" height="%s"%s fill="%s"/>' % (
            fmt(shape[1]), fmt(shape[2]), fmt(shape[3]), fmt(shape[4]), rx, fill)
    if kind == "polygon":
        return '<polygon points="%s" fill="%s"/>' % (
            " ".join("%s,%s" % (fmt(x), fmt(y)) for x, y in shape[1]), fill)
    rule = ' fill-rule="evenodd"' if shape[2] else ""
    return '<path d="%s"%s fill="%s"/>' % (path_data(shape[1]), rule, fill)


def write_svg(path, width, height, fill, shapes, grid_w=GRID):
    s, ox, oy = fit(width, height, grid_w)
    body = "\n".join("  " + svg_element(transform(sh, s, ox, oy), fill) for sh in shapes)
    text = ('<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" viewBox="0 0 %d %d">\n'
            "%s\n</svg>\n" % (width, height, width, height, body))
    with open(path, "w", newline="\n") as f:
        f.write(text)


def mvg_element(shape):
    kind = shape[0]
    if kind == "circle":
        return "circle %s,%s %s,%s" % (fmt(shape[1]), fmt(shape[2]), fmt(shape[1] + shape[3]),
                                       fmt(shape[2]))
    if kind == "rect":
        x, y, w, h, r = shape[1:]
        return "roundrectangle %s,%s %s,%s %s,%s" % (fmt(x), fmt(y), fmt(x + w), fmt(y + h),
                                                     fmt(r), fmt(r))
    if kind == "polygon":
        return "polygon " + " ".join("%s,%s" % (fmt(x), fmt(y)) for x, y in shape[1])
    rule = "evenodd" if shape[2] else "nonzero"
    return "fill-rule %s\npath '%s'" % (rule, path_data(shape[1]))


def write_png(path, width, height, layers):
    """layers: (fill colour, shapes already in pixel coordinates), drawn in order."""
    lines = ["viewbox 0 0 %d %d" % (width, height)]
    for fill, shapes in layers:
        lines.append("fill '%s'" % fill)
        lines += [mvg_element(sh) for sh in shapes]
    with tempfile.NamedTemporaryFile("w", suffix=".mvg", delete=False) as f:
        f.write("\n".join(lines) + "\n")
        mvg = f.name
    try:
        subprocess.run([CONVERT, "-background", "none", "mvg:" + mvg, "-depth", "8", "-strip",
                        "-define", "png:exclude-chunks=date,time", "PNG32:" + path], check=True)
    finally:
        os.unlink(mvg)


def placed(shapes, s, ox, oy):
    return [transform(sh, s, ox, oy) for sh in shapes]


# --- the word-mark ---------------------------------------------------------------------------------
# Capitals on a 40-unit cap height, drawn with the same round-capped strokes as the icons.

LETTER_STROKE = 5.0


def letter(ch, w=LETTER_STROKE):
    if ch == "K":
        return 26, line(0, 0, 0, 40, w) + line(24, 0, 0, 24, w) + line(8.5, 16, 26, 40, w)
    if ch == "E":
        return 22, line(0, 0, 0, 40, w) + line(0, 0, 22, 0, w) + line(0, 20, 18, 20, w) + line(0, 40, 22, 40, w)
    if ch == "S":
        return 24, arc(12, 10, 10, 90, 340, w) + arc(12, 30, 10, 270, 520, w)
    if ch == "T":
        return 26, line(0, 0, 26, 0, w) + line(13, 0, 13, 40, w)
    if ch == "R":
        return 25, (line(0, 0, 0, 40, w) + line(0, 0, 13, 0, w) + arc(13, 10.5, 10.5, 270, 450, w)
                    + line(13, 21, 0, 21, w) + line(11, 21, 25, 40, w))
    if ch == "O":
        return 30, (arc(15, 15, 15, 180, 360, w) + arc(15, 25, 15, 0, 180, w)
                    + line(0, 15, 0, 25, w) + line(30, 15, 30, 25, w))
    raise ValueError(ch)


def word(text, gap=12.0, w=LETTER_STROKE):
    shapes, x = [], 0.0
    for ch in text:
        adv, sh = letter(ch, w)
        shapes += placed(sh, 1.0, x, 0.0)
        x += adv + gap
    return shapes, x - gap


def logo(path, width, height, with_mark):
    shapes, word_w = word("KESTRO")
    total_w, total_h = word_w + LETTER_STROKE, 40 + LETTER_STROKE
    mark_w = 0.0
    if with_mark:
        mark_w = total_h + 14
    s = min((width - 16) / (total_w + mark_w), (height - 16) / total_h)
    ox = (width - (total_w + mark_w) * s) / 2
    oy = (height - total_h * s) / 2
    layers = []
    if with_mark:
        # A ring with a dot: the maker's mark beside the word.
        r = total_h / 2
        mark = ring(r, r, r - 3, 5) + disc(r, r, r * 0.32)
        layers.append((WHITE, placed(mark, s, ox, oy)))
    layers.append((WHITE, placed(shapes, s, ox + (mark_w + LETTER_STROKE / 2) * s,
                                 oy + LETTER_STROKE / 2 * s)))
    write_png(path, width, height, layers)


def monogram(path):
    k = letter("K", 6)[1]
    t = placed(letter("T", 6)[1], 1.0, 34, 0)
    s = 80 / 46.0
    ox, oy = (270 - 60 * s) / 2, (102 - 46 * s) / 2
    write_png(path, 270, 102, [("#8c8c8c", placed(k + t, s, ox + 3 * s, oy + 3 * s))])


def app_icon_layers(size):
    s = size / 512.0
    tile = [("rect", 16 * s, 16 * s, 480 * s, 480 * s, 104 * s)]
    mark = ring(256, 256, 170, 30)
    k = placed(letter("K", 8)[1], 4.4, 256 - 13 * 4.4, 256 - 20 * 4.4)
    return [("#1a1a1a", tile), (ACCENT, placed(mark, s, 0, 0)), (WHITE, placed(k, s, 0, 0))]


def placeholder(path_png):
    # Rounded corners leave transparent pixels, so the WebP carries alpha (extended format).
    size = 800
    tile = [("rect", 0, 0, size, size, 28)]
    frame = rect_outline(250, 270, 300, 260, 24, 14)
    hills = poly([(272, 508), (370, 395), (430, 462), (470, 425), (528, 508)])
    sun = disc(470, 340, 30)
    write_png(path_png, size, size, [("#1f1f1f", tile), ("#3a3a3a", frame + hills + sun)])


# --- the licence text ------------------------------------------------------------------------------

EULA_SECTIONS = [
    ("DEFINITIONS",
     "\"Software\" means the Kestro Installer program, its updates and the products it installs. "
     "\"You\" means the person who accepts this Agreement. \"Account\" means your customer account "
     "on the Kestro web site."),
    ("GRANT OF LICENCE",
     "Kestro grants you a personal, non-exclusive, non-transferable licence to install and use the "
     "Software on computers you own or control, for as long as your Account is in good standing."),
    ("OWNERSHIP",
     "The Software is licensed, not sold. Kestro and its licensors keep every right, title and "
     "interest in the Software that this Agreement does not expressly grant to you."),
    ("RESTRICTIONS",
     "You may not rent, lease, resell or sublicense the Software, remove its notices, or use it to "
     "build a product that competes with it, except as the law of your country allows despite this "
     "limitation."),
    ("PRODUCTS AND CONTENT",
     "Instruments, sound expansion packs and preset packs installed through the Software are "
     "licensed under the terms shown when you obtained them. Sounds you make with them are yours."),
    ("ONLINE SERVICES",
     "The Software signs in to your Account to list and download your products. Kestro may change "
     "or end online services with reasonable notice."),
    ("UPDATES",
     "The Software may offer updates. Some features may need the latest version."),
    ("PRIVACY",
     "The Software sends the data needed to sign you in and deliver your products. It keeps a local "
     "log on your computer for troubleshooting, which you may delete at any time."),
    ("TERMINATION",
     "This licence ends if you break its terms. You may end it at any time by uninstalling the "
     "Software. Sections 3, 9, 10 and 11 survive termination."),
    ("NO WARRANTY",
     "To the extent the law allows, the Software is provided \"as is\", without warranty of any "
     "kind, express or implied."),
    ("LIMITATION OF LIABILITY",
     "To the extent the law allows, Kestro is not liable for indirect or consequential loss arising "
     "from the use of the Software. Nothing here limits liability that cannot be limited by law."),
    ("GOVERNING LAW",
     "This Agreement is governed by the law of the place named in the notice below, without regard "
     "to its conflict-of-law rules."),
]

EULA_CLOSING = [
    "Kestro Example Ltd. (placeholder legal name)",
    "Registration No. 00000000 (example registry)",
    "1 Example Road, Example Town, EX1 0AA, Exampleland",
    "Tax No. XX 000 000 000",
    "\u00a9 Kestro Example Ltd. All rights reserved. Every detail in this block is a placeholder.",
]


def paragraph(text):
    # One line a paragraph: the program's text box wraps it at whatever width it is shown.
    return [" ".join(text.split())]


def write_eula(path):
    rule = "_" * 72
    out = ["KESTRO END-USER LICENCE AGREEMENT", ""]
    out += paragraph("This End-User Licence Agreement (\"Agreement\") is between you and Kestro "
                "(\"Kestro\", \"we\"), the licensor of the Software. Read it before installing or "
                "using the Software. By clicking to accept, or by installing or using the Software, "
                "you agree to be bound by it.")
    for i, (heading, body) in enumerate(EULA_SECTIONS, 1):
        out += ["", rule, "", "%d. %s" % (i, heading), ""] + paragraph(body)
    out += ["", rule, ""] + EULA_CLOSING
    with open(path, "wb") as f:
        f.write(("\r\n".join(out) + "\r\n").encode("utf-8"))


# --- main ------------------------------------------------------------------------------------------

ORDER_FILE = os.path.join(HERE, "order.txt")


def destination(name, lower_names):
    if name.lower() in lower_names and name != name.lower():
        return os.path.join(ART_CASE, name)
    return os.path.join(ART, name)


def main():
    for tool in (CONVERT, shutil.which("cwebp")):
        if not tool or not os.path.exists(tool):
            sys.exit("make_artwork: needs %s (ImageMagick) and cwebp (libwebp tools)" % CONVERT)
    with open(ORDER_FILE) as f:
        order = [l.strip() for l in f if l.strip()]
    lower_names = {n for n in order if n == n.lower()}
    for d in (ART, ART_CASE):
        os.makedirs(d, exist_ok=True)
    dest = {n: destination(n, lower_names) for n in order}

    for name, (w, h, fill, shapes) in ICONS.items():
        grid_w = GRID * w / h if w > h and name == "tune-off-wide.svg" else GRID
        write_svg(dest[name], w, h, fill, shapes, grid_w)

    logo(dest["Kestro_Logo_WHITE.png"], 300, 79, False)
    logo(dest["Kestro_Logo_WHITE_C.png"], 300, 77, True)
    monogram(dest["KT-grey.png"])
    write_png(dest["icon.png"], 512, 512, app_icon_layers(512))
    with tempfile.TemporaryDirectory() as tmp:
        small = os.path.join(tmp, "icon32.png")
        write_png(small, 32, 32, app_icon_layers(32))
        subprocess.run([CONVERT, small, dest["icon.ico"]], check=True)
        big = os.path.join(tmp, "placeholder.png")
        placeholder(big)
        subprocess.run(["cwebp", "-quiet", "-q", "80", "-alpha_q", "100", "-metadata", "none",
                        big, "-o", dest["fallback-productimage.webp"]], check=True)
    write_eula(dest["eula.txt"])

    missing = [n for n in order if not os.path.exists(dest[n])]
    if missing:
        sys.exit("make_artwork: not generated: " + ", ".join(missing))


if __name__ == "__main__":
    main()
