#!/usr/bin/env python3
"""A scripted stand-in XMPP server for the chat client's tests.

It serves what the real server of the tests does not offer: DIGEST-MD5, the
older query-based login with a digest, a version-0 stream, reads split at
chosen bytes and stream errors.  Each connection runs the steps of a JSON
script (a list of objects):

  {"expect": "text"}     wait until the received bytes contain the text;
                         the id attribute of the element holding it becomes {id}
  {"send": "text"}       send the text ({id}, {n} replaced)
  {"chunks": [...], "gap": ms}   send each piece on its own, ms apart
  {"repeat": "text", "count": n, "batch": k}   send the text n times ({n} is
                         the index), k copies per write
  {"sleep": ms}
  {"close": true}        close the connection
  {"digest_challenge": {"realm": .., "nonce": .., "realm_first": bool}}
  {"digest_check": {"user": .., "password": .., "realm": .., "nonce": ..,
                    "host": .., "bad_rspauth": bool}}
  {"iqauth_check": {"password": .., "streamid": ..}}
  {"starttls": {"cert": file, "key": file}}   send <proceed/> and go on over TLS

Everything received is appended to the --log file.
"""
import argparse
import base64
import hashlib
import json
import re
import socket
import ssl
import sys
import threading
import time


def md5(b):
    return hashlib.md5(b).digest()


def md5hex(b):
    return hashlib.md5(b).hexdigest()


def parse_directives(text):
    out = {}
    i, n = 0, len(text)
    while i < n:
        while i < n and text[i] in ', \t\r\n':
            i += 1
        if i >= n:
            break
        eq = text.find('=', i)
        if eq < 0:
            break
        name = text[i:eq].strip().lower()
        i = eq + 1
        if i < n and text[i] == '"':
            i += 1
            v = ''
            while i < n:
                c = text[i]
                i += 1
                if c == '\\' and i < n:
                    v += text[i]
                    i += 1
                elif c == '"':
                    break
                else:
                    v += c
        else:
            e = text.find(',', i)
            if e < 0:
                e = n
            v = text[i:e].strip()
            i = e
        out[name] = v
    return out


class Conn:
    def __init__(self, sock, script, log):
        self.sock = sock
        self.script = script
        self.log = log
        self.buf = b''
        self.vars = {'id': ''}

    def recv_more(self):
        data = self.sock.recv(65536)
        if not data:
            raise EOFError()
        if self.log:
            with open(self.log, 'ab') as f:
                f.write(data)
        self.buf += data

    def expect(self, text):
        want = text.encode()
        while want not in self.buf:
            self.recv_more()
        at = self.buf.index(want)
        # The id of the nearest stanza around the text (its own tag or an outer one).
        end = self.buf.find(b'>', at)
        ids = re.findall(rb'''\sid=["']([^"']*)["']''', self.buf[:end + 1 if end >= 0 else len(self.buf)])
        if ids:
            self.vars['id'] = ids[-1].decode()
        element_end = self.buf.find(b'>', at)
        body = self.buf[:element_end + 1] if element_end >= 0 else self.buf
        self.buf = self.buf[at + len(want):]
        return body

    def element_text(self, name):
        """Waits for <name ...>text</name> (or an empty one) and returns text."""
        while True:
            m = re.search(rb'<' + name.encode() + rb'\b[^>]*?(/>|>(.*?)</' + name.encode() + rb'>)', self.buf, re.S)
            if m:
                self.buf = self.buf[m.end():]
                return (m.group(2) or b'').decode()
            self.recv_more()

    def fill(self, text):
        for k, v in self.vars.items():
            text = text.replace('{' + k + '}', str(v))
        return text

    def send(self, data):
        if isinstance(data, str):
            data = data.encode()
        self.sock.sendall(data)

    def run(self):
        for step in self.script:
            if 'expect' in step:
                self.expect(step['expect'])
            elif 'send' in step:
                self.send(self.fill(step['send']))
            elif 'chunks' in step:
                gap = step.get('gap', 50) / 1000.0
                for c in step['chunks']:
                    self.send(self.fill(c))
                    time.sleep(gap)
            elif 'repeat' in step:
                batch = max(1, step.get('batch', 1))
                text = step['repeat']
                count = step['count']
                i = 0
                while i < count:
                    part = ''.join(text.replace('{n}', str(j)) for j in range(i, min(count, i + batch)))
                    self.send(part)
                    i += batch
            elif 'sleep' in step:
                time.sleep(step['sleep'] / 1000.0)
            elif 'close' in step:
                self.sock.close()
                return
            elif 'digest_challenge' in step:
                d = step['digest_challenge']
                parts = ['nonce="%s"' % d['nonce'], 'qop="auth"', 'charset=utf-8', 'algorithm=md5-sess']
                if d.get('realm') is not None:
                    if d.get('realm_first'):
                        parts.insert(0, 'realm="%s"' % d['realm'])
                    else:
                        parts.insert(1, 'realm="%s"' % d['realm'])
                text = ','.join(parts)
                self.send('<challenge xmlns="urn:ietf:params:xml:ns:xmpp-sasl">%s</challenge>' %
                          base64.b64encode(text.encode()).decode())
            elif 'digest_check' in step:
                d = step['digest_check']
                answer = base64.b64decode(self.element_text('response')).decode()
                a = parse_directives(answer)
                realm = d.get('realm') or ''
                uri = 'xmpp/' + d['host']
                ok = (a.get('username') == d['user'] and a.get('realm', '') == realm and
                      a.get('nonce') == d['nonce'] and a.get('nc') == '00000001' and
                      a.get('qop') == 'auth' and a.get('digest-uri') == uri)
                a1 = md5(('%s:%s:%s' % (d['user'], realm, d['password'])).encode()) + \
                    (':%s:%s' % (d['nonce'], a.get('cnonce', ''))).encode()

                def resp(prefix):
                    ha2 = md5hex((prefix + uri).encode())
                    return md5hex(('%s:%s:%s:%s:auth:%s' % (md5hex(a1), d['nonce'], a.get('nc'),
                                                            a.get('cnonce'), ha2)).encode())
                if ok and a.get('response') == resp('AUTHENTICATE:'):
                    rsp = resp(':') if not d.get('bad_rspauth') else '0' * 32
                    self.send('<challenge xmlns="urn:ietf:params:xml:ns:xmpp-sasl">%s</challenge>' %
                              base64.b64encode(('rspauth=' + rsp).encode()).decode())
                    self.element_text('response')
                    self.send('<success xmlns="urn:ietf:params:xml:ns:xmpp-sasl"/>')
                else:
                    self.send('<failure xmlns="urn:ietf:params:xml:ns:xmpp-sasl"><not-authorized/></failure>')
            elif 'starttls' in step:
                d = step['starttls']
                self.send("<proceed xmlns='urn:ietf:params:xml:ns:xmpp-tls'/>")
                ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
                ctx.load_cert_chain(d['cert'], d['key'])
                try:
                    self.sock = ctx.wrap_socket(self.sock, server_side=True)
                except (ssl.SSLError, OSError):
                    return
                self.buf = b''
            elif 'iqauth_check' in step:
                d = step['iqauth_check']
                body = self.expect('<digest>')
                digest = self.buf[:self.buf.index(b'</digest>')].decode()
                want = hashlib.sha1((d['streamid'] + d['password']).encode()).hexdigest()
                if digest == want:
                    self.send("<iq type='result' id='%s'/>" % self.vars['id'])
                else:
                    self.send("<iq type='error' id='%s'><error code='401'/></iq>" % self.vars['id'])
        # Keep the connection open until the client goes.
        try:
            while True:
                self.recv_more()
        except (EOFError, OSError):
            pass


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--port', type=int, required=True)
    ap.add_argument('--script', required=True)
    ap.add_argument('--log', default='')
    ap.add_argument('--dir', default='')
    args = ap.parse_args()
    with open(args.script) as f:
        script = json.load(f)
    srv = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    srv.bind(('127.0.0.1', args.port))
    srv.listen(8)
    while True:
        s, _ = srv.accept()
        s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)

        def serve(sock=s):
            try:
                Conn(sock, script, args.log).run()
            except (EOFError, OSError):
                pass
            finally:
                try:
                    sock.close()
                except OSError:
                    pass
        threading.Thread(target=serve, daemon=True).start()


if __name__ == '__main__':
    sys.exit(main())
