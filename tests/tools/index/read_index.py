#!/usr/bin/env python3
"""An independent reader of index.v3.bin: checks the header, the sections,
the fences, and every gram posting list against the trigrams it computes
from the project's files. Prints one line per fault and exits 1 on any."""
import struct
import sys
import os

def varints(data):
    out, v, shift = [], 0, 0
    for b in data:
        v |= (b & 0x7F) << shift
        shift += 7
        if not b & 0x80:
            out.append(v)
            v, shift = 0, 0
    return out

def main(index_path, root):
    data = open(index_path, 'rb').read()
    faults = []
    magic, version, files, grams, symbols, built, text = struct.unpack_from('<8sIIIIQQ', data, 0)
    if magic != b'vexmoori' or version != 3:
        print('bad magic or version'); return 1
    sections = [struct.unpack_from('<QQ', data, 40 + 16 * i) for i in range(11)]
    for i, (off, length) in enumerate(sections):
        if off + length > len(data):
            faults.append(f'section {i} runs past the end')
    order = [0, 1, 2, 3, 4, 5, 8, 9, 6, 7, 10]
    at = 256
    for i in order:
        if sections[i][0] != at:
            faults.append(f'section {i} starts at {sections[i][0]}, not {at}')
        at = sections[i][0] + sections[i][1]
    if at != len(data):
        faults.append('the file does not end after the last section')
    if sections[0][1] != 32 * files: faults.append('file table length')
    if sections[2][1] != 16 * grams: faults.append('gram table length')
    if sections[4][1] != 16 * symbols: faults.append('symbol table length')
    paths_text = data[sections[1][0]:sections[1][0] + sections[1][1]]
    table = []
    total = 0
    for i in range(files):
        poff, plen, status, lang, size, mtime, h = struct.unpack_from('<IHBBQQQ', data, sections[0][0] + 32 * i)
        path = paths_text[poff:poff + plen].decode('utf-8')
        table.append((path, status))
    # Expected postings from the files themselves.
    want = {}
    for number, (path, status) in enumerate(table):
        if status != 1:
            continue
        content = open(os.path.join(root, path), 'rb').read()
        total += len(content)
        fold = bytes(b + 32 if 65 <= b <= 90 else b for b in content)
        for key in {(fold[j] << 16) | (fold[j + 1] << 8) | fold[j + 2] for j in range(len(fold) - 2)}:
            want.setdefault(key, []).append(number)
    if total != text: faults.append(f'total text bytes {text}, files hold {total}')
    gbase, pbase, plen = sections[2][0], sections[3][0], sections[3][1]
    entries = [struct.unpack_from('<IIQ', data, gbase + 16 * k) for k in range(grams)]
    keys = [e[0] for e in entries]
    if keys != sorted(want): faults.append('the gram keys differ from the files\' trigrams')
    for k, (key, zero, off) in enumerate(entries):
        end = entries[k + 1][2] if k + 1 < grams else plen
        s, got = 0, []
        for v in varints(data[pbase + off:pbase + end]):
            s += v
            got.append(s - 1)
        if got != want.get(key):
            faults.append(f'gram {key:06x}: postings {got}, files {want.get(key)}')
            break
    fence = list(struct.unpack_from(f'<{sections[6][1] // 4}I', data, sections[6][0]))
    if fence != keys[::128]: faults.append('gram fence')
    tkeys = [struct.unpack_from('<I', data, sections[8][0] + 8 * k)[0] for k in range(sections[8][1] // 8)]
    if tkeys != sorted(tkeys): faults.append('term keys out of order')
    tfence = list(struct.unpack_from(f'<{sections[10][1] // 4}I', data, sections[10][0]))
    if tfence != tkeys[::128]: faults.append('term fence')
    for f in faults: print(f)
    print(f'files {files} grams {grams} symbols {symbols} terms {len(tkeys)}')
    return 1 if faults else 0

if __name__ == '__main__':
    sys.exit(main(sys.argv[1], sys.argv[2]))
