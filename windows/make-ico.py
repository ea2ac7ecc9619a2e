#!/usr/bin/env python3
"""Packs PNG images into one .ico whose images stay PNG streams, in the order given.

windres numbers the images 1.. in file order, so the order on the command line is the order of
the icon group. Each PNG must be square, 8-bit RGBA (colour type 6) and at most 256 pixels wide.
Usage: make-ico.py OUTPUT.ico IMAGE.png...
"""
import struct
import sys

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


def png_size(path, data):
    # The first chunk of a PNG is IHDR: width, height, bit depth, colour type.
    if data[:8] != PNG_SIGNATURE or data[12:16] != b"IHDR":
        raise ValueError(f"{path}: not a PNG file")
    width, height, depth, colour_type = struct.unpack(">IIBB", data[16:26])
    if depth != 8 or colour_type != 6:
        raise ValueError(f"{path}: needs 8-bit RGBA (colour type 6), has depth {depth} type {colour_type}")
    if width != height or not 1 <= width <= 256:
        raise ValueError(f"{path}: needs a square image of 1 to 256 pixels, is {width}x{height}")
    return width


def main(argv):
    if len(argv) < 3:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    output, images = argv[1], []
    for path in argv[2:]:
        with open(path, "rb") as f:
            data = f.read()
        images.append((png_size(path, data), data))

    header = struct.pack("<HHH", 0, 1, len(images))
    offset = len(header) + 16 * len(images)
    entries, payload = b"", b""
    for size, data in images:
        side = 0 if size == 256 else size  # a directory entry writes 256 as 0
        entries += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
        payload += data
    with open(output, "wb") as f:
        f.write(header + entries + payload)
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv))
    except (OSError, ValueError) as error:
        print(f"make-ico: {error}", file=sys.stderr)
        sys.exit(1)
