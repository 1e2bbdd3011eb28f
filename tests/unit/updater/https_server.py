#!/usr/bin/env python3
"""A small HTTPS server for the updater tests.

Routes come from a JSON file, read again on every request:
  {"/path": {"status": 200, "body": "text" | "body_file": "/abs/file",
             "content_type": "...", "content_length": 123}}
A route may also give "headers" (extra response headers, such as Location),
"stall": "before_headers" (the TLS handshake completes, then nothing is sent) or
"after_headers" (the status and headers are sent, then the body never comes),
or "endless": true (a 200 whose body never ends). A stalled answer waits until
the client goes away. Paths without a route answer 404. Every request is appended to the log file as
one JSON line: {"path": ..., "headers": {...}}.
"""
import argparse
import http.server
import json
import os
import ssl
import threading


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cert", required=True)
    ap.add_argument("--key", required=True)
    ap.add_argument("--routes", required=True)
    ap.add_argument("--log", required=True)
    ap.add_argument("--port-file", required=True)
    args = ap.parse_args()
    lock = threading.Lock()

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, fmt, *a):
            pass

        def wait_for_close(self):
            self.close_connection = True
            try:
                while self.connection.recv(4096):
                    pass
            except OSError:
                pass

        def do_GET(self):
            with lock:
                with open(args.log, "a", encoding="utf-8") as f:
                    f.write(json.dumps({"path": self.path, "headers": dict(self.headers.items())}) + "\n")
            with open(args.routes, encoding="utf-8") as f:
                routes = json.load(f)
            route = routes.get(self.path) or routes.get(self.path.split("?")[0])
            if route is None:
                route = {"status": 404, "body": "not found"}
            if route.get("stall") == "before_headers":
                self.wait_for_close()
                return
            if route.get("endless"):
                self.send_response(200)
                self.send_header("Content-Type", route.get("content_type", "application/json"))
                self.send_header("Connection", "close")
                self.end_headers()
                self.close_connection = True
                chunk = b"[" * 65536
                try:
                    while True:
                        self.wfile.write(chunk)
                except OSError:
                    pass
                return
            status = route.get("status", 200)
            if "body_file" in route:
                with open(route["body_file"], "rb") as f:
                    body = f.read()
            else:
                body = route.get("body", "").encode("utf-8")
            self.send_response(status)
            if status != 204:
                self.send_header("Content-Type", route.get("content_type", "application/json"))
                self.send_header("Content-Length", str(route.get("content_length", len(body))))
            for name, value in route.get("headers", {}).items():
                self.send_header(name, value)
            self.end_headers()
            if route.get("stall") == "after_headers":
                self.wfile.flush()
                self.wait_for_close()
                return
            if status != 204:
                self.wfile.write(body)
            if "content_length" in route:
                self.close_connection = True

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(args.cert, args.key)
    server.socket = ctx.wrap_socket(server.socket, server_side=True)
    tmp = args.port_file + ".tmp"
    with open(tmp, "w") as f:
        f.write("%d\n" % server.server_address[1])
    os.replace(tmp, args.port_file)
    server.serve_forever()


if __name__ == "__main__":
    main()
