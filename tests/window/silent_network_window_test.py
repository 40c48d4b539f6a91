"""The real program under Xvfb behind an HTTPS proxy on loopback that accepts every connection and
never answers: the page still starts (its vault calls, the seeded dashboard drawn), while the web
font is still asked for through that proxy, and the page draws in the installed Inter.

Usage: silent_network_window_test.py HOARDKIT ARTIFACTS_DIR   (run under xvfb-run)
"""

import os
import socket
import sys
import threading
import time

from windowing import AppWindow, Session, fail, tree_mapped_files, wait_for

HOARDKIT, ARTIFACTS = sys.argv[1:3]


class SilentProxy:
    """Accepts connections, reads what the client sends first, and never writes a byte."""

    def __init__(self):
        self.server = socket.create_server(("127.0.0.1", 0))
        self.port = self.server.getsockname()[1]
        self.requests = []
        self.held = []
        threading.Thread(target=self._serve, daemon=True).start()

    def _serve(self):
        while True:
            try:
                conn, _ = self.server.accept()
            except OSError:
                return
            self.held.append(conn)
            conn.settimeout(5)
            try:
                self.requests.append(conn.recv(4096).decode("latin-1"))
            except OSError:
                pass

    def asked_for(self, host):
        return any(r.startswith("CONNECT %s:443 " % host) for r in self.requests)

    def close(self):
        self.server.close()
        for conn in self.held:
            conn.close()


def main():
    os.makedirs(ARTIFACTS, exist_ok=True)
    proxy = SilentProxy()
    session = Session("hk-window-silent-")
    proxy_url = "http://127.0.0.1:%d" % proxy.port
    for name in ("https_proxy", "http_proxy", "HTTPS_PROXY", "HTTP_PROXY"):
        session.env[name] = proxy_url
    for name in ("no_proxy", "NO_PROXY"):
        session.env.pop(name, None)
    app = None
    try:
        started = time.monotonic()
        app = AppWindow(HOARDKIT, session, ARTIFACTS, "silent", "first")
        # Before, the dashboard never came: the page's script waited for the font's style sheet.
        wait_for("the dashboard behind a silent proxy", app.shows_dashboard, timeout=40)
        print("dashboard drawn %.1f s after start behind a silent proxy"
              % (time.monotonic() - started))
        wait_for("the web font asked for through the proxy",
                 lambda: proxy.asked_for("fonts.googleapis.com"), timeout=10)
        fonts = {os.path.basename(f) for f in tree_mapped_files(app.proc.pid)
                 if "/fonts/" in f}
        if not any(f.startswith("Inter-") for f in fonts):
            fail("the page is not drawn in the installed Inter; fonts in use: %s" % sorted(fonts))
        if app.proc.poll() is not None:
            fail("HoardKit ended:\n" + app.stderr())
    finally:
        if app:
            app.close()
        session.close()
        proxy.close()


if __name__ == "__main__":
    main()
