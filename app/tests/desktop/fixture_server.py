#!/usr/bin/env python3
"""Serves the desktop tests' fixture pages on 127.0.0.1 (a free port, printed first) and appends
every POST /report body, one a line, to the file given as the second argument. With a certificate
and key as third and fourth arguments it speaks https."""
import http.server
import ssl
import sys

site, reports = sys.argv[1], sys.argv[2]


class Handler(http.server.SimpleHTTPRequestHandler):
    def __init__(self, *a, **kw):
        super().__init__(*a, directory=site, **kw)

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", 0))).decode("utf-8", "replace")
        with open(reports, "a", encoding="utf-8") as f:
            f.write(body.replace("\n", " ") + "\n")
        self.send_response(204)
        self.end_headers()

    def end_headers(self):
        # The cache fixture: the page is never cached and signs in with a cookie; its script
        # may be cached for a day. Every request under /cache/ is reported with its cookie.
        if self.path.startswith("/cache/"):
            if "page.html" in self.path:
                self.send_header("Cache-Control", "no-store")
                self.send_header("Set-Cookie", "session=kept; Max-Age=3600; Path=/")
            else:
                self.send_header("Cache-Control", "max-age=86400")
        super().end_headers()

    def do_GET(self):
        if self.path.startswith("/cache/"):
            with open(reports, "a", encoding="utf-8") as f:
                f.write("GET %s cookie=%s\n" % (self.path.split("?")[0], self.headers.get("Cookie", "")))
        super().do_GET()

    def log_message(self, *a):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
if len(sys.argv) > 4:
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(sys.argv[3], sys.argv[4])
    server.socket = context.wrap_socket(server.socket, server_side=True)
print(server.server_address[1], flush=True)
server.serve_forever()
