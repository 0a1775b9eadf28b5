#!/usr/bin/env python3
"""Reads a dialog template out of a Windows PE file's resources.

Usage:
  read_dialog_resource.py EXE [DIALOG_ID]   (DIALOG_ID defaults to 1)
  read_dialog_resource.py --list EXE
  read_dialog_resource.py --dump EXE TYPE NAME

With a dialog id it prints one JSON object describing the RT_DIALOG
resource with that id (first language found):

  {"kind": "DLGTEMPLATE" or "DLGTEMPLATEEX",
   "size": <bytes of resource data>,
   "style": "0x90C808C4", "exstyle": "0x00000101",
   "x": 0, "y": 0, "cx": 164, "cy": 46,
   "menu": <name>, "class": <name>, "title": "Quorvel Updater",
   "font": {"pointsize": 8, "typeface": "MS Shell Dlg"} or null,
   "controls": [{"id": 1, "style": "0x50000000", "exstyle": "0x00000004",
                 "x": 7, "y": 7, "cx": 154, "cy": 14,
                 "class": "msctls_progress32", "text": "Text",
                 "creation_data": 0}, ...]}

A <name> field (menu, class, control class and text) is "" when the
template has the empty 0x0000 form, a string when it holds a string, and
{"ordinal": N} when it holds 0xFFFF followed by N (for a control class N is
the predefined class atom, e.g. 130 = 0x0082 for STATIC). Styles are
hexadecimal strings, everything else numbers. Extended templates
(DLGTEMPLATEEX) are decoded too, with "kind" saying so, so a check can tell
that the wrong format was produced.

With --list it prints one line per resource: "TYPE NAME LANG SIZE", types
and names as numbers or strings.

With --dump it writes the bytes of the resource TYPE/NAME (numbers, or
strings for named ones; first language found) to stdout as they are.

Exit status 1 with a message on stderr when the file is not a PE file or
the resource is missing. Only the Python standard library is used.
"""

import json
import struct
import sys


class PEError(Exception):
    pass


class Resources:
    """The resource directory tree of a PE image, read from the file."""

    def __init__(self, data):
        self.data = data
        if data[:2] != b"MZ":
            raise PEError("no MZ header")
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[pe:pe + 4] != b"PE\0\0":
            raise PEError("no PE signature")
        nsections, = struct.unpack_from("<H", data, pe + 6)
        opt_size, = struct.unpack_from("<H", data, pe + 20)
        opt = pe + 24
        magic, = struct.unpack_from("<H", data, opt)
        if magic == 0x20B:      # PE32+
            ddir = opt + 112
        elif magic == 0x10B:    # PE32
            ddir = opt + 96
        else:
            raise PEError("unknown optional header magic 0x%x" % magic)
        ndirs, = struct.unpack_from("<I", data, ddir - 4)
        if ndirs < 3:
            raise PEError("no resource data directory")
        self.rsrc_rva, self.rsrc_size = struct.unpack_from("<II", data,
                                                           ddir + 2 * 8)
        self.sections = []
        sec = opt + opt_size
        for i in range(nsections):
            _, vsize, va, rawsize, rawptr = struct.unpack_from(
                "<8sIIII", data, sec + 40 * i)
            self.sections.append((va, max(vsize, rawsize), rawptr, rawsize))
        if self.rsrc_rva == 0:
            raise PEError("the file has no resources")
        self.base = self.offset(self.rsrc_rva)

    def offset(self, rva):
        for va, size, rawptr, rawsize in self.sections:
            if va <= rva < va + size:
                if rva - va >= rawsize:
                    raise PEError("RVA 0x%x is not backed by file data" % rva)
                return rawptr + rva - va
        raise PEError("RVA 0x%x is outside every section" % rva)

    def _entries(self, dir_off):
        """(name, is_directory, offset) of one resource directory."""
        named, ids = struct.unpack_from("<HH", self.data, dir_off + 12)
        for i in range(named + ids):
            name, target = struct.unpack_from("<II", self.data,
                                              dir_off + 16 + 8 * i)
            if name & 0x80000000:
                p = self.base + (name & 0x7FFFFFFF)
                n, = struct.unpack_from("<H", self.data, p)
                name = self.data[p + 2:p + 2 + 2 * n].decode("utf-16-le")
            yield name, bool(target & 0x80000000), target & 0x7FFFFFFF

    def _leaf(self, off):
        rva, size = struct.unpack_from("<II", self.data, self.base + off)
        start = self.offset(rva)
        return self.data[start:start + size]

    def walk(self):
        """Yields (type, name, language, bytes) for every resource."""
        for rtype, d1, o1 in self._entries(self.base):
            if not d1:
                continue
            for rname, d2, o2 in self._entries(self.base + o1):
                if not d2:
                    continue
                for lang, d3, o3 in self._entries(self.base + o2):
                    if not d3:
                        yield rtype, rname, lang, self._leaf(o3)

    def find(self, rtype, rname):
        for t, n, _, blob in self.walk():
            if t == rtype and n == rname:
                return blob
        return None


class Reader:
    """Sequential little-endian reader over a template."""

    def __init__(self, blob):
        self.blob = blob
        self.pos = 0

    def take(self, fmt):
        values = struct.unpack_from("<" + fmt, self.blob, self.pos)
        self.pos += struct.calcsize("<" + fmt)
        return values if len(values) > 1 else values[0]

    def sz(self):
        end = self.pos
        while self.blob[end:end + 2] != b"\0\0":
            end += 2
            if end >= len(self.blob):
                raise PEError("unterminated string in the template")
        text = self.blob[self.pos:end].decode("utf-16-le")
        self.pos = end + 2
        return text

    def name(self):
        first, = struct.unpack_from("<H", self.blob, self.pos)
        if first == 0xFFFF:
            self.pos += 2
            return {"ordinal": self.take("H")}
        if first == 0:
            self.pos += 2
            return ""
        return self.sz()

    def align4(self):
        self.pos += -self.pos % 4


def hex32(v):
    return "0x%08X" % v


def parse_dialog(blob):
    r = Reader(blob)
    ver, sig = struct.unpack_from("<HH", blob, 0)
    extended = ver == 1 and sig == 0xFFFF
    out = {"kind": "DLGTEMPLATEEX" if extended else "DLGTEMPLATE",
           "size": len(blob)}
    if extended:
        r.take("HH")
        out["help_id"], exstyle, style = r.take("III")
    else:
        style, exstyle = r.take("II")
    out["style"], out["exstyle"] = hex32(style), hex32(exstyle)
    count = r.take("H")
    out["x"], out["y"], out["cx"], out["cy"] = r.take("4h")
    out["menu"] = r.name()
    out["class"] = r.name()
    out["title"] = r.sz()
    # DS_SETFONT (0x40) or DS_SHELLFONT (0x48) adds the font fields.
    if style & 0x40:
        font = {"pointsize": r.take("H")}
        if extended:
            font["weight"], font["italic"], font["charset"] = r.take("HBB")
        font["typeface"] = r.sz()
        out["font"] = font
    else:
        out["font"] = None
    controls = []
    for _ in range(count):
        r.align4()
        c = {}
        if extended:
            c["help_id"], exstyle, style = r.take("III")
        else:
            style, exstyle = r.take("II")
        c["style"], c["exstyle"] = hex32(style), hex32(exstyle)
        c["x"], c["y"], c["cx"], c["cy"] = r.take("4h")
        c["id"] = r.take("I" if extended else "H")
        c["class"] = r.name()
        c["text"] = r.name()
        extra = r.take("H")
        c["creation_data"] = extra
        r.pos += extra
        controls.append(c)
    out["controls"] = controls
    if r.pos > len(blob):
        raise PEError("template is truncated")
    return out


def main(argv):
    try:
        if len(argv) == 3 and argv[1] == "--list":
            with open(argv[2], "rb") as f:
                res = Resources(f.read())
            for t, n, lang, blob in res.walk():
                print(t, n, lang, len(blob))
            return 0
        if len(argv) == 5 and argv[1] == "--dump":
            with open(argv[2], "rb") as f:
                res = Resources(f.read())
            key = [int(a) if a.isdigit() else a for a in argv[3:5]]
            blob = res.find(key[0], key[1])
            if blob is None:
                raise PEError("no resource %s %s" % (argv[3], argv[4]))
            sys.stdout.buffer.write(blob)
            return 0
        if len(argv) not in (2, 3) or argv[1].startswith("-"):
            print(__doc__.split("\n\n")[1], file=sys.stderr)
            return 2
        dialog_id = int(argv[2], 0) if len(argv) == 3 else 1
        with open(argv[1], "rb") as f:
            res = Resources(f.read())
        blob = res.find(5, dialog_id)
        if blob is None:
            raise PEError("no RT_DIALOG resource %d" % dialog_id)
        print(json.dumps(parse_dialog(blob), indent=2))
        return 0
    except (OSError, PEError, struct.error, UnicodeDecodeError) as e:
        print("read_dialog_resource: %s" % e, file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
