#!/usr/bin/env python3
"""check_zip.py ZIP FOLDER: Python's zipfile as an independent reader.

Fails (exit 1, the reasons on stderr) unless testzip() finds every entry's
data intact and the ZIP holds exactly FOLDER's entries (links not followed):
names in byte order, each folder before its content; sizes; Unix modes
(made by Unix); the UTF-8 flag on non-ASCII names and only there; the UTC
modification time in the extended-timestamp field (0x5455).
Prints one line per entry: name, method (0 stored, 8 deflated), compressed size.
"""
import os
import stat
import struct
import sys
import zipfile


def folder_entries(root):
    out = {}
    for dirpath, dirnames, filenames in os.walk(root):
        for name in dirnames + filenames:
            full = os.path.join(dirpath, name)
            rel = os.path.relpath(full, root)
            st = os.lstat(full)
            if stat.S_ISDIR(st.st_mode):
                out[rel + "/"] = (0, st)
            elif stat.S_ISLNK(st.st_mode):
                out[rel] = (len(os.fsencode(os.readlink(full))), st)
            elif stat.S_ISREG(st.st_mode):
                out[rel] = (st.st_size, st)
    return out


def extended_mtime(extra):
    i = 0
    while i + 4 <= len(extra):
        tag, n = struct.unpack_from("<HH", extra, i)
        if tag == 0x5455 and n >= 5 and extra[i + 4] & 1:
            return struct.unpack_from("<i", extra, i + 5)[0]
        i += 4 + n
    return None


def main():
    zip_path, root = sys.argv[1], sys.argv[2]
    problems = []
    with zipfile.ZipFile(zip_path) as z:
        bad = z.testzip()
        if bad is not None:
            problems.append("testzip: bad data in " + bad)
        infos = z.infolist()
        names = [i.filename for i in infos]
        keys = [n.rstrip("/").encode() for n in names]
        if keys != sorted(keys):
            problems.append("entries are not in byte order of their names")
        want = folder_entries(root)
        if len(names) != len(set(names)):
            problems.append("an entry is in the ZIP more than once")
        if set(names) != set(want):
            missing = sorted(set(want) - set(names))[:5]
            extra = sorted(set(names) - set(want))[:5]
            problems.append("names differ: missing %r, not in the folder %r" % (missing, extra))
        for i in infos:
            if i.filename not in want:
                continue
            size, st = want[i.filename]
            if i.file_size != size:
                problems.append("%s: size %d, folder %d" % (i.filename, i.file_size, size))
            if i.create_system != 3 or (i.external_attr >> 16) != st.st_mode:
                problems.append("%s: mode %o (made by %d), folder %o" % (
                    i.filename, i.external_attr >> 16, i.create_system, st.st_mode))
            non_ascii = any(ord(c) > 127 for c in i.filename)
            if bool(i.flag_bits & 0x800) != non_ascii:
                problems.append("%s: UTF-8 flag %s" % (i.filename, bool(i.flag_bits & 0x800)))
            mtime = extended_mtime(i.extra)
            if mtime != int(st.st_mtime):
                problems.append("%s: extended mtime %r, folder %d" % (i.filename, mtime, int(st.st_mtime)))
            print("%s\t%d\t%d" % (i.filename, i.compress_type, i.compress_size))
    for p in problems[:20]:
        print(p, file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
