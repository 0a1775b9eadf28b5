#!/usr/bin/env python3
"""Writes progress_dialog.bin, the classic DLGTEMPLATE of the progress window.

windres cannot express this template exactly (a plain DIALOG with extended
styles, styles without the defaults it adds), so the .rc embeds these bytes
as RT_DIALOG resource 1. Run it after changing a value below; the output is
committed next to this script.

Usage: make-dialog-template.py [OUTPUT]   (default: progress_dialog.bin here)
"""

import os
import struct
import sys

WS_POPUP = 0x80000000
WS_CHILD = 0x40000000
WS_VISIBLE = 0x10000000
WS_CAPTION = 0x00C00000
WS_SYSMENU = 0x00080000
WS_GROUP = 0x00020000
DS_CENTER = 0x0800
DS_MODALFRAME = 0x0080
DS_SETFONT = 0x0040
DS_3DLOOK = 0x0004
SS_LEFT = 0x0000
WS_EX_DLGMODALFRAME = 0x0001
WS_EX_WINDOWEDGE = 0x0100
WS_EX_NOPARENTNOTIFY = 0x0004

ATOM_STATIC = 0x0082

DIALOG = {
    "style": WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU
             | DS_CENTER | DS_MODALFRAME | DS_SETFONT | DS_3DLOOK,
    "exstyle": WS_EX_DLGMODALFRAME | WS_EX_WINDOWEDGE,
    "rect": (0, 0, 164, 46),
    "title": "Quorvel Updater",
    "font": (8, "MS Shell Dlg"),
}

# In template order; the shell code looks the controls up by these ids.
CONTROLS = [
    {"id": 1, "class": "msctls_progress32", "rect": (7, 7, 154, 14),
     "style": WS_CHILD | WS_VISIBLE, "exstyle": WS_EX_NOPARENTNOTIFY,
     "text": "Text"},
    {"id": 2, "class": ATOM_STATIC, "rect": (9, 28, 148, 11),
     "style": WS_CHILD | WS_VISIBLE | WS_GROUP | SS_LEFT,
     "exstyle": WS_EX_NOPARENTNOTIFY, "text": ""},
]


def sz(text):
    """Zero-terminated UTF-16LE string."""
    return text.encode("utf-16-le") + b"\0\0"


def sz_or_ordinal(value):
    """A name field: a string, or 0xFFFF followed by an ordinal/atom."""
    if isinstance(value, int):
        return struct.pack("<HH", 0xFFFF, value)
    return sz(value)


def align4(buf):
    buf += b"\0" * (-len(buf) % 4)
    return buf


def build():
    d = DIALOG
    out = bytearray(struct.pack("<IIH4h", d["style"], d["exstyle"],
                                len(CONTROLS), *d["rect"]))
    out += struct.pack("<HH", 0, 0)  # no menu, default dialog class
    out += sz(d["title"])
    assert d["style"] & DS_SETFONT
    out += struct.pack("<H", d["font"][0]) + sz(d["font"][1])
    for c in CONTROLS:
        align4(out)  # every DLGITEMTEMPLATE starts on a DWORD boundary
        out += struct.pack("<II4hH", c["style"], c["exstyle"], *c["rect"],
                           c["id"])
        out += sz_or_ordinal(c["class"])
        out += sz_or_ordinal(c["text"])
        out += struct.pack("<H", 0)  # no creation data
    return bytes(out)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    path = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        here, "progress_dialog.bin")
    data = build()
    with open(path, "wb") as f:
        f.write(data)
    print(f"{path}: {len(data)} bytes")


if __name__ == "__main__":
    main()
