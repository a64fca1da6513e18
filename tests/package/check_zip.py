#!/usr/bin/env python3
"""Holds a ZIP archive against a folder: the same entries (files, folders,
links) under the same names, each file with the same bytes.

    check_zip.py ARCHIVE.zip FOLDER      exit 0 when they match; else 1, saying why
"""
import os
import stat
import sys
import zipfile


def folder_entries(folder):
    entries = {}
    for top, dirs, files in os.walk(folder):
        for name in dirs + files:
            path = os.path.join(top, name)
            rel = os.path.relpath(path, folder)
            if os.path.islink(path):
                entries[rel] = ("link", os.readlink(path).encode())
            elif os.path.isdir(path):
                entries[rel] = ("folder", None)
            else:
                with open(path, "rb") as f:
                    entries[rel] = ("file", f.read())
    return entries


def zip_entries(archive):
    entries = {}
    with zipfile.ZipFile(archive) as z:
        bad = z.testzip()
        if bad is not None:
            raise ValueError(f"{bad}: CRC does not match")
        for info in z.infolist():
            name = info.filename.rstrip("/")
            mode = info.external_attr >> 16
            if info.is_dir():
                entries[name] = ("folder", None)
            elif stat.S_ISLNK(mode):
                entries[name] = ("link", z.read(info))
            else:
                entries[name] = ("file", z.read(info))
    return entries


def main():
    archive, folder = sys.argv[1], sys.argv[2]
    try:
        got = zip_entries(archive)
    except (OSError, zipfile.BadZipFile, ValueError) as e:
        print(f"check_zip: {archive}: {e}", file=sys.stderr)
        return 1
    want = folder_entries(folder)
    problems = []
    for name in sorted(set(want) | set(got)):
        if name not in got:
            problems.append(f"missing from the ZIP: {name}")
        elif name not in want:
            problems.append(f"not in the archive: {name}")
        elif got[name] != want[name]:
            problems.append(f"differs: {name} ({got[name][0]} in the ZIP, {want[name][0]} in the archive)")
    for p in problems:
        print(f"check_zip: {archive}: {p}", file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
