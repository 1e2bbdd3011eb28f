"""Mock workspace service: HTTPS on 127.0.0.1 (443, 8443; plain HTTP on 80), every sandbox host
name, configured per test.

Paths it answers:
  /konsol/...                 the test console page (konsol.html), which runs the steps a test
                              queues for its origin through window.__PERLO__ and reports back
  /__adimlar?koken=O&bekle=1  the console's long poll for the steps queued for origin O
  /__rapor                    POST: one report of the console (JSON object)
  /panel/...                  a page whose title shows its path
  /api/saglik                 the health answer, by default {"urun":"perlo"}, readable from any origin
  /uygulama/guncelleme.json   scripted update answers, per host (service domain, support host)
  anything added with add_file(), per host (update packages, signatures)

The test talks to the service in-process: every setter takes a lock, every recorded thing
(request, report, TLS handshake) is appended under a condition the waiters use.
"""

import html
import json
import os
import socket
import ssl
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

from .record import Recorder

HERE = os.path.dirname(os.path.abspath(__file__))
CONSOLE_PAGE = os.path.join(HERE, "konsol.html")

SERVICE_DOMAIN = "perlo.example"
SUPPORT_HOST = "destek.tasmiro.example"
UPDATE_PATH = "/uygulama/guncelleme.json"
POLL_HOLD_SECONDS = 10.0


# Scripted answers. Each is a small dict the handler understands; these build them.
def json_answer(value, status=200):
    return {"status": status, "body": json.dumps(value).encode(), "type": "application/json"}


def text_answer(text, status=200, content_type="text/plain; charset=utf-8"):
    return {"status": status, "body": text.encode(), "type": content_type}


def status_answer(status):
    return {"status": status, "body": b"", "type": None}


def redirect_answer(location, status=302):
    """A redirect to location."""
    return {"status": status, "body": b"", "type": None, "headers": (("Location", location),)}


def cacheable_answer(answer):
    """answer without the "Cache-Control: no-store" every answer carries otherwise, so that the
    engine may keep its page for back and forward."""
    return dict(answer, cacheable=True)


def stall_answer():
    """Hold the connection without answering (after the TLS handshake) until the client goes."""
    return {"stall": True}


def endless_answer(content_type="application/json"):
    """A 200 whose body never ends (no length announced), until the client goes."""
    return {"endless": True, "type": content_type}


def cut_connection():
    """Close the connection without sending any response."""
    return {"cut": True}


class _ConsoleQueue:
    """Steps queued for one page origin. A page acknowledges a step before running it, so a step
    that was fetched by a page that went away before starting it goes to the next page."""

    def __init__(self):
        self.steps = []
        self.next_index = 0


class Service:
    def __init__(self, certs, ports=(443, 8443), plain_ports=(80,), address="127.0.0.1"):
        self.certs = certs
        self.address = address
        self.ports = tuple(ports)
        self.plain_ports = tuple(plain_ports)   # the same answers over plain HTTP
        self.requests = Recorder()     # every request: host, port, method, path, headers
        self.reports = Recorder()      # every console report
        self.tls = Recorder()          # every handshake: sni, port, ok, error
        self._lock = threading.Condition()
        self._servers = {}
        self._connections = {}         # port -> set of live sockets
        self._health = {}              # host -> answer; None key = every host
        self._updates = {}             # host -> list of answers (last one repeats)
        self._files = {}               # (host or None, path) -> answer
        self._answers = {}             # (host or None, request target) -> answer, before all else
        self._bad_cert_hosts = set()
        self._queues = {}
        self._good_ctx = self._context(certs.server_cert, certs.server_key)
        self._bad_ctx = self._context(certs.bad_cert, certs.bad_key)
        self._good_ctx.sni_callback = self._pick_certificate
        with open(CONSOLE_PAGE, "rb") as f:
            self._console_page = f.read()

    # ---- lifecycle -------------------------------------------------------------------------
    def start(self):
        for port in self.ports + self.plain_ports:
            self.open_port(port)

    def stop(self):
        for port in list(self._servers):
            self.close_port(port)

    def open_port(self, port, tls=None):
        """Starts listening on port: plain HTTP when it is one of plain_ports or tls is False."""
        with self._lock:
            if port in self._servers:
                return
            if tls is False and port not in self.plain_ports:
                self.plain_ports += (port,)
            server = _Server((self.address, port), _Handler, self, port,
                             tls=port not in self.plain_ports)
            self._servers[port] = server
            self._connections.setdefault(port, set())
        threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.05},
                         name=f"service-{port}", daemon=True).start()

    def close_port(self, port):
        """Stop listening on port and drop its open connections: the port is closed."""
        with self._lock:
            server = self._servers.pop(port, None)
            conns = list(self._connections.get(port, ()))
        if server is None:
            return
        server.shutdown()
        server.server_close()
        for c in conns:
            try:
                c.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    # ---- configuration ---------------------------------------------------------------------
    def set_health(self, answer, host=None):
        """Answer of /api/saglik (for one host, or every host when host is None)."""
        with self._lock:
            self._health[host] = answer

    def set_update_answers(self, host, answers):
        """Answers of /uygulama/guncelleme.json on host, used in order; the last one repeats."""
        with self._lock:
            self._updates[host] = list(answers)

    def add_file(self, path, data, host=None, content_type="application/octet-stream"):
        with self._lock:
            self._files[(host, path)] = {"status": 200, "body": data, "type": content_type}

    def add_answer(self, path, answer, host=None):
        """Answers the request target path (query included) on host, or on every host, with
        answer; it takes precedence over everything else, the console and the panel included."""
        with self._lock:
            self._answers[(host, path)] = dict(answer)

    def present_bad_certificate(self, host, bad=True):
        """Make host (by server name) present the certificate the test CA did not sign."""
        with self._lock:
            (self._bad_cert_hosts.add if bad else self._bad_cert_hosts.discard)(host)

    def console_steps(self, origin, steps):
        """Queue steps for the console page of origin, e.g. "https://acme.perlo.example"."""
        with self._lock:
            queue = self._queues.setdefault(origin, _ConsoleQueue())
            for step in steps:
                queue.steps.append(dict(step))
            self._lock.notify_all()

    # ---- waiting ---------------------------------------------------------------------------
    def wait_report(self, predicate, timeout):
        return self.reports.wait_for(predicate, timeout)

    def wait_request(self, predicate, timeout):
        return self.requests.wait_for(predicate, timeout)

    # ---- used by the handler ---------------------------------------------------------------
    def _context(self, cert, key):
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.minimum_version = ssl.TLSVersion.TLSv1_2
        ctx.load_cert_chain(cert, key)
        ctx.set_alpn_protocols(["http/1.1"])
        return ctx

    def _pick_certificate(self, sslsock, server_name, _ctx):
        sslsock.perlo_sni = server_name
        with self._lock:
            bad = server_name in self._bad_cert_hosts
        if bad:
            sslsock.context = self._bad_ctx
        return None

    def _track(self, port, sock, add):
        with self._lock:
            conns = self._connections.setdefault(port, set())
            (conns.add if add else conns.discard)(sock)

    def _answer_for(self, host, path):
        with self._lock:
            if path == "/api/saglik":
                return self._health.get(host, self._health.get(None, json_answer({"urun": "perlo"})))
            if path == UPDATE_PATH and host in self._updates:
                answers = self._updates[host]
                return answers.pop(0) if len(answers) > 1 else answers[0]
            return self._files.get((host, path)) or self._files.get((None, path))

    def _added_answer(self, host, path):
        with self._lock:
            return self._answers.get((host, path)) or self._answers.get((None, path))

    def _take_steps(self, origin, wait):
        end = time.monotonic() + (POLL_HOLD_SECONDS if wait else 0)
        with self._lock:
            while True:
                queue = self._queues.get(origin)
                if queue and queue.next_index < len(queue.steps):
                    return [dict(s, sira=i) for i, s in enumerate(queue.steps)
                            if i >= queue.next_index]
                left = end - time.monotonic()
                if left <= 0:
                    return []
                self._lock.wait(left)

    def _acknowledge(self, origin, index):
        with self._lock:
            queue = self._queues.get(origin)
            if queue and isinstance(index, int) and index >= queue.next_index:
                queue.next_index = index + 1


class _Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    request_queue_size = 64

    def __init__(self, address, handler, service, port, tls=True):
        self.service = service
        self.port = port
        self.tls = tls
        super().__init__(address, handler)

    def finish_request(self, request, client_address):
        svc = self.service
        svc._track(self.port, request, True)
        if not self.tls:
            try:
                self.RequestHandlerClass(request, client_address, self)
            finally:
                svc._track(self.port, request, False)
            return
        # The handshake happens on the connection's own thread, never in the accept loop.
        tls = svc._good_ctx.wrap_socket(request, server_side=True, do_handshake_on_connect=False)
        try:
            tls.settimeout(30)
            try:
                tls.do_handshake()
            except (ssl.SSLError, OSError) as e:
                svc.tls.add({"port": self.port, "sni": getattr(tls, "perlo_sni", None),
                             "ok": False, "error": str(e), "time": time.monotonic()})
                return
            svc.tls.add({"port": self.port, "sni": getattr(tls, "perlo_sni", None),
                         "ok": True, "error": None, "time": time.monotonic()})
            tls.settimeout(None)
            self.RequestHandlerClass(tls, client_address, self)
        finally:
            svc._track(self.port, request, False)
            try:
                tls.close()
            except OSError:
                pass

    def shutdown_request(self, request):
        try:
            request.close()
        except OSError:
            pass

    def handle_error(self, request, client_address):
        pass  # a client that went away mid-answer is normal here


class _Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "PerloMock/1"

    def log_message(self, *args):
        pass

    # Host name without port, and the port the client named (default 443).
    def _host(self):
        raw = (self.headers.get("Host") or "").strip().lower()
        if raw.startswith("["):
            return raw, self.server.port
        name, _, port = raw.partition(":")
        return name, int(port) if port.isdigit() else (443 if self.server.tls else 80)

    def _record(self, body=b""):
        host, _ = self._host()
        self.server.service.requests.add({
            "host": host, "port": self.server.port, "method": self.command, "path": self.path,
            "headers": {k.lower(): v for k, v in self.headers.items()}, "body": body,
            "sni": getattr(self.connection, "perlo_sni", None), "time": time.monotonic()})

    def _send(self, answer, extra_headers=()):
        if answer.get("stall"):
            self.close_connection = True
            try:
                while self.connection.recv(4096):
                    pass
            except OSError:
                pass
            return
        if answer.get("endless"):
            self.close_connection = True
            self.send_response(200)
            self.send_header("Content-Type", answer["type"])
            self.send_header("Connection", "close")
            self.end_headers()
            chunk = b"[" * 65536
            try:
                while True:
                    self.wfile.write(chunk)
            except OSError:
                pass
            return
        if answer.get("cut"):
            self.close_connection = True
            try:
                self.connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            return
        status = answer["status"]
        body = answer.get("body", b"")
        self.send_response(status)
        if answer.get("type") and status not in (204, 304):
            self.send_header("Content-Type", answer["type"])
        if not answer.get("cacheable"):
            self.send_header("Cache-Control", "no-store")
        for k, v in tuple(answer.get("headers", ())) + tuple(extra_headers):
            self.send_header(k, v)
        if status in (204, 304):
            body = b""
        else:
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD" and body:
            self.wfile.write(body)

    def _cors(self):
        return (("Access-Control-Allow-Origin", "*"),
                ("Access-Control-Allow-Methods", "GET, OPTIONS"),
                ("Access-Control-Allow-Headers", "*"))

    def do_OPTIONS(self):
        self._record()
        self._send(status_answer(204), self._cors())

    def do_HEAD(self):
        self.do_GET()

    def do_GET(self):
        self._record()
        svc = self.server.service
        url = urllib.parse.urlsplit(self.path)
        path = url.path
        query = urllib.parse.parse_qs(url.query)
        host, _ = self._host()

        added = svc._added_answer(host, self.path)
        if added:
            self._send(added)
        elif path == "/api/saglik":
            self._send(svc._answer_for(host, path), self._cors())
        elif path.startswith("/konsol/"):
            self._send({"status": 200, "body": svc._console_page, "type": "text/html; charset=utf-8"})
        elif path == "/__adimlar":
            origin = (query.get("koken") or [""])[0]
            steps = svc._take_steps(origin, wait=(query.get("bekle") or ["0"])[0] == "1")
            self._send(json_answer(steps))
        elif path == "/panel" or path.startswith("/panel/"):
            shown = html.escape(self.path)
            page = (f"<!doctype html><html lang=\"tr\"><head><meta charset=\"utf-8\">"
                    f"<title>Panel {shown}</title></head><body><h1>Panel</h1>"
                    f"<p id=\"yol\">{shown}</p></body></html>")
            self._send(text_answer(page, content_type="text/html; charset=utf-8"))
        else:
            answer = svc._answer_for(host, path)
            self._send(answer if answer else text_answer("not found", status=404))

    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length > 0 else b""
        self._record(body)
        svc = self.server.service
        if urllib.parse.urlsplit(self.path).path != "/__rapor":
            self._send(text_answer("not found", status=404))
            return
        try:
            report = json.loads(body)
            if not isinstance(report, dict):
                raise ValueError("not an object")
        except ValueError:
            self._send(text_answer("bad report", status=400))
            return
        report["_time"] = time.monotonic()
        if report.get("tur") == "basladi":
            svc._acknowledge(report.get("koken"), report.get("sira"))
        svc.reports.add(report)
        self._send(status_answer(204))
