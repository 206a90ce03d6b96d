#!/usr/bin/env python3
"""Stand-in of the service's relay server for netrelay's tests.

Ports (N = --port): TCP N takes script commands, one a line, and answers
"ok" or data lines ended by "."; UDP N is the relay server, UDP N+1 the port
probe, UDP N+2 the server's own relay candidate (a client that relays).

Accounts come from arguments: --account user:password:id[:result].  The
public address of a client is the source of its datagrams.  Every packet
that wants it is acknowledged; every packet the server sends is numbered.

Script commands:
  silence CODE | unsilence CODE     drop (and do not acknowledge) a code
  result USER BYTE                  the login result of an account
  kind ID KIND                      the kind reported for a client
  address ID IP PORT                the address reported for a client
  candidates none|self|ID:IP:PORT,...   the relay list (self: port N+2)
  listupdate                        sends 1025 with the list to every client
  reset ID                          sends 60014 to a client
  spoof ID SENDER HEX [FROMPORT]    a packet of payload HEX to a client
  probeshift N                      added to the port the probe reports
  wire LOSS DUP REORDER DELAY SEED  answer address requests with UDP
                                    forwarders between the two clients,
                                    impaired so (percent, percent, percent,
                                    ms); "wire off" stops making new ones
  relayimpair LOSS DUP REORDER DELAY SEED   the same on the own relay
  clients                           lines "ID IP PORT KIND"
  count CODE                        packets of a code received
  logins                            logins received, a login sent again
                                    (same source and number) counted once
  log                               the packet log (passwords masked)
The packet log is also written to DIR/packets.log.
"""
import argparse
import heapq
import ipaddress
import random
import socket
import struct
import threading
import time

ap = argparse.ArgumentParser()
ap.add_argument("--port", type=int, required=True)
ap.add_argument("--dir", required=True)
ap.add_argument("--host", default="127.0.0.1")
# The address clients reach the server at, when --host binds every address.
ap.add_argument("--advertise", default="")
ap.add_argument("--account", action="append", default=[])
ap.add_argument("--self-id", type=int, default=1)
# Numbered packets go out again until acknowledged, this often, 20 times.
ap.add_argument("--resend-ms", type=int, default=1000)
args = ap.parse_args()

HOST = args.host
ADVERTISE = args.advertise or args.host
lock = threading.RLock()
log_lines = []
log_file = open(args.dir + "/packets.log", "a", buffering=1)


def log(line):
    with lock:
        log_lines.append(line)
        log_file.write(line + "\n")


def ip_u32(text):
    return int(ipaddress.IPv4Address(text))


def ip_text(value):
    return str(ipaddress.IPv4Address(value & 0xFFFFFFFF))


accounts = {}  # user -> [password, id, result]
for a in args.account:
    parts = a.split(":")
    accounts[parts[0]] = [parts[1], int(parts[2]), int(parts[3]) if len(parts) > 3 else 0]

clients = {}  # id -> dict(ip, port, kind)
silenced = set()
kind_override = {}
address_override = {}
candidates = "self"
probe_shift = 0
received = {}
logins = set()  # (source address, sequence) of login packets
seq_out = {}  # id -> last sequence sent
wire_conf = None
relay_conf = None
wires = {}  # frozenset(ids) -> Wire


def packet(sender, seq, payload):
    return struct.pack("<BHiH", 2, 9 + len(payload), sender, seq) + payload


def parse(data):
    if len(data) < 13:
        return None
    typ, length, sender, seq = struct.unpack_from("<BHiH", data)
    if length != len(data):
        return None
    code, ref = struct.unpack_from("<HH", data, 9)
    return sender, seq, code, ref, data[9:]


def describe(direction, addr, data):
    p = parse(data)
    if not p:
        return "%s %s:%d bad len=%d" % (direction, addr[0], addr[1], len(data))
    sender, seq, code, ref, payload = p
    extra = ""
    if code == 1 and len(payload) >= 54:
        user = payload[4:34].split(b"\0")[0].decode("latin-1")
        extra = " user=%s password=***" % user
    return "%s %s:%d code=%d seq=%d ref=%d sender=%d len=%d%s" % (
        direction, addr[0], addr[1], code, seq, ref, sender, len(data), extra)


class Impaired:
    """Sends datagrams with seeded loss, duplication, reordering and delay."""

    def __init__(self, conf):
        loss, dup, reorder, delay, seed = conf
        self.loss, self.dup, self.reorder, self.delay = loss, dup, reorder, delay
        self.rng = random.Random(seed)
        self.queue = []
        self.cv = threading.Condition()
        self.n = 0
        threading.Thread(target=self.run, daemon=True).start()

    def send(self, sock, data, addr):
        with self.cv:
            if self.rng.random() * 100 < self.loss:
                return
            copies = 2 if self.rng.random() * 100 < self.dup else 1
            for _ in range(copies):
                at = time.monotonic() + self.delay / 1000.0
                if self.rng.random() * 100 < self.reorder:
                    at += (self.delay + 5) / 1000.0 * self.rng.random() * 2
                self.n += 1
                heapq.heappush(self.queue, (at, self.n, sock, data, addr))
            self.cv.notify()

    def run(self):
        while True:
            with self.cv:
                while not self.queue:
                    self.cv.wait()
                at, _, sock, data, addr = self.queue[0]
                now = time.monotonic()
                if at > now:
                    self.cv.wait(at - now)
                    continue
                heapq.heappop(self.queue)
            try:
                sock.sendto(data, addr)
            except OSError:
                pass


class Wire:
    """Two UDP forwarders between clients a and b: a talks to fa, b to fb."""

    def __init__(self, a, b):
        self.ends = {}
        self.imp = Impaired(wire_conf)
        sa = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        sb = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        sa.bind((ADVERTISE, 0))
        sb.bind((ADVERTISE, 0))
        self.sock = {a: sa, b: sb}  # the socket each client talks to
        self.peer = {a: b, b: a}
        for cid in (a, b):
            threading.Thread(target=self.pump, args=(cid,), daemon=True).start()

    def address_for(self, asker):
        return self.sock[asker].getsockname()

    def pump(self, cid):
        s = self.sock[cid]
        other = self.peer[cid]
        while True:
            try:
                data, src = s.recvfrom(65536)
            except OSError:
                return
            with lock:
                me = clients.get(cid)
                them = clients.get(other)
            # Only the client this end belongs to may use it.
            if not me or not them or src != (me["ip"], me["port"]):
                continue
            self.imp.send(self.sock[other], data, (them["ip"], them["port"]))


udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
udp.bind((HOST, args.port))
probe = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
probe.bind((HOST, args.port + 1))
relay = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
relay.bind((HOST, args.port + 2))


def client_of(addr):
    for cid, c in clients.items():
        if (c["ip"], c["port"]) == addr:
            return cid
    return 0


def next_seq(cid):
    s = seq_out.get(cid, 0) % 65535 + 1
    seq_out[cid] = s
    return s


pending = {}  # (addr, seq) -> [data, sock, sends, last]


def transmit(sock, data, addr, seq):
    sock.sendto(data, addr)
    log(describe("send", addr, data))
    if seq:
        pending[(addr, seq)] = [data, sock, 1, time.monotonic()]


def resend_loop():
    while True:
        time.sleep(max(args.resend_ms, 10) / 4000.0)
        now = time.monotonic()
        with lock:
            for key, p in list(pending.items()):
                if now - p[3] < args.resend_ms / 1000.0:
                    continue
                if p[2] >= 20:
                    del pending[key]
                    continue
                p[2] += 1
                p[3] = now
                try:
                    p[1].sendto(p[0], key[0])
                except OSError:
                    pass


threading.Thread(target=resend_loop, daemon=True).start()


def send_to_client(cid, payload, sock=None, sender=-1, numbered=True):
    c = clients.get(cid)
    if not c:
        return
    seq = next_seq(cid) if numbered else 0
    transmit(sock or udp, packet(sender, seq, payload), (c["ip"], c["port"]), seq)


def reply(addr, payload, numbered=True, sock=None):
    cid = client_of(addr)
    seq = next_seq(cid) if numbered else 0
    transmit(sock or udp, packet(-1, seq, payload), addr, seq)


def candidate_list():
    if candidates == "none":
        return []
    out = []
    for item in candidates.split(","):
        if item == "self":
            out.append((args.self_id, ip_u32(ADVERTISE), args.port + 2))
        elif item:
            i, ip, port = item.split(":")
            out.append((int(i), ip_u32(ip), int(port)))
    return out


def list_payload(code, ref):
    cl = candidate_list()
    body = struct.pack("<HHB", code, ref, len(cl))
    for i, ip, port in cl:
        body += struct.pack("<IIH", i & 0xFFFFFFFF, ip, port)
    return body


def on_server(data, addr, sock):
    p = parse(data)
    log(describe("recv", addr, data))
    if not p:
        return
    sender, seq, code, ref, payload = p
    with lock:
        received[code] = received.get(code, 0) + 1
        if code == 1:
            logins.add((addr, seq))
        if code in silenced:
            return
        if code == 4:
            pending.pop((addr, ref), None)
            return
        if seq:
            ack = packet(-1, 0, struct.pack("<HH", 4, seq))
            sock.sendto(ack, addr)
        if sock is probe:
            if code == 2:
                port = (addr[1] + probe_shift) & 0xFFFF
                reply(addr, struct.pack("<HHIH", 1002, seq, 0, port), numbered=False, sock=probe)
            return
        if code == 1 and len(payload) >= 54:
            user = payload[4:34].split(b"\0")[0].decode("latin-1")
            password = payload[34:54].split(b"\0")[0].decode("latin-1")
            acc = accounts.get(user)
            if not acc or acc[0] != password:
                result, cid = (acc[2] if acc and acc[2] not in (0, 4) else 1), 0
            else:
                result, cid = acc[2], acc[1]
            if result in (0, 4):
                clients[cid] = {"ip": addr[0], "port": addr[1], "kind": clients.get(cid, {}).get("kind", 0)}
                seq_out[cid] = 0
            ip = ip_u32(addr[0])
            reply(addr, struct.pack("<HHIBIH", 1001, seq, cid, result, ip, addr[1]))
            return
        cid = client_of(addr)
        if code == 3 and cid and len(payload) >= 5:
            clients[cid]["kind"] = payload[4]
        elif code == 5:
            reply(addr, struct.pack("<HH", 1005, 0), numbered=False)
        elif code == 6 and len(payload) >= 8:
            peer = struct.unpack_from("<I", payload, 4)[0]
            c = clients.get(peer)
            ip, port, kind = 0, 0, 0
            if c:
                ip, port, kind = ip_u32(c["ip"]), c["port"], c["kind"]
                if wire_conf and cid:
                    key = frozenset((cid, peer))
                    w = wires.get(key)
                    if not w:
                        w = Wire(cid, peer)
                        wires[key] = w
                    wip, wport = w.address_for(cid)
                    ip, port = ip_u32(wip), wport
            if peer in address_override:
                ip, port = address_override[peer]
            kind = kind_override.get(peer, kind)
            reply(addr, struct.pack("<HHIIHB", 1006, seq, peer, ip, port, kind))
        elif code == 7:
            reply(addr, list_payload(1007, seq))
        elif code == 8 and len(payload) >= 22:
            tag, rip, rport, pip, pport, peer = struct.unpack_from("<HIHIHI", payload, 4)
            send_to_client(peer, struct.pack("<HHHIHIHI", 9, 0, tag, rip, rport, pip, pport, cid))
        elif code == 101 and len(payload) >= 28:
            tag, pip, pport, peer, oip, oport, lip, lport = struct.unpack_from("<HIHIIHIH", payload, 4)
            send_to_client(peer, struct.pack("<HHHIHIHI", 102, 0, tag, oip, oport, lip, lport, cid))


# ---- the server's own relay candidate --------------------------------------------

pairs = []  # [a_addr, b_addr, seq, complete, last]
relay_imp = None


def relay_send(data, addr):
    if relay_imp:
        relay_imp.send(relay, data, addr)
    else:
        relay.sendto(data, addr)


def on_relay(data, addr):
    p = parse(data)
    if not p:
        return
    sender, seq, code, ref, payload = p
    now = time.monotonic()
    with lock:
        received[code] = received.get(code, 0) + 1
        if code == 1:
            logins.add((addr, seq))
        pairs[:] = [q for q in pairs if now - q[4] <= 60]
        if code == 20 and len(payload) >= 6:
            tag = struct.unpack_from("<H", payload, 4)[0]
            relay.sendto(packet(args.self_id, 0, struct.pack("<HHHH", 1020, 0, tag, addr[1])), addr)
        elif code == 21 and len(payload) >= 14:
            tag, own, tip, tport = struct.unpack_from("<HHIH", payload, 4)
            target = (ip_text(tip), tport)
            for q in pairs:
                if q[0] == addr and q[1] == target:
                    q[2], q[4] = own, now
                    break
            else:
                pairs.append([addr, target, own, False, now])
            body = struct.pack("<HHHHIIH", 1008, 0, tag, own, sender & 0xFFFFFFFF, ip_u32(addr[0]), addr[1])
            relay.sendto(packet(args.self_id, 0, body), target)
        elif code == 24 and len(payload) >= 12:
            ip, port, s21 = struct.unpack_from("<IHH", payload, 4)
            named = (ip_text(ip), port)
            for q in pairs:
                if q[0] == named and q[1] == addr and q[2] == s21:
                    q[3], q[4] = True, now
                    relay.sendto(packet(args.self_id, 0, struct.pack("<HHH", 1021, 0, s21)), named)
                    break
        elif code == 22 and len(payload) >= 23:
            tip, tport = struct.unpack_from("<IH", payload, 4)
            target = (ip_text(tip), tport)
            inner = payload[10:]
            if struct.unpack_from("<H", inner, 1)[0] != len(inner):
                return
            for q in pairs:
                if q[3] and ((q[0] == addr and q[1] == target) or (q[1] == addr and q[0] == target)):
                    q[4] = now
                    out = struct.pack("<HHIH", 23, 0, ip_u32(addr[0]), addr[1]) + inner
                    relay_send(packet(args.self_id, 0, out), target)
                    break


def serve_udp(sock, handler):
    while True:
        try:
            data, addr = sock.recvfrom(65536)
        except OSError:
            return
        try:
            handler(data, addr)
        except Exception as e:  # a bad datagram must not stop the server
            log("error %r" % e)


threading.Thread(target=serve_udp, args=(udp, lambda d, a: on_server(d, a, udp)), daemon=True).start()
threading.Thread(target=serve_udp, args=(probe, lambda d, a: on_server(d, a, probe)), daemon=True).start()
threading.Thread(target=serve_udp, args=(relay, on_relay), daemon=True).start()


# ---- script --------------------------------------------------------------------------

def command(line):
    global candidates, probe_shift, wire_conf, relay_conf, relay_imp
    w = line.split()
    if not w:
        return []
    c = w[0]
    with lock:
        if c == "silence":
            silenced.add(int(w[1]))
        elif c == "unsilence":
            silenced.discard(int(w[1]))
        elif c == "result":
            accounts[w[1]][2] = int(w[2])
        elif c == "kind":
            kind_override[int(w[1])] = int(w[2])
        elif c == "address":
            address_override[int(w[1])] = (ip_u32(w[2]), int(w[3]))
        elif c == "candidates":
            candidates = w[1]
        elif c == "listupdate":
            for cid in list(clients):
                send_to_client(cid, list_payload(1025, 0))
        elif c == "reset":
            send_to_client(int(w[1]), struct.pack("<HH", 60014, 0))
        elif c == "spoof":
            cid, sender, payload = int(w[1]), int(w[2]), bytes.fromhex(w[3])
            sock = udp
            if len(w) > 4:
                sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
                sock.bind((ADVERTISE, int(w[4])))
            send_to_client(cid, payload, sock=sock, sender=sender)
        elif c == "probeshift":
            probe_shift = int(w[1])
        elif c == "wire":
            wire_conf = None if w[1] == "off" else (float(w[1]), float(w[2]), float(w[3]), float(w[4]), int(w[5]))
        elif c == "relayimpair":
            relay_conf = (float(w[1]), float(w[2]), float(w[3]), float(w[4]), int(w[5]))
            relay_imp = Impaired(relay_conf)
        elif c == "clients":
            return ["%d %s %d %d" % (i, v["ip"], v["port"], v["kind"]) for i, v in sorted(clients.items())]
        elif c == "count":
            return [str(received.get(int(w[1]), 0))]
        elif c == "logins":
            return [str(len(logins))]
        elif c == "log":
            return list(log_lines)
        else:
            return ["error unknown command " + c]
    return ["ok"]


def serve_script(conn):
    f = conn.makefile("rwb", buffering=0)
    for raw in f:
        try:
            out = command(raw.decode().strip())
        except Exception as e:
            out = ["error %r" % e]
        f.write(("\n".join(out + ["."]) + "\n").encode())


tcp = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
tcp.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
tcp.bind((HOST, args.port))
tcp.listen(8)
while True:
    conn, _ = tcp.accept()
    threading.Thread(target=serve_script, args=(conn,), daemon=True).start()
