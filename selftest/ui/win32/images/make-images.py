#!/usr/bin/env python3
"""Writes the Win32 dialogs' pictures: the four result lights, the legend and the program icon.

Run it from this folder after changing a picture; its output is kept beside it and compiled into the
program by VelkorSelfTest.rc. Every picture is 4 bits per pixel with the 16-colour palette below, so
that the program's mapped loading (CreateMappedBitmap) turns black, dark grey, light grey and white
into the system's button-text, button-shadow, button-face and button-highlight colours.
"""
import struct

# The palette: index -> (red, green, blue).
BLACK, DARK_GREY, LIGHT_GREY, WHITE, GREEN, YELLOW, RED = range(7)
PALETTE = [(0, 0, 0), (128, 128, 128), (192, 192, 192), (255, 255, 255),
           (0, 255, 0), (255, 255, 0), (255, 0, 0)] + [(0, 0, 0)] * 9


# In an icon: a pixel that shows what is behind it.
TRANSPARENT = None


def circle(size, diameter, fill, top=0, left=None, background=LIGHT_GREY):
    """Pixels (row lists, top row first) of a circle with a black outline on the background."""
    if left is None:
        left = (size[0] - diameter) // 2
    rows = [[background] * size[0] for _ in range(size[1])]
    paint(rows, left, top, diameter, fill)
    return rows


def paint(rows, left, top, diameter, fill):
    radius = diameter / 2.0
    centre_x, centre_y = left + radius, top + radius
    for y in range(top, top + diameter):
        for x in range(left, left + diameter):
            distance = ((x + 0.5 - centre_x) ** 2 + (y + 0.5 - centre_y) ** 2) ** 0.5
            if distance <= radius - 1.0:
                rows[y][x] = fill
            elif distance <= radius:
                rows[y][x] = BLACK


def dib(rows):
    """BITMAPINFOHEADER, palette and 4-bit pixels, bottom row first, rows padded to 4 bytes."""
    width, height = len(rows[0]), len(rows)
    stride = ((width * 4 + 31) // 32) * 4
    pixels = b''
    for row in reversed(rows):
        packed = bytearray(stride)
        for x, index in enumerate(row):
            packed[x // 2] |= index << (4 if x % 2 == 0 else 0)
        pixels += bytes(packed)
    header = struct.pack('<IiiHHIIiiII', 40, width, height, 1, 4, 0, len(pixels), 0, 0, 16, 0)
    palette = b''.join(struct.pack('<BBBB', b, g, r, 0) for r, g, b in PALETTE)
    return header + palette, pixels


def write_bmp(name, rows):
    info, pixels = dib(rows)
    offset = 14 + len(info)
    with open(name, 'wb') as out:
        out.write(struct.pack('<2sIHHI', b'BM', offset + len(pixels), 0, 0, offset) + info + pixels)


def write_ico(name, images):
    """An icon of several sizes: each a DIB of twice its height (colour, then the AND mask). A
    transparent pixel is black in the colour part and set in the mask."""
    entries, blobs = b'', b''
    offset = 6 + 16 * len(images)
    for rows in images:
        width, height = len(rows[0]), len(rows)
        info, pixels = dib([[BLACK if p is TRANSPARENT else p for p in row] for row in rows])
        info = info[:8] + struct.pack('<i', height * 2) + info[12:]
        mask_stride = ((width + 31) // 32) * 4
        mask = b''
        for row in reversed(rows):
            packed = bytearray(mask_stride)
            for x, index in enumerate(row):
                if index is TRANSPARENT:
                    packed[x // 8] |= 0x80 >> (x % 8)
            mask += bytes(packed)
        blob = info + pixels + mask
        entries += struct.pack('<BBBBHHII', width, height, 16, 0, 1, 4, len(blob), offset)
        blobs += blob
        offset += len(blob)
    with open(name, 'wb') as out:
        out.write(struct.pack('<HHH', 0, 1, len(images)) + entries + blobs)


def legend():
    """Three circles 11 pixels across, green, yellow, red from the top, 4 pixels apart."""
    rows = [[LIGHT_GREY] * 13 for _ in range(43)]
    for number, fill in enumerate((GREEN, YELLOW, RED)):
        paint(rows, 1, number * 15 + 1, 11, fill)
    return rows


write_bmp('legend.bmp', legend())
write_bmp('green.bmp', circle((12, 12), 12, GREEN))
write_bmp('red.bmp', circle((12, 12), 12, RED))
write_bmp('yellow.bmp', circle((12, 12), 12, YELLOW))
write_bmp('idle.bmp', circle((12, 12), 12, LIGHT_GREY))
write_ico('VelkorSelfTest.ico', [circle((size, size), size - 2, GREEN, top=1, background=TRANSPARENT)
                                  for size in (48, 32, 16)])
