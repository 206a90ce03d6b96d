#!/usr/bin/python3
"""Reads a Message.db without the client's code: olefile for the compound
file, cryptography for AES-128-ECB.  Prints per stream, sorted by name, a
line "stream NAME top=T,T count=N index=L root=L session=T,T partner=P
display=D" and a line "msg out=0|1 enc=0|1 kids=T,T face=F sender=S text=X"
per message."""
import struct
import sys

import olefile
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes


def records(data, start, end):
    out = []
    pos = start
    while pos + 12 <= end:
        typ, res, val, length = struct.unpack_from('<HHII', data, pos)
        if pos + 12 + length > end:
            break
        out.append((typ, res, val, pos + 12, length))
        pos += 12 + length
    return out


def decrypt(blob, key):
    k = (key.encode('latin-1') + b'\0' * 16)[:16]
    body = blob[4:]
    if len(body) % 16:
        return None
    d = Cipher(algorithms.AES(k), modes.ECB()).decryptor()
    plain = d.update(body) + d.finalize()
    text = plain[: len(plain) // 2 * 2].decode('utf-16-le')
    return text.rstrip(''.join(chr(c) for c in range(33)))


def text_of(data, typ, off, length, encrypted, key):
    raw = data[off:off + length]
    if encrypted:
        return decrypt(raw[:-1], key) if typ == 3 else None
    if typ == 4:
        return raw[:-2].decode('utf-16-le')
    return raw[:-1].decode('gbk')


def main():
    path, key = sys.argv[1], sys.argv[2]
    ole = olefile.OleFileIO(path, raise_defects=olefile.DEFECT_INCORRECT)
    result = {}
    for entry in ole.listdir(streams=True, storages=False):
        data = ole.openstream(entry).read()
        top = records(data, 0, len(data))
        s = {'top': [r[0] for r in top], 'size': len(data), 'messages': []}
        for typ, res, val, off, length in top:
            if typ == 1:
                s['root_length'] = length
                for t2, _, _, o2, l2 in records(data, off, off + length):
                    if t2 != 2:
                        continue
                    s['session_length'] = l2
                    kids = records(data, o2, o2 + l2)
                    s['session_types'] = [k[0] for k in kids]
                    strs = [k for k in kids if k[0] in (3, 4)]
                    if strs:
                        s['partner'] = data[strs[0][3]:strs[0][3] + strs[0][4] - 1].decode('gbk')
                    if len(strs) > 1:
                        s['display'] = data[strs[1][3]:strs[1][3] + strs[1][4] - 2].decode('utf-16-le')
            if typ == 6:
                s['count'] = val
                s['index_length'] = length
                for t7, _, v7, o7, l7 in records(data, off, off + length):
                    enc = bool(v7 & 1)
                    kids = records(data, o7, o7 + l7)
                    texts = [text_of(data, k[0], k[3], k[4], enc, key) for k in kids if k[0] in (3, 4)]
                    fmt = [k for k in kids if k[0] == 8]
                    face = ''
                    if fmt:
                        fb = data[fmt[0][3]:fmt[0][3] + fmt[0][4]]
                        face = fb[7:].decode('utf-16-le')
                    s['messages'].append({'type': t7, 'outgoing': bool(v7 & 2), 'encrypted': enc,
                                          'texts': texts, 'kids': [k[0] for k in kids], 'face': face})
        result['/'.join(entry)] = s
    j = lambda v: ','.join(str(x) for x in v)
    for name in sorted(result):
        s = result[name]
        print('stream %s top=%s count=%s index=%s root=%s session=%s partner=%s display=%s' % (
            name, j(s['top']), s.get('count'), s.get('index_length'), s.get('root_length'),
            j(s.get('session_types', [])), s.get('partner'), s.get('display')))
        for m in s['messages']:
            t = m['texts'] + [None, None]
            print('msg out=%d enc=%d kids=%s face=%s sender=%s text=%s' % (
                m['outgoing'], m['encrypted'], j(m['kids']), m['face'], t[0], t[1]))


if __name__ == '__main__':
    main()
