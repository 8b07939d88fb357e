#!/usr/bin/env python3
"""Local stand-in for the Internet Archive and Wikimedia Commons APIs.

Started by the generator tests with a JSON config file; listens on two
ephemeral ports on 127.0.0.1 (one per archive, so each counts as its own
host) and prints one line per base address:

    ARCHIVE http://127.0.0.1:<port>
    COMMONS http://127.0.0.1:<port>/w/api.php

Only the standard library is used. Every request is appended as one JSON
line to the request log named in the config ("log"), with the number of
downloads running on that port at that moment.

Config (all keys optional):
  audio_dir      folder with the audio files the test made
  delay_ms       delay before every answer
  download_delay_ms  extra delay inside every audio download
  stall_seconds  how long a "timeout" fault keeps the client waiting (default 30)
  archive: {search_fault, items: [{identifier, title, creator, licenseurl,
            subject, date, metadata_fault, files: [{name, source, format,
            audio, size, length, title, bitrate, fault, oversize_bytes}]}]}
  commons: {page_size, search_fault, fault_on_page, maxlag_first,
            pages: [{pageid, title, audio, mime, duration, size,
                     descriptionurl, no_imageinfo, fault, oversize_bytes,
                     meta: {LicenseShortName: ..., Artist: ...}}]}
Faults: "timeout", "500", "500_once", "invalid_json", "truncated",
"oversize" (body of oversize_bytes without a length), "redirect".
"""
import json
import os
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

CONFIG = {}
LOCK = threading.Lock()
ACTIVE = {}        # port -> running downloads
SEEN_ONCE = set()  # fault keys that already failed once
COMMONS_CALLS = [0]


def log(entry):
    path = CONFIG.get("log")
    if not path:
        return
    with LOCK:
        with open(path, "a", encoding="utf-8") as f:
            f.write(json.dumps(entry) + "\n")


def audio_bytes(name):
    with open(os.path.join(CONFIG.get("audio_dir", "."), name), "rb") as f:
        return f.read()


def file_size(name):
    return os.path.getsize(os.path.join(CONFIG.get("audio_dir", "."), name))


def archive_items():
    return CONFIG.get("archive", {}).get("items", [])


def commons_pages():
    return CONFIG.get("commons", {}).get("pages", [])


class Server(ThreadingHTTPServer):
    # The default backlog of 5 drops connections when a client opens many at
    # once, and the dropped ones only come back after a one-second SYN retry.
    request_queue_size = 128
    daemon_threads = True


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def log_message(self, fmt, *args):  # keep the test output clean
        pass

    # --- helpers -----------------------------------------------------
    def send_json(self, obj, status=200, headers=None):
        body = json.dumps(obj).encode("utf-8")
        self.send_bytes(body, "application/json; charset=utf-8", status, headers)

    def send_bytes(self, body, ctype, status=200, headers=None):
        self.send_response(status)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(body)))
        for k, v in (headers or {}).items():
            self.send_header(k, v)
        self.end_headers()
        self.wfile.write(body)

    def stall(self):
        time.sleep(float(CONFIG.get("stall_seconds", 30)))

    def api_fault(self, fault, key):
        """Answers a fault for an API request; True when one was sent."""
        if not fault:
            return False
        if fault == "timeout":
            self.stall()
            return True
        if fault == "500":
            self.send_bytes(b"<html>Internal Server Error</html>", "text/html", 500)
            return True
        if fault == "500_once":
            with LOCK:
                first = key not in SEEN_ONCE
                SEEN_ONCE.add(key)
            if first:
                self.send_bytes(b"busy", "text/plain", 500)
                return True
            return False
        if fault == "invalid_json":
            self.send_bytes(b'{"response": {"docs": [ {"identifier": ', "application/json", 200)
            return True
        return False

    # --- dispatch ----------------------------------------------------
    def do_GET(self):
        port = self.server.server_address[1]
        url = urllib.parse.urlsplit(self.path)
        query = urllib.parse.parse_qs(url.query, keep_blank_values=True)
        path = urllib.parse.unquote(url.path)
        log({"port": port, "path": path, "query": url.query, "agent": self.headers.get("User-Agent", ""),
             "time": time.time()})
        delay = float(CONFIG.get("delay_ms", 0)) / 1000.0
        if delay > 0:
            time.sleep(delay)
        try:
            if url.path == "/advancedsearch.php":
                self.archive_search(query)
            elif url.path.startswith("/metadata/"):
                self.archive_metadata(path[len("/metadata/"):])
            elif url.path.startswith("/download/"):
                self.archive_download(url.path[len("/download/"):])
            elif url.path == "/w/api.php":
                self.commons_api(query)
            elif url.path.startswith("/files/"):
                self.commons_file(url.path[len("/files/"):])
            elif url.path.startswith("/moved/"):
                self.send_response(302)
                self.send_header("Location", "/" + url.path[len("/moved/"):])
                self.send_header("Content-Length", "0")
                self.end_headers()
            else:
                self.send_bytes(b"not found", "text/plain", 404)
        except (BrokenPipeError, ConnectionResetError):
            pass

    # --- Internet Archive --------------------------------------------
    def archive_search(self, query):
        cfg = CONFIG.get("archive", {})
        if self.api_fault(cfg.get("search_fault"), "archive-search"):
            return
        rows = int(query.get("rows", ["50"])[0])
        page = int(query.get("page", ["1"])[0])
        items = archive_items()
        start = (page - 1) * rows
        fields = query.get("fl[]", [])
        docs = []
        for item in items[start:start + rows]:
            doc = {}
            for f in fields:
                if f in item and f != "files":
                    doc[f] = item[f]
            docs.append(doc)
        self.send_json({"responseHeader": {"status": 0, "params": {"q": query.get("q", [""])[0]}},
                        "response": {"numFound": len(items), "start": start, "docs": docs}})

    def find_item(self, identifier):
        for item in archive_items():
            if item.get("identifier") == identifier:
                return item
        return None

    def archive_metadata(self, identifier):
        item = self.find_item(identifier)
        if item is None:
            self.send_json({})
            return
        if self.api_fault(item.get("metadata_fault"), "meta-" + identifier):
            return
        meta = {k: v for k, v in item.items() if k not in ("files", "metadata_fault")}
        files = []
        for f in item.get("files", []):
            entry = {k: v for k, v in f.items() if k not in ("audio", "fault", "oversize_bytes")}
            if f.get("audio") and entry.get("size") in (None, "auto"):
                entry["size"] = str(file_size(f["audio"]))
            files.append(entry)
        files.append({"name": identifier + "_meta.xml", "source": "metadata", "format": "Metadata"})
        self.send_json({"created": 1, "metadata": meta, "files": files})

    def archive_download(self, rest):
        identifier, _, name = rest.partition("/")
        name = urllib.parse.unquote(name)
        item = self.find_item(identifier)
        entry = None
        for f in (item or {}).get("files", []):
            if f.get("name") == name:
                entry = f
        if entry is None or not entry.get("audio"):
            self.send_bytes(b"no such file", "text/plain", 404)
            return
        self.serve_audio(entry, "ia-" + identifier + "/" + name)

    # --- Wikimedia Commons -------------------------------------------
    def commons_api(self, query):
        cfg = CONFIG.get("commons", {})
        with LOCK:
            COMMONS_CALLS[0] += 1
            call = COMMONS_CALLS[0]
        if call <= int(cfg.get("maxlag_first", 0)):
            self.send_json({"error": {"code": "maxlag", "info": "Waiting for a database server: 7 seconds lagged."},
                            "servedby": "fake"}, 200, {"Retry-After": "0", "X-Database-Lag": "7"})
            return
        offset = int(query.get("gsroffset", ["0"])[0])
        limit = min(int(query.get("gsrlimit", ["50"])[0]), int(cfg.get("page_size", 50)))
        page_no = offset // max(limit, 1) + 1
        if cfg.get("fault_on_page") in (None, page_no) and self.api_fault(cfg.get("search_fault"), "commons-%d" % page_no):
            return
        port = self.server.server_address[1]
        pages = commons_pages()
        out = []
        for i, p in enumerate(pages[offset:offset + limit]):
            entry = {"pageid": p["pageid"], "ns": 6, "title": p["title"], "index": offset + i + 1}
            if not p.get("no_imageinfo"):
                size = p.get("size", "auto")
                if size == "auto":
                    size = file_size(p["audio"])
                ii = {
                    "url": "http://127.0.0.1:%d/files/%d/%s" % (port, p["pageid"], urllib.parse.quote(p["title"])),
                    "descriptionurl": p.get("descriptionurl",
                                            "http://127.0.0.1:%d/wiki/%s" % (port, urllib.parse.quote(p["title"]))),
                    "size": size,
                    "mime": p.get("mime", "audio/ogg"),
                    "mediatype": "AUDIO",
                    "extmetadata": {k: {"value": v, "source": "commons-desc-page"} for k, v in p.get("meta", {}).items()},
                }
                if p.get("duration") is not None:
                    ii["duration"] = p["duration"]
                entry["imageinfo"] = [ii]
            out.append(entry)
        # Pages come in id order; "index" carries the search rank.
        out.sort(key=lambda e: e["pageid"])
        answer = {"batchcomplete": True, "query": {"pages": out}}
        if offset + limit < len(pages):
            answer["continue"] = {"gsroffset": offset + limit, "continue": "gsroffset||"}
        self.send_json(answer)

    def commons_file(self, rest):
        pageid = int(rest.split("/", 1)[0])
        for p in commons_pages():
            if p["pageid"] == pageid:
                self.serve_audio(p, "commons-%d" % pageid)
                return
        self.send_bytes(b"no such file", "text/plain", 404)

    # --- audio with faults ---------------------------------------------
    def serve_audio(self, entry, key):
        port = self.server.server_address[1]
        with LOCK:
            ACTIVE[port] = ACTIVE.get(port, 0) + 1
            active = ACTIVE[port]
        log({"event": "download", "port": port, "key": key, "active": active, "time": time.time()})
        # A request stops counting as active before its body goes out: once the
        # client has the body it may start the next download, possibly before
        # this thread would get back to the counter, which would count one too many.
        try:
            hold = float(CONFIG.get("download_delay_ms", 0)) / 1000.0
            if hold > 0:
                time.sleep(hold)
        finally:
            with LOCK:
                ACTIVE[port] -= 1
        self.serve_audio_body(entry, key)

    def serve_audio_body(self, entry, key):
        fault = entry.get("fault")
        data = audio_bytes(entry["audio"])
        ctype = "audio/mpeg"
        if fault == "timeout":
            # Headers and a first piece, then silence: the client's stall limit must end it.
            self.send_response(200)
            self.send_header("Content-Type", ctype)
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data[:1024])
            self.wfile.flush()
            self.stall()
            return
        if fault == "500":
            self.send_bytes(b"<html>Internal Server Error</html>", "text/html", 500)
            return
        if fault == "500_once":
            with LOCK:
                first = key not in SEEN_ONCE
                SEEN_ONCE.add(key)
            if first:
                self.send_bytes(b"try again", "text/plain", 500)
                return
        if fault == "truncated":
            self.send_response(200)
            self.send_header("Content-Type", ctype)
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data[: len(data) // 2])
            self.wfile.flush()
            self.close_connection = True
            return
        if fault == "oversize":
            # Far more than the archive advertised, and no length to warn the client.
            self.send_response(200)
            self.send_header("Content-Type", ctype)
            self.end_headers()
            total = int(entry.get("oversize_bytes", 8 * 1024 * 1024))
            chunk = data + b"\0" * max(0, 65536 - len(data))
            sent = 0
            while sent < total:
                piece = chunk[: min(len(chunk), total - sent)]
                self.wfile.write(piece)
                sent += len(piece)
            self.close_connection = True
            return
        self.send_bytes(data, ctype)


def main():
    if len(sys.argv) != 2:
        sys.stderr.write("usage: fake_archive.py CONFIG.json\n")
        return 2
    with open(sys.argv[1], encoding="utf-8") as f:
        CONFIG.update(json.load(f))
    servers = [Server(("127.0.0.1", 0), Handler) for _ in range(2)]
    for s in servers:
        threading.Thread(target=s.serve_forever, daemon=True).start()
    sys.stdout.write("ARCHIVE http://127.0.0.1:%d\n" % servers[0].server_address[1])
    sys.stdout.write("COMMONS http://127.0.0.1:%d/w/api.php\n" % servers[1].server_address[1])
    sys.stdout.flush()
    try:
        # Ends when the test closes our standard input (or kills us).
        sys.stdin.read()
    except KeyboardInterrupt:
        pass
    return 0  # the serving threads are daemons and end with us


if __name__ == "__main__":
    sys.exit(main())
