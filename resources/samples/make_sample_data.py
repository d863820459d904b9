#!/usr/bin/env python3
"""Writes RZSampleData.tavlora, the library a new user may start with.

The archive is a whole-library archive: "Archive/Data.plist" holds a group of stacks with
their notes as note property lists, and "Archive/Media" one file per media blob named there.
Images and the recording are drawn and synthesised here, so that the archive can be made
again from this script alone (Python's standard library). The output is the same on every
run: names come from fixed UUIDs and the zip entries carry a fixed date.

    python3 resources/samples/make_sample_data.py [OUTPUT]   (default: resources/RZSampleData.tavlora)
"""

import io
import math
import os
import plistlib
import struct
import sys
import uuid
import wave
import zipfile
import zlib

NAMESPACE = uuid.UUID("6f1c2a4e-3b7d-4e59-9a0c-1d2e3f405162")
WHITE = "1.000000 1.000000 1.000000 1.000000"
BLACK = "0.000000 0.000000 0.000000 1.000000"
ENTRY_DATE = (2026, 1, 1, 0, 0, 0)

media = {}


def media_name(label):
    return str(uuid.uuid5(NAMESPACE, label)).upper()


def png(width, height, pixel):
    """A PNG of RGB pixels, pixel(x, y) -> (r, g, b)."""
    rows = bytearray()
    for y in range(height):
        rows.append(0)
        for x in range(width):
            rows.extend(pixel(x, y))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(bytes(rows), 9))
            + chunk(b"IEND", b""))


def disc(size, colour):
    """A disc of the colour on white, its edge softened over one pixel."""
    centre = (size - 1) / 2
    radius = size * 0.42

    def pixel(x, y):
        cover = min(1.0, max(0.0, radius - math.hypot(x - centre, y - centre) + 0.5))
        return bytes(round(255 + (channel - 255) * cover) for channel in colour)

    return png(size, size, pixel)


def chime(seconds=0.8, rate=22050):
    """Two notes a fifth apart, each fading out: 16-bit mono WAV."""
    frames = bytearray()
    for i in range(int(seconds * rate)):
        t = i / rate
        note = 523.25 if t < seconds / 2 else 783.99
        local = t if t < seconds / 2 else t - seconds / 2
        value = 0.45 * math.sin(2 * math.pi * note * t) * math.exp(-5 * local)
        frames.extend(struct.pack("<h", int(value * 32767)))
    out = io.BytesIO()
    with wave.open(out, "wb") as writer:
        writer.setnchannels(1)
        writer.setsampwidth(2)
        writer.setframerate(rate)
        writer.writeframes(bytes(frames))
    return out.getvalue(), seconds


def media_file(label, data, kind, length=0.0):
    name = media_name(label)
    media[name] = data
    return {"data": name, "propertyListVersion": 1, "timeLength": float(length), "type": kind}


def facet(index, text=None, **media_keys):
    entry = {
        "appearsInSlideshows": True,
        "backgroundColor": WHITE,
        "canBePrompt": True,
        "isFactual": True,
        "orderIndex": index,
        "propertyListVersion": 1,
    }
    if text is not None:
        entry["scalableText"] = {
            "alignment": 0,
            "htmlString": text,
            "plainString": text,
            "scale": 0,
            "textColor": BLACK,
        }
    entry.update(media_keys)
    return entry


def note(*facets):
    return {"appearsInSlideshows": True, "noteFacets": list(facets), "propertyListVersion": 1, "tags": []}


def text_note(front, back, **front_media):
    return note(facet(0, front, **front_media), facet(1, back))


def stack(title, notes):
    return {"notes": notes, "propertyListVersion": 1, "title": title}


def library():
    sound, length = chime()
    welcome = stack("Welcome", [
        text_note("Welcome to Tavlora",
                  "Each note has sides, called facets. You study them in sessions and grade your answers.",
                  audioMediaFile=media_file("welcome chime", sound, "wav", length)),
        text_note("Stacks and groups", "Stacks hold notes; groups hold stacks and other groups."),
        text_note("Importing notes",
                  "Notes come in from delimited text, study archives and whole-library archives."),
    ])
    capitals = stack("World Capitals", [
        text_note(country, capital) for country, capital in [
            ("France", "Paris"), ("Japan", "Tokyo"), ("Kenya", "Nairobi"),
            ("Peru", "Lima"), ("Canada", "Ottawa"), ("Norway", "Oslo"),
        ]
    ])
    colours = stack("Colours", [
        note(facet(0,
                   imageMediaFile=media_file(name + " image", disc(96, rgb), "png"),
                   imageThumbnailMediaFile=media_file(name + " thumbnail", disc(32, rgb), "png")),
             facet(1, name))
        for name, rgb in [("Red", (214, 39, 40)), ("Green", (44, 160, 44)), ("Blue", (31, 119, 180))]
    ])
    group = {"cases": [welcome, capitals, colours], "propertyListVersion": 1, "title": "Sample Notes"}
    return {"cases": [group], "propertyListVersion": 1}


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    output = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, os.pardir, "RZSampleData.tavlora")
    data = plistlib.dumps(library(), fmt=plistlib.FMT_XML, sort_keys=True)
    with zipfile.ZipFile(output, "w", zipfile.ZIP_DEFLATED) as archive:
        entries = [("Archive/Data.plist", data)] + [("Archive/Media/" + name, media[name]) for name in sorted(media)]
        for name, payload in entries:
            info = zipfile.ZipInfo(name, ENTRY_DATE)
            info.compress_type = zipfile.ZIP_DEFLATED
            info.external_attr = 0o644 << 16
            archive.writestr(info, payload)


if __name__ == "__main__":
    main()
