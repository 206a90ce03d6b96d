#!/usr/bin/env python3
"""Scripted web-API server for the request facade and worker pool tests.

Listens on --port and, with --extra N, on N more ports (all written to
DIR/ports.txt, the main port first).  Paths:
  /true       a reply whose root reads true and has a child
  /false      a root whose text reads false (with a child)
  /empty      an empty root element
  /bad        text that does not parse
  /stall?ms=N waits N ms, then answers as /true
  /echo       answers the request body as text/plain (POST) and keeps it
  /last       the body of the last POST to /echo
  /count      how many requests this port answered before
  /file       a small file with a Last-Modified date
  anything else: 404
"""
import argparse
import os
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

ap = argparse.ArgumentParser()
ap.add_argument("--port", type=int, required=True)
ap.add_argument("--dir", required=True)
ap.add_argument("--extra", type=int, default=0)
ap.add_argument("--keepalive", type=int, default=2)
args = ap.parse_args()

lock = threading.Lock()
counts = {}
last_post = {"body": b""}

REPLIES = {
    "/true": b"<Fotarin>1<album_id>5</album_id></Fotarin>",
    "/false": b"<Fotarin>false<reason>none</reason></Fotarin>",
    "/empty": b"<Fotarin/>",
    "/bad": b"<Fotarin><unclosed></Fotarin",
}


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *a):
        pass

    def reply(self, code, body, ctype="text/xml", extra=()):
        self.send_response(code)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Keep-Alive", "timeout=%d" % args.keepalive)
        for k, v in extra:
            self.send_header(k, v)
        self.end_headers()
        self.wfile.write(body)

    def handle_any(self):
        port = self.server.server_address[1]
        with lock:
            n = counts.get(port, 0)
            counts[port] = n + 1
        u = urllib.parse.urlsplit(self.path)
        q = urllib.parse.parse_qs(u.query)
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        if u.path in REPLIES:
            return self.reply(200, REPLIES[u.path])
        if u.path == "/stall":
            time.sleep(int(q.get("ms", ["1000"])[0]) / 1000.0)
            return self.reply(200, REPLIES["/true"])
        if u.path == "/echo":
            with lock:
                last_post["body"] = body
            return self.reply(200, body, "text/plain")
        if u.path == "/last":
            with lock:
                b = last_post["body"]
            return self.reply(200, b, "text/plain")
        if u.path == "/count":
            return self.reply(200, str(n).encode(), "text/plain")
        if u.path == "/file":
            return self.reply(200, b"file body\n", "application/octet-stream",
                              [("Last-Modified", "Sun, 06 Nov 1994 08:49:37 GMT")])
        return self.reply(404, b"<error/>")

    do_GET = handle_any
    do_POST = handle_any


class Server(ThreadingHTTPServer):
    daemon_threads = True
    request_queue_size = 64


extra = []
for _ in range(args.extra):
    s = Server(("127.0.0.1", 0), Handler)
    extra.append(s)
    threading.Thread(target=s.serve_forever, daemon=True).start()
main = Server(("127.0.0.1", args.port), Handler)
with open(os.path.join(args.dir, "ports.txt.tmp"), "w") as f:
    f.write("\n".join(str(p) for p in [args.port] + [s.server_address[1] for s in extra]) + "\n")
os.rename(os.path.join(args.dir, "ports.txt.tmp"), os.path.join(args.dir, "ports.txt"))
main.serve_forever()
