#!/usr/bin/env python3
"""Local web server for the licence source check and the update check.

Listens on an ephemeral port on 127.0.0.1 and prints one line

    WEB http://127.0.0.1:<port>

then serves until its standard input closes. Only the standard library.

Track pages:
  /page/match       names "Morning Rain" and "CC BY 4.0" (not the creator)
  /page/none        a page about something else
  /page/agent       the request's User-Agent as page text
  /page/utf8        "Ni<invalid bytes>ght Dri<invalid>ve" and "Straße"
  /page/big         1 MB: "Early Bird" at the start, "Late Licence" after 400 kB
                    (with Content-Length; /page/big-chunked without it)
  /page/slow?ms=N   a match page after N ms
  /p/<n>            "Track <n> by Creator <n>" (benchmarks)
  /status/<code>    that status with a short body
  /redirect/<n>     a chain of n redirects ending at /page/match
  /redirect-loop    redirects to itself
  /redirect-file    a redirect to file:///etc/hostname
Update feed:
  /feed/newer?days_ago=N   version 2099.1.1, released N days ago (omitted: no date)
  /feed/future             version 2099.1.1, released in ten days
  /feed/equal /feed/older /feed/empty /feed/beta /feed/bom /feed/invalid
  /feed/array              a JSON list, not an object
  /feed/markup             a newer version whose text is markup
  /feed/404                not found
  /feed/slow?ms=N          the equal feed after N ms (default 6000)
  /feed/huge               10 MB (with Content-Length; /feed/huge-chunked without)
Other:
  /count?prefix=P   how many requests so far had a path starting with P
"""
import datetime
import json
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

APP_VERSION = "2026.06.04.2"
LOCK = threading.Lock()
PATHS = []


def html(body):
    return ("<!doctype html><html><head><meta charset='utf-8'><title>Track</title></head><body>"
            + body + "</body></html>").encode("utf-8")


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def send(self, status, body, content_type="text/html; charset=utf-8", headers=None, chunked=False):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        for name, value in (headers or {}).items():
            self.send_header(name, value)
        if chunked:
            self.send_header("Transfer-Encoding", "chunked")
        else:
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        try:
            if not chunked:
                self.wfile.write(body)
                return
            step = 64 * 1024
            for start in range(0, len(body), step):
                part = body[start:start + step]
                self.wfile.write(b"%x\r\n%s\r\n" % (len(part), part))
            self.wfile.write(b"0\r\n\r\n")
        except (BrokenPipeError, ConnectionResetError):
            pass

    def redirect(self, location):
        self.send(302, b"", headers={"Location": location})

    def wait(self, ms):
        # In small steps, so a client that gave up does not keep a thread long.
        end = time.time() + ms / 1000.0
        while time.time() < end:
            time.sleep(min(0.05, max(0.0, end - time.time())))

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        query = dict(urllib.parse.parse_qsl(url.query))
        path = url.path
        with LOCK:
            PATHS.append(path)
        if path == "/count":
            prefix = query.get("prefix", "")
            with LOCK:
                n = sum(1 for p in PATHS if p.startswith(prefix) and p != "/count")
            return self.send(200, str(n).encode(), "text/plain")
        if path.startswith("/feed/"):
            return self.feed(path[len("/feed/"):], query)
        if path == "/page/match":
            return self.send(200, html("<h1>Morning Rain</h1><p>License: CC BY 4.0</p>"))
        if path == "/page/none":
            return self.send(200, html("<h1>Weather report</h1><p>Nothing about music here.</p>"))
        if path == "/page/agent":
            return self.send(200, html(self.headers.get("User-Agent", "")))
        if path == "/page/utf8":
            body = b"<p>Ni\xffght Dri\xc3ve</p><p>Stra\xc3\x9fe</p>"
            return self.send(200, body)
        if path in ("/page/big", "/page/big-chunked"):
            body = b"<p>Early Bird</p>" + b"x" * 400000 + b"<p>Late Licence</p>" + b"y" * 600000
            return self.send(200, body, chunked=path.endswith("chunked"))
        if path == "/page/slow":
            self.wait(int(query.get("ms", "3000")))
            return self.send(200, html("<h1>Morning Rain</h1>"))
        if path.startswith("/p/"):
            n = path[3:]
            return self.send(200, html("<h1>Track %s</h1><p>by Creator %s</p><p>CC BY 4.0</p>" % (n, n)))
        if path.startswith("/status/"):
            code = int(path[len("/status/"):])
            return self.send(code, html("<h1>Status %d</h1><p>Morning Rain</p>" % code))
        if path.startswith("/redirect/"):
            n = int(path[len("/redirect/"):])
            return self.redirect("/page/match" if n <= 1 else "/redirect/%d" % (n - 1))
        if path == "/redirect-loop":
            return self.redirect("/redirect-loop")
        if path == "/redirect-file":
            return self.redirect("file:///etc/hostname")
        return self.send(404, b"not found", "text/plain")

    def feed(self, name, query):
        today = datetime.date.today()
        if name == "newer":
            feed = {"version": "2099.1.1", "build": "20990101-001"}
            if "days_ago" in query:
                feed["release_date"] = (today - datetime.timedelta(days=int(query["days_ago"]))).isoformat()
            return self.json(feed)
        if name == "future":
            return self.json({"version": "2099.1.1",
                              "release_date": (today + datetime.timedelta(days=10)).isoformat() + "T08:00:00Z"})
        if name == "equal":
            return self.json({"version": APP_VERSION, "release_date": "2026-06-04"})
        if name == "older":
            return self.json({"version": "2026.06.04", "release_date": "2026-06-01"})
        if name == "empty":
            return self.json({"version": "", "release_date": "2026-06-04"})
        if name == "beta":
            return self.json({"version": APP_VERSION + "-beta", "release_date": "2026-06-04"})
        if name == "bom":
            body = b"\xef\xbb\xbf" + json.dumps({"version": "2099.1.1"}).encode()
            return self.send(200, body, "application/json")
        if name == "invalid":
            return self.send(200, b"{\"version\": \"2099.1.1\",", "application/json")
        if name == "array":
            return self.json(["2099.1.1"])
        if name == "markup":
            return self.json({"version": "2099.1.1 <b>bold</b>\n<a href='http://evil.example/'>x</a>"})
        if name == "404":
            return self.send(404, b"{}", "application/json")
        if name == "slow":
            self.wait(int(query.get("ms", "6000")))
            return self.json({"version": APP_VERSION})
        if name in ("huge", "huge-chunked"):
            body = b"{\"version\": \"2099.1.1\", \"pad\": \"" + b"x" * (10 * 1024 * 1024) + b"\"}"
            return self.send(200, body, "application/json", chunked=name.endswith("chunked"))
        return self.send(404, b"no such feed", "text/plain")

    def json(self, value):
        self.send(200, json.dumps(value).encode("utf-8"), "application/json")


def main():
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print("WEB http://127.0.0.1:%d" % server.server_address[1], flush=True)
    sys.stdin.read()  # ends when the test closes our input
    server.shutdown()


if __name__ == "__main__":
    main()
