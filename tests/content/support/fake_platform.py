"""Stand-in for the web platform and its asset service, for tests only.

Listens on 127.0.0.1 at a free port, prints the port on one line, serves until stdin closes
or it is killed. GET /last answers the previous request as JSON (method, path, headers, body).
"""
import json
import socket
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

LAST = {}
LOCK = threading.Lock()

JOIN_ANSWERS = {
    "ok": (200, {"host": "game.example", "port": 25565, "token": "tok-1"}),
    "frac": (200, {"host": "h", "port": 25565.9, "token": "t"}),
    "port0": (200, {"host": "h", "port": 0, "token": "t"}),
    "port65536": (200, {"host": "h", "port": 65536, "token": "t"}),
    "portstr": (200, {"host": "h", "port": "25565", "token": "t"}),
    "notoken": (200, {"host": "h", "port": 1}),
    "denied": (403, {"message": "this game is private"}),
    "nomessage": (500, {"error": 1}),
    "numbermessage": (400, {"message": 5}),
}


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def remember(self, body):
        with LOCK:
            LAST.clear()
            LAST.update(method=self.command, path=self.path,
                        headers=[[k, v] for k, v in self.headers.items()],
                        body=body.decode("latin-1"))

    def answer(self, status, body, content_type="application/octet-stream"):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if body:
            self.wfile.write(body)

    def read_body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length else b""

    def do_POST(self):
        body = self.read_body()
        self.remember(body)
        if not self.path.endswith("/v1/join"):
            return self.answer(404, b"<html>no</html>", "text/html")
        try:
            code = json.loads(body)["code"]
        except Exception:
            return self.answer(400, b"{\"message\":\"bad body\"}", "application/json")
        if code == "html404":
            return self.answer(404, b"<html><body>Not Found</body></html>", "text/html")
        if code == "garbage200":
            return self.answer(200, b"host=h", "text/plain")
        status, obj = JOIN_ANSWERS.get(code, (404, {"message": "unknown code " + code}))
        self.answer(status, json.dumps(obj).encode(), "application/json")

    def do_GET(self):
        path = self.path
        if path == "/last":
            with LOCK:
                return self.answer(200, json.dumps(LAST).encode(), "application/json")
        self.remember(b"")
        if path == "/garbage":
            # Not HTTP at all: no status line.
            self.wfile.write(b"garbage without a status line\r\n\r\n")
            self.close_connection = True
            return
        if path.startswith("/redirect"):
            self.send_response(302)
            self.send_header("Location", "/v1/assets/9/file")
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if path.startswith("/bytes/"):
            # A body of exactly that many bytes, with its length.
            return self.answer(200, b"b" * int(path[len("/bytes/"):]))
        parts = path.split("?")[0].strip("/").split("/")
        if len(parts) == 4 and parts[:2] == ["v1", "assets"] and parts[3] == "file":
            return self.asset(parts[2])
        self.answer(404, b"no such page", "text/plain")

    def asset(self, ident):
        if ident in ("404", "500", "204"):
            return self.answer(int(ident), b"" if ident == "204" else b"failed", "text/plain")
        if ident == "200":
            return self.answer(200, b"")
        if ident == "1000":
            # Head at once, then a body that never comes.
            self.send_response(200)
            self.send_header("Content-Length", "100")
            self.end_headers()
            self.wfile.flush()
            time.sleep(30)
            return
        if ident == "1001":
            time.sleep(30)  # no answer at all for a long time
            return
        if ident in ("1002", "1003"):
            return self.endless(declared=ident == "1003")
        if ident.startswith("3") and len(ident) == 4:
            time.sleep(0.2)  # a slightly slow asset
        self.answer(200, ("asset-" + ident).encode())

    def endless(self, declared):
        """A body that never ends: without a length (ended only by closing), or with a false one
        of 100 GiB. Stops when the client goes, or after 30 seconds at the latest."""
        self.send_response(200)
        if declared:
            self.send_header("Content-Length", str(100 * 1024 ** 3))
        else:
            self.send_header("Connection", "close")
        self.end_headers()
        self.close_connection = True
        chunk = b"e" * 65536
        deadline = time.monotonic() + 30
        try:
            while time.monotonic() < deadline:
                self.wfile.write(chunk)
        except OSError:
            pass  # the client stopped reading and closed


def main():
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    print(server.server_address[1], flush=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    sys.stdin.read()  # the test closes our stdin (or kills us) to stop the server


if __name__ == "__main__":
    main()
