#!/usr/bin/env python3
"""The service's club-member call for the chat tests: GET /my/index.php with
module=club&submod=member&method=add_member.  What it answers is read from
<dir>/mode at each request: "reply" (a club reply naming the club's chat
address), "false" (a root that reads false) or "silence" (never answers).
Every request line goes to <dir>/requests.log."""
import argparse
import os
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import urlsplit, parse_qs

ap = argparse.ArgumentParser()
ap.add_argument("--port", type=int, required=True)
ap.add_argument("--dir", required=True)
ap.add_argument("--jid", default="club@localhost")
args = ap.parse_args()
lock = threading.Lock()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *a):
        pass

    def do_GET(self):
        with lock:
            with open(os.path.join(args.dir, "requests.log"), "a") as f:
                f.write(self.path + "\n")
        try:
            mode = open(os.path.join(args.dir, "mode")).read().strip()
        except OSError:
            mode = "reply"
        q = parse_qs(urlsplit(self.path).query)
        if mode == "silence":
            time.sleep(120)
            return
        if mode == "false":
            body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><fotarin>false</fotarin>"
        else:
            club = q.get("club_id", [""])[0]
            body = ("<?xml version=\"1.0\" encoding=\"UTF-8\"?><fotarin><club_id>%s</club_id>"
                    "<title>摄影吧</title><user><jid>%s</jid></user></fotarin>" % (club, args.jid))
        data = body.encode("utf-8")
        self.send_response(200)
        self.send_header("Content-Type", "text/xml; charset=utf-8")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)


ThreadingHTTPServer(("127.0.0.1", args.port), Handler).serve_forever()
