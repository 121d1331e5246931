"""Rewrites the archives CPack made, so that they are the same bytes for any user, umask and file system.

    python3 cpack-archives.py ARCHIVE...

CPack adds files to a tarball or a zip in the order the file system lists
its staging directory, which differs between file systems (and under
disorderfs), and records the user who made it as the owner. Each archive
is written again with its members sorted by path and owned by root (uid
and gid 0, as a .deb's are), every other field kept as it was: names,
modes, times, and the zip's extra fields. A .deb's members CPack sorts
and gives to root itself, but the outer ar archive takes each member's
mode from the file CPack wrote, under the caller's umask: each is made
0644, as dpkg-deb makes them. cpack runs this after it has made its
packages (cpack-archives.cmake).
"""

import argparse
import gzip
import io
import struct
import sys
import tarfile
import zipfile

UNIX_OWNER = 0x7875  # Info-ZIP's extra field for the Unix uid and gid


def rewrite_tar(path):
    with open(path, "rb") as f:
        compressed = f.read()
    mtime = struct.unpack_from("<I", compressed, 4)[0]  # the gzip header's time stamp
    members = []
    with tarfile.open(fileobj=io.BytesIO(compressed), mode="r:gz") as archive:
        for member in archive.getmembers():
            data = archive.extractfile(member).read() if member.isfile() else None
            members.append((member, data))
    members.sort(key=lambda pair: pair[0].name)
    out = io.BytesIO()
    with tarfile.open(fileobj=out, mode="w", format=tarfile.PAX_FORMAT) as archive:
        for member, data in members:
            member.uid = member.gid = 0
            member.uname = member.gname = "root"
            archive.addfile(member, io.BytesIO(data) if data is not None else None)
    with open(path, "wb") as f:
        with gzip.GzipFile(filename="", mode="wb", fileobj=f, compresslevel=9, mtime=mtime) as z:
            z.write(out.getvalue())


def root_owned(extra):
    """The zip extra fields with any Unix uid and gid set to 0."""
    fields = bytearray(extra)
    at = 0
    while at + 4 <= len(fields):
        tag, size = struct.unpack_from("<HH", fields, at)
        if tag == UNIX_OWNER and size >= 3:
            body = at + 4
            uid_size = fields[body + 1]
            fields[body + 2:body + 2 + uid_size] = bytes(uid_size)
            gid_at = body + 2 + uid_size
            gid_size = fields[gid_at]
            fields[gid_at + 1:gid_at + 1 + gid_size] = bytes(gid_size)
        at += 4 + size
    return bytes(fields)


def rewrite_zip(path):
    with zipfile.ZipFile(path) as archive:
        members = [(info, archive.read(info)) for info in archive.infolist()]
    members.sort(key=lambda pair: pair[0].filename)
    with zipfile.ZipFile(path, "w") as archive:
        for old, data in members:
            info = zipfile.ZipInfo(old.filename, old.date_time)
            info.compress_type = old.compress_type
            info.create_system = old.create_system
            info.external_attr = old.external_attr
            info.extra = root_owned(old.extra)
            archive.writestr(info, data, compresslevel=9)


def rewrite_deb(path):
    """The ar archive's member modes made 0644, in place: each member's
    header is 60 bytes, its mode the 8 bytes at 40, in octal."""
    with open(path, "r+b") as f:
        data = bytearray(f.read())
        if data[:8] != b"!<arch>\n":
            sys.exit(f"cpack-archives.py: {path} is not an ar archive")
        at = 8
        while at + 60 <= len(data):
            data[at + 40:at + 48] = b"100644  "
            size = int(data[at + 48:at + 58].decode().strip())
            at += 60 + size + size % 2
        f.seek(0)
        f.write(data)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("archives", nargs="+", metavar="ARCHIVE")
    for path in parser.parse_args().archives:
        if path.endswith(".tar.gz"):
            rewrite_tar(path)
        elif path.endswith(".zip"):
            rewrite_zip(path)
        elif path.endswith(".deb"):
            rewrite_deb(path)
        else:
            sys.exit(f"cpack-archives.py: {path} is neither a .tar.gz, a .zip nor a .deb")


if __name__ == "__main__":
    main()
