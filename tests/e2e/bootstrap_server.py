#!/usr/bin/env python3
"""The cloud platform's bootstrap server for the OpenVPN page's tests: "register_client" answers
the JSON in --reply, "acknowledge_bootstrap" answers {}; each request's path and body are
appended to --log as one JSON line. HTTPS with --cert/--key unless --plain; --redirect sends
every request there with a 307. Prints "listening PORT" once it serves."""
import argparse
import http.server
import json
import ssl
import sys


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--plain", action="store_true")
    parser.add_argument("--reply", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--redirect")
    options = parser.parse_args()

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_POST(self):
            length = int(self.headers.get("Content-Length", "0"))
            body = self.rfile.read(length).decode("utf-8", "replace")
            with open(options.log, "a") as log:
                log.write(json.dumps({"path": self.path, "body": body,
                                      "type": self.headers.get("Content-Type", "")}) + "\n")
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
