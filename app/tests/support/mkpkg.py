#!/usr/bin/env python3
"""Builds update packages for the tests: a gzip-compressed tar of a folder's contents, optionally
with one hostile entry added ("dotdot", "absolute", "symlink", "device", "hardlink")."""
import io
import sys
import tarfile

out, folder = sys.argv[1], sys.argv[2]
extra = sys.argv[3] if len(sys.argv) > 3 else None
with tarfile.open(out, "w:gz", format=tarfile.GNU_FORMAT) as tar:
    tar.add(folder, arcname=".")
    if extra:
        info = tarfile.TarInfo({"dotdot": "../escaped", "absolute": "/tmp/zarvo-escaped"}.get(extra, "bin/odd"))
        data = b""
        if extra in ("dotdot", "absolute"):
            data = b"escaped\n"
            info.size = len(data)
        elif extra == "symlink":
            info.type, info.linkname = tarfile.SYMTYPE, "/etc/passwd"
        elif extra == "device":
            info.type, info.devmajor, info.devminor = tarfile.CHRTYPE, 1, 3
        elif extra == "hardlink":
            info.type, info.linkname = tarfile.LNKTYPE, "VERSION"
        tar.addfile(info, io.BytesIO(data))
