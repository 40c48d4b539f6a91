"""A release feed on loopback HTTPS for the update tests.

Usage: feed_server.py DIR [--plain]
Makes a test CA and a server certificate for 127.0.0.1 in DIR (ca.pem, server.pem, server.key),
listens on 127.0.0.1 on a free port and prints "listening PORT". With --plain it serves plain
HTTP instead, without certificates: what a client that insists on HTTPS must never reach. Each request is answered from
DIR/routes.json, read anew for every request:
  {"/path": {"status": 200, "body": "text" | "body_file": "name in DIR",
             "headers": {"Name": "value"}, "chunks": [sizes], "no_length": false,
             "length": Content-Length to claim in place of the body's own,
             "endless": true to send the body again and again until the client leaves,
             "stall": seconds of silence after the headers,
             "chunk_delay": seconds before each chunk (0.15)}}
and appended to DIR/requests.log as one JSON line with its path and Accept header.
"""

import json
import os
import ssl
import subprocess
import sys
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


def make_certificates(folder):
    def openssl(*args):
        subprocess.run(["openssl", *args], check=True, capture_output=True)

    ca_key, ca = os.path.join(folder, "ca.key"), os.path.join(folder, "ca.pem")
    key, csr = os.path.join(folder, "server.key"), os.path.join(folder, "server.csr")
    cert, ext = os.path.join(folder, "server.pem"), os.path.join(folder, "server.ext")
    openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
            "-nodes", "-keyout", ca_key, "-out", ca, "-days", "2", "-subj", "/CN=HoardKit test CA")
    openssl("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
            "-keyout", key, "-out", csr, "-subj", "/CN=127.0.0.1")
    with open(ext, "w") as f:
        f.write("subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n")
    openssl("x509", "-req", "-in", csr, "-CA", ca, "-CAkey", ca_key, "-CAcreateserial",
            "-out", cert, "-days", "2", "-extfile", ext)
    return cert, key


class Handler(BaseHTTPRequestHandler):
    folder = "."

    def log_message(self, *args):
        pass

    def do_GET(self):
        with open(os.path.join(self.folder, "requests.log"), "a") as log:
            log.write(json.dumps({"path": self.path, "accept": self.headers.get("Accept"),
                                  "agent": self.headers.get("User-Agent")}) + "\n")
        try:
            with open(os.path.join(self.folder, "routes.json")) as f:
                routes = json.load(f)
        except FileNotFoundError:
            routes = {}
        route = routes.get(self.path, {"status": 404, "body": "not here"})
        if "body_file" in route:
            with open(os.path.join(self.folder, route["body_file"]), "rb") as f:
                body = f.read()
        else:
            body = route.get("body", "").encode()

        self.send_response(route.get("status", 200))
        for name, value in route.get("headers", {}).items():
            self.send_header(name, value)
        if not route.get("no_length"):
            self.send_header("Content-Length", str(route.get("length", len(body))))
        self.send_header("Connection", "close")
        self.end_headers()
        try:
            self.wfile.flush()
            time.sleep(route.get("stall", 0))
            self.send_body(route, body)
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
            pass  # the client gave up, as the tests of limits expect

    def send_body(self, route, body):
        if route.get("endless"):
            while True:
                self.wfile.write(body)
        chunks = route.get("chunks")
        if not chunks:
            self.wfile.write(body)
            return
        offset = 0
        for size in chunks:
            time.sleep(route.get("chunk_delay", 0.15))
            self.wfile.write(body[offset:offset + size])
            self.wfile.flush()
            offset += size


def main():
    folder = sys.argv[1]
    Handler.folder = folder
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    if sys.argv[2:] != ["--plain"]:
        cert, key = make_certificates(folder)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print(f"listening {server.server_address[1]}", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
