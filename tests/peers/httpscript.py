#!/usr/bin/env python3
"""Scripted HTTP/1.1 server for client tests: replies that nginx does not give
(late chunk CR LF, gzip with name and comment, zlib and raw deflate, redirect
chains and loops, 304, captured bodies).  Every request head is appended to
<dir>/requests.log, every request body to <dir>/body-<n>.bin."""
import argparse
import gzip
import os
import socket
import struct
import threading
import time
import zlib
from urllib.parse import urlsplit, parse_qs

ap = argparse.ArgumentParser()
ap.add_argument("--port", type=int, required=True)
ap.add_argument("--dir", required=True)
args = ap.parse_args()

lock = threading.Lock()
counter = [0]
hits = {}
TEXT = b"The quick brown fox jumps over the lazy dog.\n" * 40


def log_request(head, body):
    with lock:
        counter[0] += 1
        n = counter[0]
        with open(os.path.join(args.dir, "requests.log"), "ab") as f:
            f.write(head + b"\r\n\r\n")
        with open(os.path.join(args.dir, "body-%d.bin" % n), "wb") as f:
            f.write(body)
        with open(os.path.join(args.dir, "last-body.bin"), "wb") as f:
            f.write(body)


def gzip_named(data):
    # RFC 1952 with FNAME and FCOMMENT, written by hand
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    raw = c.compress(data) + c.flush()
    head = b"\x1f\x8b\x08\x18" + struct.pack("<I", 0) + b"\x00\x03"
    head += b"fox.txt\x00" + b"a comment\x00"
    return head + raw + struct.pack("<II", zlib.crc32(data) & 0xFFFFFFFF, len(data) & 0xFFFFFFFF)


def bomb(size):
    c = zlib.compressobj(9, zlib.DEFLATED, 31)
    chunk = b"\x00" * (1 << 20)
    out = [c.compress(chunk) for _ in range(size >> 20)]
    out.append(c.flush())
    return b"".join(out)


class Reply:
    def __init__(self, status=200, reason="OK", headers=None, body=b"", keep=True, ka=True):
        self.status, self.reason, self.headers, self.body = status, reason, headers or [], body
        self.keep, self.ka = keep, ka


def send(conn, r, head_only=False, extra=None):
    lines = ["HTTP/1.1 %d %s" % (r.status, r.reason)]
    names = [h[0].lower() for h in r.headers]
    if "content-length" not in names and "transfer-encoding" not in names:
        lines.append("Content-Length: %d" % len(r.body))
    if r.keep:
        lines.append("Connection: Keep-Alive")
        if "keep-alive" not in names and r.ka:
            lines.append("Keep-Alive: timeout=5, max=100")
    else:
        lines.append("Connection: close")
    lines += ["%s: %s" % h for h in r.headers]
    data = ("\r\n".join(lines) + "\r\n\r\n").encode("latin-1")
    conn.sendall(data if head_only else data + r.body)


def handle(conn, method, target, headers, body):
    u = urlsplit(target)
    path, q = u.path, parse_qs(u.query)
    with lock:
        hits[path] = hits.get(path, 0) + 1
    if path == "/hello":
        return Reply(body=b"hello world\n")
    if path == "/hits":
        p = q.get("path", ["/"])[0]
        return Reply(body=str(hits.get(p, 0)).encode())
    if path == "/chunked-late":
        # chunk data first, its CR LF only after a pause, and a size line in
        # two pieces
        send_head(conn, ["Transfer-Encoding: chunked", "Connection: Keep-Alive", "Keep-Alive: timeout=5"])
        conn.sendall(b"6\r\nhello ")
        time.sleep(0.05)
        conn.sendall(b"\r\n")
        time.sleep(0.02)
        conn.sendall(b"5;ext=1")
        time.sleep(0.02)
        conn.sendall(b"\r\nworld\r\n")
        conn.sendall(b"0\r\n\r\n")
        return None
    if path == "/chunked-big":
        send_head(conn, ["Transfer-Encoding: chunked", "Connection: Keep-Alive", "Keep-Alive: timeout=5"])
        for i in range(0, len(TEXT), 700):
            part = TEXT[i:i + 700]
            conn.sendall(b"%x\r\n" % len(part) + part + b"\r\n")
        conn.sendall(b"0\r\nX-Trailer: 1\r\n\r\n")
        return None
    if path == "/chunked-cut":
        send_head(conn, ["Transfer-Encoding: chunked", "Connection: close"])
        conn.sendall(b"5\r\nhello\r\n")
        return "close"
    if path == "/no-length-open":
        # no length, no chunks, and the connection stays open
        conn.sendall(b"HTTP/1.1 200 OK\r\nConnection: Keep-Alive\r\n\r\nopen-ended")
        time.sleep(2)
        return "close"
    if path == "/chunked-huge-size":
        send_head(conn, ["Transfer-Encoding: chunked", "Connection: close"])
        conn.sendall(b"1234567890abcdef\r\nxx")
        return "close"
    if path == "/gzip":
        return Reply(headers=[("Content-Encoding", "gzip")], body=gzip_named(TEXT))
    if path == "/deflate":
        return Reply(headers=[("Content-Encoding", "deflate")], body=zlib.compress(TEXT))
    if path == "/deflate-raw":
        c = zlib.compressobj(9, zlib.DEFLATED, -15)
        return Reply(headers=[("Content-Encoding", "deflate")], body=c.compress(TEXT) + c.flush())
    if path == "/gzip-corrupt":
        g = bytearray(gzip_named(TEXT))
        for i in range(30, 60):
            g[i] ^= 0x55
        return Reply(headers=[("Content-Encoding", "gzip")], body=bytes(g))
    if path == "/bomb":
        return Reply(headers=[("Content-Encoding", "gzip")], body=BOMB)
    if path == "/redir":
        n = int(q.get("n", ["0"])[0])
        if n <= 0:
            return Reply(body=b"arrived\n")
        return Reply(302, "Found", [("Location", "/redir?n=%d" % (n - 1))], b"moving on")
    if path == "/loop":
        return Reply(302, "Found", [("Location", "http://127.0.0.1:%d/loop" % args.port)])
    if path == "/relative":
        return Reply(301, "Moved Permanently", [("Location", "/hello")], b"x" * 100)
    if path == "/inject":
        return Reply(302, "Found", [("Location", "/hello\x01X-Evil: 1")])
    if path == "/not-modified":
        return Reply(304, "Not Modified", [("Content-Length", "0")])
    if path == "/dated":
        ims = headers.get("if-modified-since")
        if ims:
            return Reply(304, "Not Modified", [("Content-Length", "0")])
        return Reply(headers=[("Last-Modified", "Sun, 06 Nov 1994 08:49:37 GMT")], body=TEXT)
    if path == "/cookie":
        return Reply(headers=[("Set-Cookie", v) for v in q.get("c", [])], body=b"ok")
    if path == "/echo":
        return Reply(body=("|".join("%s=%s" % kv for kv in sorted(headers.items()))).encode("latin-1"))
    if path == "/capture":
        return Reply(body=b"captured %d" % len(body))
    if path == "/no-keepalive":
        # kept open, but without the Keep-Alive header that says for how long
        return Reply(body=b"plain", ka=False)
    if path == "/no-length":
        conn.sendall(b"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + TEXT)
        return "close"
    if path == "/long-header":
        conn.sendall(b"HTTP/1.1 200 OK\r\nX-Long: " + b"a" * 200000 + b"\r\n\r\n")
        return "close"
    if path == "/many-headers":
        conn.sendall(b"HTTP/1.1 200 OK\r\n" + b"X-H: 1\r\n" * 5000 + b"\r\n")
        return "close"
    if path == "/truncated":
        conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 1000\r\nConnection: close\r\n\r\n" + b"y" * 10)
        return "close"
    if path == "/bad-status":
        conn.sendall(b"HTTP/1.1 OK\r\nContent-Length: 0\r\n\r\n")
        return "close"
    if path == "/redirect-nowhere":
        return Reply(302, "Found", body=b"")
    if path == "/close-at-once":
        return "close"
    if path == "/silent":
        time.sleep(3)
        return "close"
    return Reply(404, "Not Found", body=b"no such page")


def send_head(conn, lines):
    conn.sendall(("HTTP/1.1 200 OK\r\n" + "\r\n".join(lines) + "\r\n\r\n").encode())


def serve(conn):
    buf = b""
    try:
        while True:
            while b"\r\n\r\n" not in buf:
                d = conn.recv(65536)
                if not d:
                    return
                buf += d
            head, buf = buf.split(b"\r\n\r\n", 1)
            lines = head.decode("latin-1").split("\r\n")
            method, target, _ = lines[0].split(" ", 2)
            headers = {}
            for l in lines[1:]:
                k, _, v = l.partition(":")
                headers[k.strip().lower()] = v.strip()
            n = int(headers.get("content-length", "0") or 0)
            while len(buf) < n:
                d = conn.recv(65536)
                if not d:
                    break
                buf += d
            body, buf = buf[:n], buf[n:]
            log_request(head, body)
            if method == "CONNECT":
                # as a proxy: forbidden-*, garbage-* and silent-* targets get
                # what their names say, any other a login it does not get
                if target.startswith("forbidden"):
                    conn.sendall(b"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n")
                elif target.startswith("garbage"):
                    conn.sendall(b"SPAM and eggs\r\n\r\n")
                elif target.startswith("silent"):
                    time.sleep(3)
                    return
                else:
                    conn.sendall(b"HTTP/1.1 407 Proxy Authentication Required\r\n"
                                 b"Proxy-Authenticate: Basic realm=\"test\"\r\nContent-Length: 0\r\n\r\n")
                continue
            r = handle(conn, method, target, headers, body)
            if r == "close":
                return
            if r is None:
                continue
            send(conn, r, head_only=(method == "HEAD"))
            if not r.keep or headers.get("connection", "").lower() == "close":
                return
    except (ConnectionError, OSError):
        pass
    finally:
        conn.close()


BOMB = bomb(16 << 20)
s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", args.port))
s.listen(64)
while True:
    c, _ = s.accept()
    threading.Thread(target=serve, args=(c,), daemon=True).start()
