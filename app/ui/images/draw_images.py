#!/usr/bin/env python3
"""Draws the window's pictures (PNG) into this folder. Run again after changing a shape:
   python3 draw_images.py [NAME ...]   (only the named pictures)
Plain Python: each picture is a function of the pixel's position, supersampled 4 x 4."""
import math
import os
import sys
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
SS = 4


def write_png(name, w, h, shade):
    rows = []
    for y in range(h):
        row = bytearray([0])
        for x in range(w):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sy in range(SS):
                for sx in range(SS):
                    r, g, b, a = shade((x + (sx + 0.5) / SS) / w, (y + (sy + 0.5) / SS) / h, w, h)
                    acc[0] += r * a
                    acc[1] += g * a
                    acc[2] += b * a
                    acc[3] += a
            n = SS * SS
            alpha = acc[3] / n
            if alpha > 0:
                px = [acc[i] / acc[3] for i in range(3)]
            else:
                px = [0, 0, 0]
            row += bytes([int(round(min(255, max(0, v)))) for v in px] + [int(round(alpha * 255))])
        rows.append(bytes(row))
    raw = b"".join(rows)

    def chunk(kind, data):
        c = kind + data
        return struct.pack(">I", len(data)) + c + struct.pack(">I", zlib.crc32(c) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")
    with open(os.path.join(HERE, name + ".png"), "wb") as f:
        f.write(png)


CLEAR = (0, 0, 0, 0)


def wifi(color, u, v, cx=0.5, cy=0.82, scale=1.0):
    """A Wi-Fi fan: a dot and three arcs opening upwards from (cx, cy)."""
    dx, dy = (u - cx) / scale, (cy - v) / scale
    r = math.hypot(dx, dy)
    if r < 0.09:
        return color + (1.0,)
    if dy <= 0 or abs(math.atan2(dx, dy)) > math.radians(46):
        return None
    for inner, outer in ((0.2, 0.3), (0.4, 0.5), (0.6, 0.7)):
        if inner <= r <= outer:
            return color + (1.0,)
    return None


def rounded(u, v, w, h, radius_px):
    x, y = u * w, v * h
    rx = min(x, w - x)
    ry = min(y, h - y)
    if rx >= radius_px or ry >= radius_px:
        return True
    return math.hypot(radius_px - rx, radius_px - ry) <= radius_px


def fan_icon(color):
    return lambda u, v, w, h: wifi(color, u, v) or CLEAR


def spinner(u, v, w, h):
    dx, dy = u - 0.5, v - 0.5
    r = math.hypot(dx, dy)
    if not 0.22 <= r <= 0.46:
        return CLEAR
    ang = (math.degrees(math.atan2(dx, -dy)) + 360) % 360
    spoke = round(ang / 30) % 12
    if abs(ang - spoke * 30) > 9 and abs(ang - spoke * 30 - 360) > 9:
        return CLEAR
    return (90, 90, 90, 0.15 + 0.85 * (spoke / 11.0))


def red_button(u, v, w, h):
    if not rounded(u, v, w, h, 8):
        return CLEAR
    top, bottom = (226, 52, 40), (178, 14, 10)
    c = tuple(top[i] + (bottom[i] - top[i]) * v for i in range(3))
    return c + (1.0,)


def menu_button(u, v, w, h):
    for y0 in (0.28, 0.47, 0.66):
        if 0.2 <= u <= 0.8 and y0 <= v <= y0 + 0.08:
            return (255, 255, 255, 1.0)
    return CLEAR


def search_button(u, v, w, h):
    r = math.hypot(u - 0.44, v - 0.42)
    if 0.15 <= r <= 0.22:
        return (255, 255, 255, 1.0)
    # the handle, a thick segment down and to the right
    t = ((u - 0.58) + (v - 0.56)) / 2
    d = abs((u - 0.58) - (v - 0.56)) / math.sqrt(2)
    if 0 <= t <= 0.16 and d <= 0.05:
        return (255, 255, 255, 1.0)
    return CLEAR


def caption(u, v, w, h):
    top, bottom = (214, 38, 30), (190, 18, 14)
    return tuple(top[i] + (bottom[i] - top[i]) * v for i in range(3)) + (1.0,)


def close_mark(u, v, w, h):
    r = math.hypot(u - 0.5, v - 0.5)
    if r > 0.48:
        return CLEAR
    d1 = abs((u - 0.5) - (v - 0.5)) / math.sqrt(2)
    d2 = abs((u - 0.5) + (v - 0.5)) / math.sqrt(2)
    if r < 0.3 and min(d1, d2) < 0.06:
        return (255, 255, 255, 1.0)
    return (90, 90, 90, 1.0)


def app_icon(u, v, w, h):
    if not rounded(u, v, w, h, 22):
        return CLEAR
    mark = wifi((255, 255, 255), u, v, cy=0.78, scale=0.85)
    return mark or (202, 20, 17, 1.0)


def captcha(seed):
    def shade(u, v, w, h):
        band = math.sin(u * 40 + seed) * 0.5 + math.sin(v * 23 + seed * 2) * 0.5
        g = 200 + 40 * band
        ink = abs(math.sin(u * 9 * seed + 1) * 0.35 + 0.5 - v) < 0.06
        return (40, 40, 90, 1.0) if ink else (g, g, 230, 1.0)
    return shade


def center_icon(color, ring):
    """The screens' large picture: a Wi-Fi fan in a soft ring."""
    def shade(u, v, w, h):
        r = math.hypot(u - 0.5, v - 0.5)
        mark = wifi(color, u, v, cy=0.72, scale=0.62)
        if mark:
            return mark
        if 0.44 <= r <= 0.48:
            return ring + (1.0,)
        if r < 0.44:
            return (248, 248, 248, 1.0)
        return CLEAR
    return shade


PICTURES = [
    ("TrayIcon_Online", 32, 32, fan_icon((44, 191, 227))),
    ("TrayIcon_Offline", 32, 32, fan_icon((140, 140, 140))),
    ("StatusIcon-Wi-Fi-Active", 32, 32, fan_icon((44, 191, 227))),
    ("StatusIcon-Wi-Fi-Inactive", 32, 32, fan_icon((150, 150, 150))),
    ("Spinner", 32, 32, spinner),
    ("redbutton", 180, 40, red_button),
    ("AppMenuButton", 48, 48, menu_button),
    ("SearchButton", 48, 48, search_button),
    ("MiniGuiCaption", 150, 22, caption),
    ("MiniGuiClose", 24, 24, close_mark),
    ("AppIcon", 128, 128, app_icon),
    ("CaptchaSample1", 120, 40, captcha(1)),
    ("CaptchaSample2", 120, 40, captcha(2)),
    ("CenterIcon-Online", 150, 150, center_icon((44, 191, 227), (44, 191, 227))),
    ("CenterIcon-NotOnline", 150, 150, center_icon((160, 160, 160), (191, 191, 191))),
    ("CenterIcon-NotSecure", 150, 150, center_icon((213, 43, 30), (213, 43, 30))),
]

if __name__ == "__main__":
    only = set(sys.argv[1:])
    for name, w, h, shade in PICTURES:
        if only and name not in only:
            continue
        write_png(name, w, h, shade)
