#!/usr/bin/python3
"""Compares every JUCE render NAME.png in a folder with rsvg's NAME.rsvg.png in one process.

Prints one line per picture as assets_test.sh reads them: "ok NAME RMSE" or "FAIL NAME: WHY".
The figures equal ImageMagick 6's (Q16) for these commands, without a process per picture:
  convert X.png -background '#808080' -flatten X.flat.png    (for both renders)
  compare -metric RMSE A.flat.png B.flat.png null:            (the figure in brackets)
  compare -metric AE -fuzz 10% A.flat.png B.flat.png null:
Usage: assets_compare.py FOLDER FAILED_LIST [KIND_WITHOUT_DRAWER...]
FAILED_LIST holds "NAME: WHY" lines for pictures that failed before the comparison (xmllint, rsvg).
"""
import ctypes
import ctypes.util
import multiprocessing
import os
import sys

import numpy as np


class PngImage(ctypes.Structure):
    # png_image of libpng 1.6's simplified API (png.h).
    _fields_ = [("opaque", ctypes.c_void_p), ("version", ctypes.c_uint32),
                ("width", ctypes.c_uint32), ("height", ctypes.c_uint32),
                ("format", ctypes.c_uint32), ("flags", ctypes.c_uint32),
                ("colormap_entries", ctypes.c_uint32), ("warning_or_error", ctypes.c_uint32),
                ("message", ctypes.c_char * 64)]


PNG_IMAGE_VERSION = 1
PNG_FORMAT_RGBA = 3

# libpng, because a PNG's Paeth rows unfilter pixel by pixel: far too slow in numpy. libpng comes
# with ImageMagick and librsvg, which the test needs anyway.
_png = ctypes.CDLL(ctypes.util.find_library("png16") or "libpng16.so.16")
_png.png_image_begin_read_from_memory.argtypes = [ctypes.POINTER(PngImage), ctypes.c_void_p,
                                                  ctypes.c_size_t]
_png.png_image_finish_read.argtypes = [ctypes.POINTER(PngImage), ctypes.c_void_p, ctypes.c_void_p,
                                       ctypes.c_int32, ctypes.c_void_p]
_png.png_image_free.argtypes = [ctypes.POINTER(PngImage)]


def read_png(path):
    """Returns the pixels as 8-bit straight RGBA, h x w x 4, or None if unreadable. libpng would
    convert them for a gAMA chunk other than sRGB's, unlike ImageMagick; neither renderer writes one."""
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError:
        return None
    if len(data) < 33 or data[:8] != b"\x89PNG\r\n\x1a\n":
        return None
    image = PngImage(version=PNG_IMAGE_VERSION)
    if not _png.png_image_begin_read_from_memory(ctypes.byref(image), data, len(data)):
        return None
    image.format = PNG_FORMAT_RGBA
    pixels = np.empty((image.height, image.width, 4), dtype=np.uint8)
    ok = _png.png_image_finish_read(ctypes.byref(image), None, pixels.ctypes.data, 0, None)
    _png.png_image_free(ctypes.byref(image))
    return pixels if ok else None


# What ImageMagick writes for colour value C and alpha A after -background '#808080' -flatten:
# it rounds down (checked against convert for every C and A). Indexed by C * 256 + A.
_colour = np.arange(256, dtype=np.int32)[:, None]
_alpha = np.arange(256, dtype=np.int32)[None, :]
FLATTENED = ((_colour * _alpha + 128 * (255 - _alpha)) // 255).astype(np.uint8).ravel()


def flatten_over_grey(rgba):
    """As seen over a neutral grey: the colour of a nearly transparent edge pixel is noise."""
    if rgba[..., 3].min() == 255:
        return rgba[..., :3]
    index = rgba[..., :3].astype(np.uint16) << 8
    index |= rgba[..., 3:4]
    return FLATTENED[index]


def magick_g(value):
    """A number as ImageMagick prints it (%g with 6 digits)."""
    return "%.6g" % value


def compare(name, folder, undrawn, radial):
    a = read_png(os.path.join(folder, name + ".png"))
    b = read_png(os.path.join(folder, name + ".rsvg.png"))
    if a is None:
        return "FAIL %s: no JUCE render" % name
    height, width = a.shape[:2]
    if b is None or b.shape != a.shape:
        return "FAIL %s: size %dx%d" % (name, width, height)
    if name.split("_", 1)[0] in undrawn:
        return None
    # Not blank: some pixel not fully transparent, and more than one RGBA value.
    words = a.view(np.uint32)
    if a[..., 3].max() == 0 or not (words != words.flat[0]).any():
        return "FAIL %s: blank" % name
    diff = np.subtract(flatten_over_grey(a), flatten_over_grey(b), dtype=np.int16)
    # compare's RMSE: the root of the mean square over pixels and the red, green and blue channels
    # (its default channels leave out alpha), as a share of full scale.
    squares = np.einsum("ijk,ijk->", diff, diff, dtype=np.int64)
    rmse = magick_g((float(squares) / (width * height * 3)) ** 0.5 / 255.0)
    # -fuzz 10% counts a pixel when any channel differs by more than 0.1 * 65535 / 257 = 25.5.
    apart = magick_g(np.count_nonzero((np.abs(diff) > 25).any(axis=2)))
    pixels = magick_g(width * height)
    if radial:
        if not float(rmse) < 0.03:
            return "FAIL %s: RMSE %s (radial, limit 0.03)" % (name, rmse)
    elif not (float(rmse) < 0.015 and float(apart) < 0.002 * float(pixels)):
        return "FAIL %s: RMSE %s, %s of %s pixels over 10 %% apart" % (name, rmse, apart, pixels)
    return "ok %s %s" % (name, rmse)


def check(job):
    (folder, name, undrawn, failed) = job
    if failed:
        return "FAIL %s: %s" % (name, failed)
    with open(os.path.join(folder, name + ".svg"), "rb") as f:
        radial = b"radialGradient" in f.read()
    return compare(name, folder, undrawn, radial)


def main():
    folder, failed_list = sys.argv[1], sys.argv[2]
    undrawn = frozenset(" ".join(sys.argv[3:]).split())
    failed = {}
    with open(failed_list, encoding="utf-8") as f:
        for line in f:
            name, _, why = line.rstrip("\n").partition(": ")
            failed.setdefault(name, why)
    names = sorted(f[:-4] for f in os.listdir(folder) if f.endswith(".svg"))
    jobs = [(folder, name, undrawn, failed.get(name)) for name in names]
    with multiprocessing.Pool(len(os.sched_getaffinity(0))) as pool:
        for line in pool.imap(check, jobs):
            if line:
                print(line, flush=True)


if __name__ == "__main__":
    main()
