#!/usr/bin/env python3
"""The cloud platform's bootstrap server for the OpenVPN page's tests: "register_client" answers
the JSON in --reply, "acknowledge_bootstrap" answers {}; each request's path and body are
appended to --log as one JSON line. HTTPS with --cert/--key unless --plain; --redirect sends
every request there with a 307. --hold plays a server that never finishes: "before-tls" accepts
and says nothing, "after-tls" takes the request and never answers, "trickle" answers a byte a
second, "endless" answers without end; each connection prints "accepted"; with --hold-path only the
requests to that path are held (the others answered as usual). Prints "listening PORT" once it
serves."""
import argparse
import http.server
import json
import socket
import ssl
import sys
import time


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--plain", action="store_true")
    parser.add_argument("--reply", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--redirect")
    parser.add_argument("--hold", choices=["before-tls", "after-tls", "trickle", "endless"])
    parser.add_argument("--hold-path")
    options = parser.parse_args()

    if options.hold == "before-tls":
        listener = socket.create_server(("127.0.0.1", options.port))
        print("listening %d" % listener.getsockname()[1], flush=True)
        held = []
        while True:
            held.append(listener.accept()[0])
            print("accepted", flush=True)

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_POST(self):
            length = int(self.headers.get("Content-Length", "0"))
            body = self.rfile.read(length).decode("utf-8", "replace")
            with open(options.log, "a") as log:
                log.write(json.dumps({"path": self.path, "body": body,
                                      "type": self.headers.get("Content-Type", "")}) + "\n")
            if options.hold and options.hold_path in (None, self.path):
                print("accepted", flush=True)
                self.hold()
                return
            if options.redirect:
                self.send_response(307)
                self.send_header("Location", options.redirect + self.path)
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            if self.path == "/register_client":
                with open(options.reply, "rb") as f:
                    answer = f.read()
            else:
                answer = b"{}"
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(answer)))
            self.end_headers()
            self.wfile.write(answer)

        def hold(self):
            if options.hold == "after-tls":
                time.sleep(3600)
                return
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.end_headers()
            chunk = b"[" * (1 if options.hold == "trickle" else 65536)
            try:
                while True:
                    self.wfile.write(chunk)
                    self.wfile.flush()
                    if options.hold == "trickle":
                        time.sleep(1)
            except OSError:
                pass

        def log_message(self, *args):
            pass

    server = http.server.HTTPServer(("127.0.0.1", options.port), Handler)
    if not options.plain:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(options.cert, options.key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print("listening %d" % server.server_address[1], flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    sys.exit(main())
