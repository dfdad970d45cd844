#!/usr/bin/env python3
"""Writes a ZIP archive with Python's zipfile for the scenario tests.

    pyzip.py OUT.zip SPEC.json

SPEC is a list of members [name, text, method] or [name, text, method,
encoding]; method 0 stores, 8 deflates.  Names are written as given (no
clean-up of ".." or "\\"), every time 2021-06-15 10:20:30, in the OEM code
page (encoding "cp437", the default), or with flag bit 11 as UTF-8
("utf8") or as the bytes of the name's characters 0 to 255 ("bytes", for
names that are no valid UTF-8).
"""
import json
import sys
import zipfile


class RawName(zipfile.ZipInfo):
    encoding = 'cp437'

    def _encodeFilenameFlags(self):
        if self.encoding == 'utf8':
            return self.filename.encode('utf-8'), self.flag_bits | 0x800
        if self.encoding == 'bytes':
            return self.filename.encode('latin-1'), self.flag_bits | 0x800
        return self.filename.encode('cp437'), self.flag_bits & ~0x800


def main():
    out, spec = sys.argv[1], json.load(open(sys.argv[2], encoding='utf-8'))
    with zipfile.ZipFile(out, 'w') as z:
        for member in spec:
            name, text, method = member[:3]
            info = RawName('x', date_time=(2021, 6, 15, 10, 20, 30))
            if len(member) > 3:
                info.encoding = member[3]
            info.filename = name  # bypass ZipInfo's separator handling
            info.compress_type = method
            z.writestr(info, text.encode('latin-1'))


main()
