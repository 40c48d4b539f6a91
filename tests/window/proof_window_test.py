"""Containment of the real window under Xvfb: a page can load no code from elsewhere (remote and
font-host scripts, modules, eval, fetch, frames) and cannot take the web view away from the app
(location, file and data addresses, form posts, meta refresh, pop-ups); a link that the user
clicks leaves the program only for http(s), to the system browser, and the web view itself never
fetches it. A loopback observer records every request that gets out.

Usage: proof_window_test.py PROOFAPP   (under xvfb-run and a private bus)
"""

import http.server
import os
import subprocess
import sys
import threading
import unittest

from windowing import Program, fresh_env, install_handler, main_title, wait_window

PROOFAPP = sys.argv[1]


def expected_lines(observer):
    """The page's reports, in order, with the observer at `observer`."""
    return [
        "remote script blocked, ran false",
        "font-host script blocked",
        "module blocked",
        "eval blocked",
        "function blocked",
        "fetch blocked",
        "violations connect-src frame-src script-src script-src-elem",
        "location still hoardkit://app/index.html",
        "file still hoardkit://app/index.html",
        "replace still hoardkit://app/index.html",
        "form still hoardkit://app/index.html",
        "refresh still hoardkit://app/index.html",
        "popup still hoardkit://app/index.html",
        "click",
        "clicked file:///etc/hostname, still hoardkit://app/index.html",
        "click",
        "clicked data:text/html,<p>leak</p>, still hoardkit://app/index.html",
        "click",
        "clicked %s/popup, still hoardkit://app/index.html" % observer,
    ]


class Observer(http.server.ThreadingHTTPServer):
    """Records the path of every request; answers with a script that would mark itself run."""

    def __init__(self):
        self.requests = []
        observer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def answer(self):
                observer.requests.append(self.command + " " + self.path)
                body = b"window.remoteRan = true;"
                self.send_response(200)
                self.send_header("Content-Type", "text/javascript")
                self.send_header("Content-Length", str(len(body)))
                self.send_header("Access-Control-Allow-Origin", "*")
                self.end_headers()
                self.wfile.write(body)

            do_GET = do_POST = answer

        # Port 0: any free port, so a busy one cannot fail the test.
        super().__init__(("127.0.0.1", 0), Handler)
        self.url = "http://127.0.0.1:%d" % self.server_address[1]


# Every program that an address could be handed to: the browser for http(s), and the openers of
# files, folders and other schemes.
HANDLED = ["x-scheme-handler/http", "x-scheme-handler/https", "x-scheme-handler/file",
           "x-scheme-handler/data", "text/plain", "text/html", "inode/directory",
           "application/octet-stream"]


class Containment(unittest.TestCase):
    def test_page_stays_in_the_app(self):
        observer = Observer()
        threading.Thread(target=observer.serve_forever, daemon=True).start()
        env = fresh_env()
        env["HK_OBSERVER"] = observer.url
        record = install_handler(env, HANDLED)
        app = Program([PROOFAPP], env)
        try:
            for want in expected_lines(observer.url):
                _, line = app.next_line()
                self.assertEqual(line, "[page] " + want)
                if want == "click":
                    window = wait_window(main_title())
                    subprocess.run(["xdotool", "mousemove", "--window", window, "600", "400",
                                    "click", "1"], check=True)
            self.assertEqual(app.proc.wait(timeout=20), 0)
        finally:
            app.stop()
            observer.shutdown()
        self.assertEqual(observer.requests, [], "the web view fetched from elsewhere")
        handed = []
        if os.path.exists(record):
            with open(record) as f:
                handed = f.read().split()
        self.assertEqual(handed, [observer.url + "/popup"], "only the clicked web link leaves")


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
