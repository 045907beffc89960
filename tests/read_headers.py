#!/usr/bin/env python3
"""Reads a self-extracting file's headers as docs/FORMAT.md describes them,
independently of the project's code: checks every CRC on the way and prints
one line per entry: type, name, and its Unix facts when it has them
(mode in octal, UTC seconds, nanoseconds, link target). Exit code 1 on any
damage."""
import struct
import sys
import zlib


def main(path):
    data = open(path, 'rb').read()
    at = next(p for p in range(14000, 25000)
              if data[p:p + 2] == b'\x60\xea' and checks_out(data, p))
    first = True
    while True:
        length = struct.unpack_from('<H', data, at + 2)[0]
        if length == 0:
            return 0
        header = data[at + 4:at + 4 + length]
        if struct.unpack_from('<I', data, at + 4 + length)[0] != zlib.crc32(header):
            sys.exit('header CRC at %d' % at)
        at += 8 + length
        facts = {}
        while True:
            n = struct.unpack_from('<H', data, at)[0]
            at += 2
            if n == 0:
                break
            extension = data[at:at + n]
            if struct.unpack_from('<I', data, at + n)[0] != zlib.crc32(extension):
                sys.exit('extended header CRC at %d' % at)
            if extension[:1] == b'Z':
                facts[extension[1:2]] = extension[2:]
            at += n + 4
        name = header[header[0]:].split(b'\0')[0].decode()
        if first:
            if b'R' in facts:
                print('command', facts[b'R'][0], facts[b'R'][1:].decode())
        else:
            size = struct.unpack_from('<I', header, 12)[0]
            line = ['%d' % header[6], name]
            if b'U' in facts:
                mode, seconds, nanoseconds = struct.unpack('<IqI', facts[b'U'])
                line += ['%o' % mode, str(seconds), str(nanoseconds)]
            if b'L' in facts:
                line.append(facts[b'L'].decode())
                if header[5] == 0 and data[at:at + size] != facts[b'L']:
                    sys.exit('a link whose data is not its target: ' + name)
            print(' '.join(line))
            at += size
        first = False


def checks_out(data, p):
    length = struct.unpack_from('<H', data, p + 2)[0]
    return 0 < length <= 2600 and struct.unpack_from(
        '<I', data, p + 4 + length)[0] == zlib.crc32(data[p + 4:p + 4 + length])


if __name__ == '__main__':
    sys.exit(main(sys.argv[1]))
