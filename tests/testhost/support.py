"""Starting hk-testhost for the tests of this folder.

Env: HK_TESTHOST (the binary), HK_SOURCE_DIR (the source tree).
"""

import json
import os
import re
import shutil
import subprocess
import tempfile
import time
import urllib.error
import urllib.request

TESTHOST = os.environ["HK_TESTHOST"]
SOURCE_DIR = os.environ["HK_SOURCE_DIR"]


class TestHost:
    """One hk-testhost on a fresh data folder; use as a context manager."""

    def __init__(self, *args, env=None):
        self.home = tempfile.mkdtemp(prefix="hk-testhost-")
        self.env = dict(os.environ)
        self.env.update(HOME=self.home, XDG_DATA_HOME=os.path.join(self.home, "data"),
                        XDG_CACHE_HOME=os.path.join(self.home, "cache"))
        self.env.update(env or {})
        self.stderr_path = os.path.join(self.home, "stderr")
        self.args = list(args) or ["--keyring", "memory"]

    def __enter__(self):
        self.stderr_file = open(self.stderr_path, "wb")
        self.proc = subprocess.Popen([TESTHOST, *self.args], env=self.env, stdout=subprocess.PIPE,
                                     stderr=self.stderr_file, text=True)
        line = self.proc.stdout.readline()
        match = re.fullmatch(r"listening (http://127\.0\.0\.1:(\d+)/)\n", line)
        if not match:
            self.proc.kill()
            raise AssertionError("no ready line, got %r; stderr: %s" % (line, self.stderr()))
        self.url = match.group(1)
        self.origin = self.url.rstrip("/")
        return self

    def __exit__(self, *exc):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.proc.stdout.close()
        self.stderr_file.close()
        shutil.rmtree(self.home, ignore_errors=True)

    def stderr(self):
        with open(self.stderr_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def get(self, path):
        """(status, headers, body bytes)"""
        try:
            with urllib.request.urlopen(self.url + path.lstrip("/"), timeout=10) as r:
                return r.status, r.headers, r.read()
        except urllib.error.HTTPError as e:
            return e.code, e.headers, e.read()

    def invoke_raw(self, command, body=b"{}", content_type="application/json", origin=None):
        """The answer body of POST /__invoke/<command>, as text."""
        headers = {"Content-Type": content_type}
        if origin:
            headers["Origin"] = origin
        request = urllib.request.Request(
            self.url + "__invoke/" + urllib.request.quote(command, safe=""), data=body,
            headers=headers, method="POST")
        with urllib.request.urlopen(request, timeout=30) as r:
            assert r.status == 200
            return r.read().decode("utf-8")

    def invoke(self, command, args=None, **kw):
        """The parsed answer: {"ok": …} or {"err": …}."""
        body = json.dumps({} if args is None else args).encode()
        return json.loads(self.invoke_raw(command, body, **kw))


def wait_for(what, probe, timeout=10.0):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        value = probe()
        if value:
            return value
        time.sleep(0.05)
    raise AssertionError("timed out waiting for " + what)
