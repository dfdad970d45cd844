#!/usr/bin/env python3
"""Writes the seed corpus of fuzz_tvsfx into tests/fuzz/corpus/tvsfx.

    python3 tests/fuzz/make-tvsfx-seeds.py [TVSFX]

TVSFX is the builder (build/host/tools/tvsfx/tvsfx by default).  The seeds
are small: archives that the real zip tools write of a tiny tree (Info-ZIP
zip, 7-Zip, bsdtar, Python's zipfile), packages that tvsfx builds of them
with a 512-byte stand-in stub, and damaged variants of both.  The tools
put times into their archives, so a new run gives other bytes; the seeds
are committed as made once.
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zipfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
OUT = os.path.join(ROOT, "tests", "fuzz", "corpus", "tvsfx")
TVSFX = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build", "host", "tools", "tvsfx", "tvsfx")
SIGNATURE = bytes([0x4B, 0x44, 0x52, 0x01, 0x73, 0x66, 0x78, 0x02])


def fake_stub():
    """The stand-in stub that fuzz_tvsfx builds with, byte for byte."""
    b = bytearray((i * 7) & 0xFF for i in range(512))
    b[0:2] = b"MZ"
    b[60:64] = struct.pack("<I", 64)
    b[64:68] = b"PE\0\0"
    b[300:308] = SIGNATURE
    b[308:356] = bytes(48)
    return bytes(b)


def run(command, cwd):
    subprocess.run(command, cwd=cwd, shell=True, check=True, stdout=subprocess.DEVNULL)


def put(name, data):
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(data)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def end_record(z):
    return z.rindex(b"PK\x05\x06")


def main():
    os.makedirs(OUT, exist_ok=True)
    for old in os.listdir(OUT):
        os.remove(os.path.join(OUT, old))
    work = tempfile.mkdtemp(prefix="tvsfx-seeds-")
    try:
        tree = os.path.join(work, "tree")
        os.makedirs(os.path.join(tree, "dir", "sub"))
        os.makedirs(os.path.join(tree, "emptydir"))
        with open(os.path.join(tree, "readme.txt"), "w") as f:
            f.write("Read me first.\n")
        with open(os.path.join(tree, "dir", "a.txt"), "w") as f:
            f.write("".join("line %d\n" % i for i in range(40)))
        with open(os.path.join(tree, "dir", "sub", "b.bin"), "wb") as f:
            f.write(bytes((i * 37 + 11) & 0xFF for i in range(300)))
        open(os.path.join(tree, "empty.txt"), "w").close()

        def tool(name, command):
            path = os.path.join(work, name)
            run(command.replace("{out}", "'" + path + "'"), tree)
            data = read(path)
            put(name, data)
            return path

        archives = {
            "infozip-deflate.zip": "zip -q -r -X {out} .",
            "infozip-store.zip": "zip -q -0 -r -X {out} .",
            "infozip-pipe.zip": "zip -q -r -X -fz- - . | cat > {out}",
            "infozip-comment.zip": "echo 'a comment' | zip -q -r -X -z {out} readme.txt dir",
            "infozip-encrypted.zip": "zip -q -X -P secret {out} readme.txt dir/a.txt",
            "infozip-zip64-pipe.zip": "printf 'hello\\n' | zip -q - - > {out}",
            "7zip.zip": "7z a -tzip -bd {out} . > /dev/null",
            "bsdtar.zip": "bsdtar --format zip -cf {out} .",
            "python-stream.zip": "python3 -c \"import zipfile, sys; "
            "z = zipfile.ZipFile(sys.stdout.buffer, 'w', zipfile.ZIP_DEFLATED); "
            "[z.write(p) for p in ('readme.txt', 'dir/a.txt', 'dir/sub/b.bin')]; z.close()\" | cat > {out}",
        }
        paths = {name: tool(name, command) for name, command in archives.items()}

        python_zip = os.path.join(work, "python.zip")
        with zipfile.ZipFile(python_zip, "w", zipfile.ZIP_DEFLATED) as z:
            for folder, _, files in sorted(os.walk(tree)):
                rel = os.path.relpath(folder, tree)
                if rel != ".":
                    z.write(folder, rel)
                for name in sorted(files):
                    z.write(os.path.join(folder, name), os.path.normpath(os.path.join(rel, name)))
        put("python.zip", read(python_zip))
        with zipfile.ZipFile(os.path.join(work, "empty.zip"), "w") as z:
            pass
        put("empty.zip", read(os.path.join(work, "empty.zip")))
        shutil.copy(os.path.join(ROOT, "tests", "fixtures", "zip", "oem-names.zip"), OUT)

        # Packages.
        stub = os.path.join(work, "stub.exe")
        with open(stub, "wb") as f:
            f.write(fake_stub())
        put("stub-only.exe", fake_stub())

        def package(name, archive, *args):
            out = os.path.join(work, name)
            subprocess.run([TVSFX, "build", "--stub", stub, "--archive", archive, "-o", out, *args],
                           check=True, stdout=subprocess.DEVNULL)
            data = read(out)
            put(name, data)
            return data

        plain = package("pkg-plain.exe", python_zip, "--command", "setup.exe")
        package("pkg-after-headers.exe", paths["infozip-deflate.zip"], "--check-after-headers", "--caption",
                "Cap", "--startup", "Go on?", "--wait-program", "setup", "--wait-for-program")
        package("pkg-descriptors.exe", paths["infozip-pipe.zip"], "--no-crc", "--auto")
        package("pkg-encrypted.exe", paths["infozip-encrypted.zip"], "--archive-is-encrypted", "--no-config")

        # Spanned sets: the executable on disk 1 (with and without the first
        # volume in it) and a volume that begins with the spanning signature.
        for label, extra in (("volume-exe", ["--volume-exe"]), ("zip-volumes", [])):
            setdir = os.path.join(work, "set-" + label)
            subprocess.run([TVSFX, "build", "--stub", stub, "--archive", python_zip, "-o", "SETUP.EXE",
                            "--span", "700,600", "--span-dir", setdir, *extra], check=True, stdout=subprocess.DEVNULL)
            put("span-%s-disk1.exe" % label, read(os.path.join(setdir, "disk1", "SETUP.EXE")))
            if label == "zip-volumes":
                put("span-volume1.zip", read(os.path.join(setdir, "disk1", "SETUP.ZIP")))

        # Damaged variants.
        z = read(python_zip)
        end = end_record(z)
        put("bad-truncated-package.exe", plain[:-30])
        put("bad-cd-offset.zip", z[:end + 16] + struct.pack("<I", struct.unpack_from("<I", z, end + 16)[0] + 1) +
            z[end + 20:])
        put("bad-entry-count.zip", z[:end + 8] + struct.pack("<HH", 3, 3) + z[end + 12:])
        put("bad-nul-name.zip", z.replace(b"dir/a.txt", b"dir/a\0txt"))
        put("bad-device-name.zip", z.replace(b"readme.txt", b"aux.readme"))
        put("bad-local-signature.zip", b"XK" + z[2:])
        put("bad-zip64-locator.zip", z[:end] + b"PK\x06\x07" + bytes(16) + z[end:])
        p = bytearray(plain)
        header = p.index(SIGNATURE)
        p[header + 20:header + 24] = struct.pack("<I", 7)  # EndRecordOffset
        p[header + 24:header + 28] = struct.pack("<I", 1)  # TotalUnpacked
        put("bad-header-fields.exe", bytes(p))
        put("bad-header-cut-off.exe", fake_stub()[:320])
        put("noise.bin", bytes((i * 73 + 5) & 0xFF for i in range(200)))
    finally:
        shutil.rmtree(work)
    total = sum(os.path.getsize(os.path.join(OUT, n)) for n in os.listdir(OUT))
    print("%d seeds, %d bytes in %s" % (len(os.listdir(OUT)), total, OUT))


if __name__ == "__main__":
    main()
