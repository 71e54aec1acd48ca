#!/usr/bin/env python3
"""The committed pictures, icon and desktop entry, read back by ImageMagick,
desktop-file-validate and a small BMP reader of this test's own.

Usage: artwork_test.py SOURCE_DIR
"""
import filecmp
import os
import re
import struct
import subprocess
import sys
import tempfile
import unittest

SOURCE = os.path.abspath(sys.argv.pop(1) if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", ".."))
RES = os.path.join(SOURCE, "res")
FRAMES = [os.path.join(RES, "bitmap%d.bmp" % n) for n in range(112, 120)]
ICON_SIZES = (16, 22, 24, 32, 48, 64, 128, 256)
IDENTIFY = "/usr/bin/identify" if os.path.exists("/usr/bin/identify") else "identify"
CONVERT = "/usr/bin/convert" if os.path.exists("/usr/bin/convert") else "convert"


def run(*cmd):
    return subprocess.run(cmd, check=True, capture_output=True, text=True).stdout


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def read_text(path):
    with open(path) as f:
        return f.read()


def identify_verbose(path):
    return run(IDENTIFY, "-verbose", path)


def field(text, name):
    m = re.search(r"^\s*" + re.escape(name) + r":\s*(.*)$", text, re.M)
    return m.group(1).strip() if m else None


def colormap(text):
    """The colormap lines of `identify -verbose` as a list of (r, g, b)."""
    block = text.split("Colormap:", 1)[1]
    entries = []
    for line in block.splitlines()[1:]:
        m = re.match(r"\s*(\d+): \((\d+),(\d+),(\d+)", line)
        if not m:
            break
        entries.append(tuple(int(v) for v in m.groups()[1:]))
    return entries


def read_dib(dib):
    """Pixels (palette indices, top row first) of a 4-bit uncompressed DIB."""
    (size, w, h, planes, bits, compression, image_size, _, _, used, _) = struct.unpack_from("<IiiHHIIiiII", dib)
    palette = [(dib[40 + 4 * k + 2], dib[40 + 4 * k + 1], dib[40 + 4 * k]) for k in range(16)]
    stride = ((w * bits + 31) // 32) * 4
    rows = []
    for j in range(h):
        start = size + 64 + j * stride
        row = []
        for i in range(w):
            byte = dib[start + i // 2]
            row.append(byte >> 4 if i % 2 == 0 else byte & 15)
        rows.append(row)
    rows.reverse()  # stored bottom-up
    return palette, rows


def imagemagick_pixels(path):
    """(r, g, b) of each pixel, top row first, as ImageMagick decodes them."""
    text = run(CONVERT, path, "-depth", "8", "txt:-")
    pixels = {}
    for line in text.splitlines():
        m = re.match(r"(\d+),(\d+): \((\d+),(\d+),(\d+)", line)
        if m:
            x, y, r, g, b = (int(v) for v in m.groups())
            pixels[(x, y)] = (r, g, b)
    return pixels


class Frames(unittest.TestCase):
    def test_each_frame_is_a_63_by_63_16_colour_bitmap_of_2120_bytes(self):
        for path in FRAMES:
            with self.subTest(frame=os.path.basename(path)):
                data = read_bytes(path)
                # On disk the 14-byte file header precedes the bitmap proper.
                self.assertEqual(data[:2], b"BM")
                file_size, _, _, offset = struct.unpack_from("<IHHI", data, 2)
                self.assertEqual(file_size, len(data))
                dib = data[14:]
                self.assertEqual(len(dib), 2120)
                self.assertEqual(offset, 14 + 40 + 64)
                (size, w, h, planes, bits, compression, image_size, _, _, used, _) = struct.unpack_from(
                    "<IiiHHIIiiII", dib)
                self.assertEqual((size, w, h, planes, bits, compression), (40, 63, 63, 1, 4, 0))
                self.assertGreater(h, 0, "bottom-up")
                self.assertIn(image_size, (0, 2016))
                self.assertIn(used, (0, 16))

                info = identify_verbose(path)
                self.assertEqual(field(info, "Geometry"), "63x63+0+0")
                self.assertEqual(field(info, "Type"), "Palette")
                self.assertEqual(field(info, "Colormap entries"), "16")
                self.assertEqual(field(info, "Compression"), "None")
                self.assertTrue(field(info, "Format").startswith("BMP3"), field(info, "Format"))

    def test_all_frames_share_one_palette_and_differ_in_picture(self):
        maps = [colormap(identify_verbose(p)) for p in FRAMES]
        for m in maps:
            self.assertEqual(len(m), 16)
            self.assertEqual(m, maps[0])
        palettes = {read_bytes(p)[54:118] for p in FRAMES}
        self.assertEqual(len(palettes), 1)
        pictures = {read_bytes(p)[118:] for p in FRAMES}
        self.assertEqual(len(pictures), 8, "every frame of the motion is its own picture")

    def test_imagemagick_sees_the_rows_in_the_order_this_reader_does(self):
        for path in (FRAMES[0], FRAMES[3]):
            with self.subTest(frame=os.path.basename(path)):
                palette, rows = read_dib(read_bytes(path)[14:])
                theirs = imagemagick_pixels(path)
                self.assertEqual(len(theirs), 63 * 63)
                for y in range(63):
                    for x in range(63):
                        self.assertEqual(theirs[(x, y)], palette[rows[y][x]], "pixel %d,%d" % (x, y))
                # A picture on white ground: the corners are the ground colour.
                self.assertEqual(palette[rows[0][0]], (255, 255, 255))
                self.assertEqual(palette[rows[62][62]], (255, 255, 255))


class Icons(unittest.TestCase):
    def test_window_icon_is_32_by_32_with_an_8_bit_palette(self):
        info = identify_verbose(os.path.join(RES, "icon130.png"))
        self.assertEqual(field(info, "Geometry"), "32x32+0+0")
        self.assertEqual(field(info, "png:IHDR.color-type-orig"), "3")
        self.assertEqual(field(info, "png:IHDR.bit-depth-orig"), "8")
        self.assertEqual(field(info, "png:PLTE.number_colors"), "256")

    def test_theme_icons_have_their_folder_size(self):
        for n in ICON_SIZES:
            path = os.path.join(RES, "icons", "hicolor", "%dx%d" % (n, n), "apps", "brindlewok.png")
            with self.subTest(size=n):
                out = run(IDENTIFY, "-format", "%m %w %h %A", path).split()
                self.assertEqual(out[:3], ["PNG", str(n), str(n)])
                self.assertNotEqual(out[3].lower(), "undefined", "a round icon needs transparent corners")


class DesktopEntry(unittest.TestCase):
    def test_desktop_file_validates_and_names_the_icon(self):
        path = os.path.join(RES, "brindlewok.desktop")
        result = subprocess.run(["desktop-file-validate", path], capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertEqual(result.stdout + result.stderr, "")
        text = read_text(path)
        self.assertIn("\nIcon=brindlewok\n", text)
        self.assertIn("\nExec=brindlewok %F\n", text)
        mime = re.search(r"^MimeType=(.*)$", text, re.M).group(1).rstrip(";").split(";")
        # Open With offers the program for every name the window takes: the
        # type the system's MIME database gives each is in the entry.
        types = {}
        with open("/usr/share/mime/globs2") as f:
            for line in f:
                fields = line.rstrip("\n").split(":")
                if len(fields) >= 3:
                    types.setdefault(fields[2], fields[1])
        for ext in ("aac", "mp4", "m4a", "m4b"):
            self.assertIn("*." + ext, types, "the MIME database has no type for *.%s" % ext)
            self.assertIn(types["*." + ext], mime, "*.%s" % ext)
        for alias in ("audio/x-aac", "audio/x-m4a"):  # the older names of audio/aac and audio/mp4
            self.assertIn(alias, mime)


class Generated(unittest.TestCase):
    def test_the_script_draws_exactly_the_committed_files(self):
        with tempfile.TemporaryDirectory() as out:
            run(sys.executable, os.path.join(SOURCE, "scripts", "make-artwork"), out)
            names = [os.path.basename(p) for p in FRAMES] + ["icon130.png"]
            names += [os.path.join("icons", "hicolor", "%dx%d" % (n, n), "apps", "brindlewok.png") for n in ICON_SIZES]
            for name in names:
                with self.subTest(file=name):
                    self.assertTrue(filecmp.cmp(os.path.join(out, name), os.path.join(RES, name), shallow=False),
                                    "run scripts/make-artwork and commit its output")


if __name__ == "__main__":
    unittest.main(verbosity=2)
