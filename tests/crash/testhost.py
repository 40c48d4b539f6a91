"""Starts hk-testhost on a data folder of its own and calls its commands over loopback HTTP."""

import json
import os
import signal
import subprocess
import tempfile
import urllib.request
from pathlib import Path


class TestHost:
    """One hk-testhost process. `home` holds its data folder; the key store is in memory unless
    told otherwise."""

    def __init__(self, home, keyring="memory", extra_args=()):
        self.home = Path(home)
        env = dict(os.environ,
                   HOME=str(self.home),
                   XDG_DATA_HOME=str(self.home / "data"),
                   XDG_CACHE_HOME=str(self.home / "cache"))
        self.stderr = tempfile.TemporaryFile()
        self.process = subprocess.Popen(
            [os.environ["HK_TESTHOST"], "--keyring", keyring, *extra_args],
            env=env, stdout=subprocess.PIPE, stderr=self.stderr, text=True)
        line = self.process.stdout.readline()
        if not line.startswith("listening "):
            self.process.kill()
            raise RuntimeError(f"hk-testhost did not start: {line!r} {self.log()}")
        self.url = line.split()[1].rstrip("/")

    @property
    def vault_path(self):
        return self.home / "data" / "HoardKit" / "HoardKit" / "data" / "vault.db"

    def invoke_raw(self, command, body, content_type="application/json", timeout=60, headers=None):
        """POSTs `body` (bytes) and returns the decoded answer envelope."""
        request = urllib.request.Request(
            f"{self.url}/__invoke/{command}", data=body, method="POST",
            headers={"Content-Type": content_type, **(headers or {})})
        with urllib.request.urlopen(request, timeout=timeout) as response:
            assert response.status == 200, response.status
            return json.loads(response.read())

    def invoke(self, command, args=None, **kwargs):
        body = json.dumps({} if args is None else args, ensure_ascii=False).encode()
        return self.invoke_raw(command, body, **kwargs)

    def ok(self, command, args=None, **kwargs):
        answer = self.invoke(command, args, **kwargs)
        if "ok" not in answer:
            raise AssertionError(f"{command} refused: {answer}")
        return answer["ok"]

    def alive(self):
        return self.process.poll() is None

    def kill(self):
        """SIGKILL: no handler, no clean-up, no flush."""
        if self.alive():
            self.process.send_signal(signal.SIGKILL)
        self.process.wait(timeout=10)

    def stop(self):
        if self.alive():
            self.process.terminate()
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.process.stdout.close()

    def log(self):
        self.stderr.seek(0)
        return self.stderr.read().decode(errors="replace")

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()
        self.stderr.close()
