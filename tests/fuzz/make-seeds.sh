#!/usr/bin/env bash
# Writes the seed corpora of the stub's fuzz targets (corpus/extract and
# corpus/config) from small archives that real zip tools make of a tiny
# tree, plus hand-made damaged cases.  Run once; the seeds are committed.
# Needs zip, 7z, bsdtar and python3; the config seeds need a built stub
# and tvsfx (bash scripts/build.sh).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/tree/docs/empty" "$here/corpus/extract" "$here/corpus/config"
printf 'Read me first.\r\n' >"$work/tree/readme.txt"
python3 -c 'import sys; sys.stdout.write("".join(str(i*7919%1000)+"," for i in range(300)))' >"$work/tree/docs/numbers.txt"
printf 'x' >"$work/tree/docs/one.bin"
touch -d '2021-06-15 10:20:30' "$work/tree" "$work/tree"/* "$work/tree/docs"/*

(cd "$work/tree" && zip -qrX -P secret "$work/encrypted-infozip.zip" . &&
  7z a -tzip -psecret -mem=ZipCrypto -bd -bso0 "$work/encrypted-7zip.zip" . &&
  zip -qrX "$work/infozip.zip" . && zip -qrX0 "$work/infozip-store.zip" . &&
  7z a -tzip -bd -bso0 "$work/7zip.zip" . && bsdtar -a -cf "$work/bsdtar.zip" .)
python3 - "$work" <<'EOF'
import struct, sys, zipfile, zlib
work = sys.argv[1]
with zipfile.ZipFile(work + '/python.zip', 'w', zipfile.ZIP_DEFLATED) as z:
    z.writestr('a/', '')
    z.writestr('a/b.txt', 'hello ' * 40)
    z.writestr(zipfile.ZipInfo('stored.txt'), 'plain')

def member(name, data, method=0, flags=0, crc=None, csize=None, usize=None):
    body = zlib.compressobj(9, zlib.DEFLATED, -15).compress(data) if method == 8 else data
    if method == 8:
        c = zlib.compressobj(9, zlib.DEFLATED, -15)
        body = c.compress(data) + c.flush()
    crc = zlib.crc32(data) if crc is None else crc
    csize = len(body) if csize is None else csize
    usize = len(data) if usize is None else usize
    local = struct.pack('<IHHHHHIIIHH', 0x04034b50, 20, flags, method, 0x5000, 0x52cf, crc, csize, usize, len(name), 0)
    central = struct.pack('<IHHHHHHIIIHHHHHII', 0x02014b50, 20, 20, flags, method, 0x5000, 0x52cf, crc, csize,
                          usize, len(name), 0, 0, 0, 0, 0, 0)
    return local + name + body, central + name

def archive(members, count=None):
    out, cd = b'', b''
    for m in members:
        out += m[0]
        cd += m[1]
    n = len(members) if count is None else count
    return out + cd + struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, n, n, len(cd), len(out), 0)

cases = {
    'nul-folder': archive([member(b'ok.txt', b'fine'), member(b'rel/inner\0/', b'')]),
    'backward-skip': archive([member(b'ok.txt', b'fine'), member(b'd/', b'', csize=0xFFFFFFFF, usize=0)]),
    'bad-stream': archive([member(b'd.txt', b'data ' * 100, 8, crc=0)])[:60] + b'\xff' * 8,
    'long-output': archive([member(b'd.txt', b'z' * 5000, 8, usize=5)]),
    'count': archive([member(b'one.txt', b'1'), member(b'two.txt', b'2')], count=3),
    'devices': archive([member(b'COM\xfd', b'x'), member(b'a*b', b'y'), member(b'CONIN$', b'z')]),
    'descriptor': archive([member(b'd.txt', b'described', 0, flags=8)]) ,
    'encrypted': archive([member(b'e.txt', b'\0' * 20, 0, flags=1)]),
    'spanned': b'PK\x07\x08' + archive([member(b's.txt', b'span' * 10, 8)]),
    'marker': b'PK00' + archive([member(b'm.txt', b'marked')]),
}
for name, data in cases.items():
    open(f'{work}/{name}.zip', 'wb').write(data)
EOF

# Extraction seeds: flags and answers in front of each archive.
n=0
for zip in "$work"/*.zip; do
  base="$(basename "$zip" .zip)"
  # The last answer byte's top bit stores the password "secret".
  for prefix in '\x04\x00\x01\x82' '\x1d\x02\x00\x01' '\x0b\x02\x02\x02'; do
    n=$((n + 1))
    { printf "$prefix"; cat "$zip"; } >"$here/corpus/extract/$base-$n"
  done
done

# Start-up seeds: small packages as the stub reads them, the 56-byte stub
# header first, then the configuration block, then an archive; the tail
# and the volume label come in front (see fuzz_config.cpp).
python3 - "$work" "$here/corpus/config" <<'EOF2'
import struct, sys, zlib
work, out = sys.argv[1], sys.argv[2]
SIG = bytes([0x4B, 0x44, 0x52, 0x01, 0x73, 0x66, 0x78, 0x02])
archive = open(work + '/python.zip', 'rb').read()

def deflate(data):
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    return c.compress(data) + c.flush()

def package(strings, flags, complete=1, spanned_label=b'', tail=b'', seal=1, cut=None):
    block = deflate(b''.join(s + b'\0' for s in strings))
    archive_offset = 56 + len(block)
    end = archive_offset + archive.rfind(b'PK\x05\x06')
    header = SIG + struct.pack('<IIIIII10sHI8s', 0, archive_offset, 56, end, 1000, flags, b'', complete, 0, b'')
    body = header + block + archive
    if cut is not None:
        body = body[:cut]
    return bytes([seal, len(tail), len(spanned_label)]) + tail + spanned_label + body

plain = [b'Information.', b'setup.exe', b'', b'', b'Installs the example.', b'Example', b'', b'The -info text.']
cases = {
    'plain': package(plain, 0, tail=b' /auto'),
    'caption': package(plain, 0x10, tail=b' -info'),
    'startup': package(plain[:6] + [b'Install now?'] + plain[7:], 0x10 | 0x80000, tail=b'"x y" /WAIT'),
    'long-texts': package([b'i' * 600, b'c' * 100, b'', b'', b'd' * 300, b'p' * 80, b's' * 600, b'f' * 600], 0x10),
    'unsealed': package(plain, 0, seal=0),
    'incomplete': package(plain, 0, complete=0),
    'spanned': package(plain, 0x1000, spanned_label=b'PKBACK# 001', tail=b' /noauto'),
    'spanned-wrong-disk': package(plain, 0x1000 | 0x8000, spanned_label=b'PKBACK# 003'),
    'after-headers': package(plain, 0x800),
    'cut': package(plain, 0, cut=70),
}
for name, data in cases.items():
    open(f'{out}/{name}', 'wb').write(data)
EOF2
echo "seeds written: $n extraction seeds"
