#!/usr/bin/env python3
"""Scripted SOCKS5 server: the target host name of each connect request picks
the reply.  rep-N answers reply code N; ok-v4, ok-domain and ok-v6 succeed with
that address form and then send a greeting line as an FTP server would;
split sends the success reply a byte at a time; silent never answers the
request.  --method M answers the greeting with method M; --reject-login
answers the RFC 1929 login with failure.

UDP ASSOCIATE (command 3) is answered by --associate: "ok" grants a UDP
relay on 127.0.0.1, "zero" grants it as 0.0.0.0 (the proxy's own address),
"v6" names the relay by an IPv6 address, "refuse" answers reply code 7.  The
relay carries datagrams with the RFC 1928 header both ways for as long as
the control connection stays open."""
import argparse
import socket
import struct
import threading
import time

ap = argparse.ArgumentParser()
ap.add_argument("--port", type=int, required=True)
ap.add_argument("--dir")
ap.add_argument("--method", type=int, default=-1)
ap.add_argument("--reject-login", action="store_true")
ap.add_argument("--associate", default="ok")
args = ap.parse_args()


def recv_exact(c, n):
    b = b""
    while len(b) < n:
        d = c.recv(n - len(b))
        if not d:
            raise ConnectionError
        b += d
    return b


def serve(c):
    try:
        ver, n = recv_exact(c, 2)
        methods = recv_exact(c, n)
        m = args.method if args.method >= 0 else methods[0]
        c.sendall(bytes([5, m]))
        if m == 2:
            ver, ul = recv_exact(c, 2)
            recv_exact(c, ul)
            pl = recv_exact(c, 1)[0]
            recv_exact(c, pl)
            if args.reject_login:
                c.sendall(b"\x01\x01")
                return
            c.sendall(b"\x01\x00")
        if m not in (0, 2):
            return
        ver, cmd, rsv, atyp = recv_exact(c, 4)
        if atyp == 3:
            host = recv_exact(c, recv_exact(c, 1)[0]).decode()
        elif atyp == 1:
            host = socket.inet_ntoa(recv_exact(c, 4))
        else:
            host = socket.inet_ntop(socket.AF_INET6, recv_exact(c, 16))
        port = struct.unpack(">H", recv_exact(c, 2))[0]
        if cmd == 3:
            associate(c)
            return
        greet = b"220 greeting after reply\r\n"
        if host.startswith("rep-"):
            code = int(host[4:])
            c.sendall(bytes([5, code, 0, 1, 0, 0, 0, 0, 0, 0]))
            return
        if host == "silent":
            time.sleep(3)
            return
        if host == "ok-v4":
            reply = bytes([5, 0, 0, 1, 127, 0, 0, 1]) + struct.pack(">H", port)
        elif host == "ok-domain":
            name = b"relay.example.test"
            reply = bytes([5, 0, 0, 3, len(name)]) + name + struct.pack(">H", port)
        elif host == "ok-v6":
            reply = bytes([5, 0, 0, 4]) + socket.inet_pton(socket.AF_INET6, "::1") + struct.pack(">H", port)
        elif host == "split":
            reply = bytes([5, 0, 0, 1, 10, 0, 0, 1]) + struct.pack(">H", port)
            for b in reply:
                c.sendall(bytes([b]))
                time.sleep(0.005)
            reply = b""
        else:
            c.sendall(bytes([5, 4, 0, 1, 0, 0, 0, 0, 0, 0]))
            return
        c.sendall(reply + greet)
        # then echo whatever comes
        while True:
            d = c.recv(4096)
            if not d:
                return
            c.sendall(d)
    except (ConnectionError, OSError, ValueError):
        pass
    finally:
        c.close()


def associate(c):
    if args.associate == "refuse":
        c.sendall(bytes([5, 7, 0, 1, 0, 0, 0, 0, 0, 0]))
        return
    u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    u.bind(("127.0.0.1", 0))
    uport = u.getsockname()[1]
    if args.associate == "v6":
        c.sendall(bytes([5, 0, 0, 4]) + socket.inet_pton(socket.AF_INET6, "::1") + struct.pack(">H", uport))
        return
    addr = [0, 0, 0, 0] if args.associate == "zero" else [127, 0, 0, 1]
    c.sendall(bytes([5, 0, 0, 1] + addr) + struct.pack(">H", uport))
    client = [None]
    done = threading.Event()

    def relay():
        u.settimeout(0.2)
        while not done.is_set():
            try:
                d, src = u.recvfrom(65536)
            except socket.timeout:
                continue
            except OSError:
                return
            if src[0] == "127.0.0.1" and (client[0] is None or src == client[0]) and d[:3] == b"\0\0\0":
                client[0] = src
                if d[3] == 1:
                    host, at = socket.inet_ntoa(d[4:8]), 8
                elif d[3] == 3:
                    n = d[4]
                    host, at = d[5:5 + n].decode(), 5 + n
                else:
                    continue
                dport = struct.unpack(">H", d[at:at + 2])[0]
                u.sendto(d[at + 2:], (socket.gethostbyname(host), dport))
            elif client[0] is not None:
                head = bytes([0, 0, 0, 1]) + socket.inet_aton(src[0]) + struct.pack(">H", src[1])
                u.sendto(head + d, client[0])

    t = threading.Thread(target=relay, daemon=True)
    t.start()
    try:
        while c.recv(4096):
            pass
    except OSError:
        pass
    done.set()
    t.join()
    u.close()


s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", args.port))
s.listen(16)
while True:
    c, _ = s.accept()
    threading.Thread(target=serve, args=(c,), daemon=True).start()
