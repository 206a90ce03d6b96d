#!/usr/bin/env python3
"""An external component (XEP-0114) standing in for a transport such as the
MSN gateway: it connects to prosody's component port, does the handshake,
then runs a JSON script (a list of objects):

  {"expect": "text"}   wait until the received bytes contain the text
  {"send": "text"}     send the text ({host} becomes the component's name;
                       {lastid} and {lastfrom} the id and sender of the last
                       iq received up to the last expected text)
  {"sleep": ms}

Everything received is appended to <dir>/component.log.  Once the handshake
has succeeded it listens on --port (and accepts nothing), so a starter that
waits for the port knows the component is in place."""
import argparse
import hashlib
import json
import re
import socket
import sys
import threading
import time

ap = argparse.ArgumentParser()
ap.add_argument("--port", type=int, required=True)
ap.add_argument("--dir", required=True)
ap.add_argument("--server-port", type=int, required=True)
ap.add_argument("--host", required=True)
ap.add_argument("--secret", required=True)
ap.add_argument("--script", default="")
args = ap.parse_args()

log = open(args.dir + "/component.log", "ab", buffering=0)
buf = bytearray()
lock = threading.Condition()


def reader(sock):
    while True:
        try:
            data = sock.recv(65536)
        except OSError:
            data = b""
        with lock:
            if not data:
                buf.extend(b"\0EOF")
                lock.notify_all()
                return
            buf.extend(data)
            log.write(data)
            lock.notify_all()


def wait_for(text, timeout=20.0):
    end = time.time() + timeout
    with lock:
        while text.encode() not in buf:
            if b"\0EOF" in buf or time.time() > end:
                sys.exit("component: did not get %r" % text)
            lock.wait(0.1)
        i = buf.index(text.encode()) + len(text)
        return bytes(buf[:i])


sock = socket.create_connection(("127.0.0.1", args.server_port))
threading.Thread(target=reader, args=(sock,), daemon=True).start()
sock.sendall(("<stream:stream xmlns='jabber:component:accept' xmlns:stream='http://etherx.jabber.org/streams'"
              " to='%s'>" % args.host).encode())
end = time.time() + 20
with lock:
    while not re.search(rb"<stream:stream[^>]*>", buf):
        if b"\0EOF" in buf or time.time() > end:
            sys.exit("component: no stream header in %r" % bytes(buf))
        lock.wait(0.1)
    head = re.search(rb"<stream:stream[^>]*>", buf).group(0)
m = re.search(rb"id=['\"]([^'\"]+)['\"]", head)
if not m:
    sys.exit("component: no stream id in %r" % head)
digest = hashlib.sha1(m.group(1) + args.secret.encode()).hexdigest()
sock.sendall(("<handshake>%s</handshake>" % digest).encode())
wait_for("<handshake")
ready = socket.socket()
ready.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
ready.bind(("127.0.0.1", args.port))
ready.listen(4)

steps = json.load(open(args.script)) if args.script else []
last = {"id": "", "from": ""}
for step in steps:
    if "expect" in step:
        got = wait_for(step["expect"])
        iqs = re.findall(rb"<iq\b[^>]*>", got)
        if iqs:
            for k in ("id", "from"):
                mm = re.search(rb"\b" + k.encode() + rb"=['\"]([^'\"]+)['\"]", iqs[-1])
                last[k] = mm.group(1).decode() if mm else ""
    elif "send" in step:
        sock.sendall(step["send"].replace("{host}", args.host).replace("{lastid}", last["id"])
                     .replace("{lastfrom}", last["from"]).encode())
    elif "sleep" in step:
        time.sleep(step["sleep"] / 1000.0)
while True:
    time.sleep(3600)
