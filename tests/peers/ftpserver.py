#!/usr/bin/env python3
"""Scripted FTP server over pyftpdlib for the FTP client tests.

Extended with the hash commands XCRC and XMD5 (with an optional byte range),
and variants: no REST, REST refused or followed by a failing STOR, 451 after the data, a PASV reply without parentheses
or naming another host, a multi-line greeting, explicit and implicit TLS; no SIZE, no XCRC, MKD refused, uploads cut
after N bytes (the first K of them) and uploads read at a limited rate.
"""
import argparse
import hashlib
import logging
import os
import socket
import struct
import zlib

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import DTPHandler, FTPHandler, ThrottledDTPHandler, TLS_DTPHandler, TLS_FTPHandler
from pyftpdlib.servers import FTPServer

ap = argparse.ArgumentParser()
ap.add_argument("--port", type=int, required=True)
ap.add_argument("--dir", required=True)
ap.add_argument("--root", required=True)
ap.add_argument("--user", default="fot")
ap.add_argument("--password", default="secret")
ap.add_argument("--tls", choices=["none", "explicit", "implicit"], default="none")
ap.add_argument("--cert")
ap.add_argument("--key")
ap.add_argument("--no-rest", action="store_true")
ap.add_argument("--fail-after-data", action="store_true")
ap.add_argument("--pasv-noparen", action="store_true")
ap.add_argument("--pasv-host", help="name this host in PASV replies")
ap.add_argument("--multiline-greeting", action="store_true")
ap.add_argument("--pasv-garbage", action="store_true", help="a PASV reply without an address")
ap.add_argument("--pasv-port", type=int, help="name this port in PASV replies")
ap.add_argument("--cut-data-after", type=int, help="drop an upload's data connection after N bytes (the reply is 426)")
ap.add_argument("--cut-count", type=int, default=0, help="cut only the first N uploads (0: every one)")
ap.add_argument("--no-size", action="store_true", help="no SIZE command")
ap.add_argument("--no-xcrc", action="store_true", help="no XCRC command, and none in FEAT")
ap.add_argument("--refuse-mkd", action="store_true", help="MKD answered 550")
ap.add_argument("--throttle", type=int, default=0, help="uploads read at most N bytes a second")
ap.add_argument("--rest-mode", choices=["stor-fails", "every-stor-fails", "451", "502"],
                help="stor-fails: REST is taken, then a STOR after a non-zero REST fails with 550 and the "
                "data connection is dropped; every-stor-fails: so does every STOR; 451, 502: REST is "
                "answered with that code")
args = ap.parse_args()

logging.basicConfig(filename=os.path.join(args.dir, "ftpserver.log"), level=logging.DEBUG)

base = TLS_FTPHandler if args.tls != "none" else FTPHandler
dtp_base = TLS_DTPHandler if args.tls != "none" else ThrottledDTPHandler if args.throttle else DTPHandler
CUTS = [0]


class Dtp(dtp_base):
    if args.throttle:
        read_limit = args.throttle

    def handle_read(self):
        super().handle_read()
        if (args.cut_data_after and self.receive and self.tot_bytes_received >= args.cut_data_after
                and not getattr(self, "_cut", False) and (not args.cut_count or CUTS[0] < args.cut_count)):
            # gone without a word, as a crashed server would be: a reset; the
            # control connection hears 426
            self._cut = True
            CUTS[0] += 1
            self.socket.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            self._resp = ("426 Connection closed; transfer aborted.", logging.debug)
            self.close()

    handle_read_event = handle_read  # pyftpdlib reads through this name

    def close(self):
        if args.fail_after_data and self.receive and not self._closed:
            self._resp = ("451 Requested action aborted: local error in processing.", logging.debug)
        super().close()


def hash_range(path, start, end, kind):
    h = 0 if kind == "crc" else hashlib.md5()
    with open(path, "rb") as f:
        f.seek(start)
        left = None if end is None else max(0, end - start)
        while left is None or left > 0:
            chunk = f.read(65536 if left is None else min(left, 65536))
            if not chunk:
                break
            if left is not None:
                left -= len(chunk)
            if kind == "crc":
                h = zlib.crc32(chunk, h)
            else:
                h.update(chunk)
    return "%08X" % h if kind == "crc" else h.hexdigest()


class Handler(base):
    proto_cmds = dict(base.proto_cmds)
    proto_cmds["XCRC"] = dict(perm=None, auth=True, arg=True, help="Syntax: XCRC <SP> \"name\" [start end]")
    proto_cmds["XMD5"] = dict(perm=None, auth=True, arg=True, help="Syntax: XMD5 <SP> \"name\" [start end]")
    if args.no_rest:
        del proto_cmds["REST"]
    if args.no_size:
        del proto_cmds["SIZE"]
    if args.no_xcrc:
        del proto_cmds["XCRC"]
    dtp_handler = Dtp

    def __init__(self, *a, **k):
        super().__init__(*a, **k)
        self._extra_feats = list(self._extra_feats) + (["XMD5"] if args.no_xcrc else ["XCRC", "XMD5"])

    def ftp_MKD(self, path):
        if args.refuse_mkd:
            self.respond("550 Cannot create the folder here.")
            return
        return super().ftp_MKD(path)

    def _hash(self, line, kind):
        name, rest = line, ""
        if line.startswith('"'):
            end = line.find('"', 1)
            if end < 0:
                self.respond("501 Syntax error.")
                return
            name, rest = line[1:end], line[end + 1:]
        parts = rest.split()
        start, stop = 0, None
        if len(parts) == 2:
            start, stop = int(parts[0]), int(parts[1])
            if stop == 0:
                stop = None
        path = self.fs.ftp2fs(name)
        if not self.fs.validpath(path) or not os.path.isfile(path):
            self.respond("550 No such file.")
            return
        self.respond("250 " + hash_range(path, start, stop, kind))

    def ftp_REST(self, line):
        if args.rest_mode in ("451", "502"):
            self.respond(args.rest_mode + (" Restarting is not possible now." if args.rest_mode == "451"
                                           else " Command not implemented."))
            return
        return super().ftp_REST(line)

    def ftp_STOR(self, file, mode="w"):
        refuse = args.rest_mode == "every-stor-fails" or (args.rest_mode == "stor-fails" and self._restart_position)
        if refuse:
            # As servers do: the refusal ends the data connection too.
            self._restart_position = 0
            self._shutdown_connecting_dtp()
            if self.data_channel is not None:
                self.data_channel.close()
                self.data_channel = None
            self.respond("550 Resuming is not allowed here.")
            return
        if args.rest_mode and self.data_channel is None and self._dtp_acceptor is None:
            # A STOR with no data connection to come, as vsftpd takes it: the
            # file is opened (and cut) before the data connection fails.
            self.run_as_current_user(self.fs.open, file, "wb").close()
            self._restart_position = 0
            self.respond("425 Use PORT or PASV first.")
            return
        return super().ftp_STOR(file, mode)

    def ftp_XCRC(self, line):
        self._hash(line, "crc")

    def ftp_XMD5(self, line):
        self._hash(line, "md5")

    def respond(self, resp, logfun=logging.debug):
        if resp.startswith("227 "):
            nums = resp[resp.index("(") + 1:resp.index(")")].split(",")
            if args.pasv_garbage:
                resp = "227 Entering passive mode, somewhere."
                return super().respond(resp, logfun)
            if args.pasv_host:
                nums[:4] = args.pasv_host.split(".")
            if args.pasv_port:
                nums[4:] = [str(args.pasv_port >> 8), str(args.pasv_port & 255)]
            if args.pasv_noparen:
                resp = "227 Entering Passive Mode " + ",".join(nums)
            else:
                resp = "227 Entering passive mode (%s)." % ",".join(nums)
        super().respond(resp, logfun)

    def handle(self):
        if args.tls == "implicit":
            self.secure_connection(self.ssl_context)
        super().handle()


if args.tls != "none":
    Handler.certfile = args.cert
    Handler.keyfile = args.key
    Handler.tls_control_required = False
    Handler.tls_data_required = False
if args.multiline_greeting:
    # Inner lines that are short or have a blank fourth character: only the
    # closing "220 " line ends the reply.
    Handler.banner = "Fotarin test server\r\nhi\r\nabc def\r\n" + "x" * 70
else:
    Handler.banner = "Fotarin test server ready."

# A refused login is answered at once: the tests need no brake on guessing.
Handler.auth_failed_timeout = 0.05
auth = DummyAuthorizer()
auth.add_user(args.user, args.password, args.root, perm="elradfmwMT")
Handler.authorizer = auth
Handler.passive_ports = None
server = FTPServer(("127.0.0.1", args.port), Handler)
server.serve_forever()
