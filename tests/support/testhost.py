"""hk-testhost (env HK_TESTHOST) on a data folder of its own, its commands called over loopback
HTTP; and the process helpers that the python tests share."""

import fcntl
import json
import os
import re
import shutil
import signal
import subprocess
import tempfile
import time
import urllib.error
import urllib.request
from pathlib import Path

# The program's version: the project version, which ctest passes to the suites that check it.
VERSION = os.environ.get("HK_VERSION")
# The line of a start whose init_vault waits for another start that is making the vault.
WAITING_LINE = "[vault] init: waiting for another start that is making this vault"


def home_env(home, **extra):
    """The environment with `home` as HOME and the XDG data and cache folders in it."""
    env = dict(os.environ)
    env.update(HOME=str(home), XDG_DATA_HOME=os.path.join(home, "data"),
               XDG_CACHE_HOME=os.path.join(home, "cache"))
    env.update(extra)
    return env


def stop(proc):
    """Ends a process politely, then by force after ten seconds."""
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def data_folder(home):
    """The data folder of a program whose home_env has `home`."""
    return Path(home) / "data" / "HoardKit" / "HoardKit" / "data"


def seconds_to_end(proc, since, timeout=10.0):
    """Seconds from `since` (a time.monotonic()) until the process ended, or None when it still
    runs `timeout` seconds from now."""
    try:
        proc.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        return None
    return time.monotonic() - since


class FolderLock:
    """The lock that a start holds on its data folder while it makes the vault: an exclusive flock
    of the folder, made new with mode 0700. Held until release() or the end of a with block."""

    def __init__(self, folder):
        os.makedirs(folder, mode=0o700)
        self.fd = os.open(folder, os.O_RDONLY | os.O_DIRECTORY)
        fcntl.flock(self.fd, fcntl.LOCK_EX)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.release()

    def release(self):
        if self.fd is not None:
            os.close(self.fd)
            self.fd = None


def wait_for(what, probe, timeout=10.0, interval=0.05):
    """The probe's first true value, tried every `interval` seconds for `timeout` seconds."""
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        value = probe()
        if value:
            return value
        time.sleep(interval)
    raise AssertionError("timed out waiting for " + what)


class TestHost:
    """One hk-testhost process, started at once; use as a context manager. Its data folder is
    under `home`, a fresh one (removed at the end) unless given; the arguments default to an
    in-memory key store. `cwd` is its working folder."""

    def __init__(self, *args, home=None, env=None, cwd=None):
        self.own_home = home is None
        self.home = Path(home or tempfile.mkdtemp(prefix="hk-testhost-"))
        self.env = home_env(self.home, **(env or {}))
        self.stderr_file = tempfile.TemporaryFile()
        self.proc = subprocess.Popen([os.environ["HK_TESTHOST"], *(args or ["--keyring", "memory"])],
                                     env=self.env, cwd=cwd, stdout=subprocess.PIPE,
                                     stderr=self.stderr_file, text=True)
        line = self.proc.stdout.readline()
        match = re.fullmatch(r"listening (http://127\.0\.0\.1:\d+/)\n", line)
        if not match:
            self.close()
            raise AssertionError("no ready line, got %r; stderr: %s" % (line, self.stderr()))
        self.url = match.group(1)
        self.origin = self.url.rstrip("/")

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def close(self):
        stop(self.proc)
        self.proc.stdout.close()
        self.stderr_file.close()
        if self.own_home:
            shutil.rmtree(self.home, ignore_errors=True)

    @property
    def vault_path(self):
        return data_folder(self.home) / "vault.db"

    def stderr(self):
        self.stderr_file.seek(0)
        return self.stderr_file.read().decode("utf-8", "replace")

    def alive(self):
        return self.proc.poll() is None

    def kill(self):
        """SIGKILL: no handler, no clean-up, no flush."""
        if self.alive():
            self.proc.send_signal(signal.SIGKILL)
        self.proc.wait(timeout=10)

    def get(self, path):
        """(status, headers, body bytes)"""
        try:
            with urllib.request.urlopen(self.url + path.lstrip("/"), timeout=10) as r:
                return r.status, r.headers, r.read()
        except urllib.error.HTTPError as e:
            return e.code, e.headers, e.read()

    def invoke_raw(self, command, body=b"{}", content_type="application/json", origin=None,
                   timeout=60):
        """The answer body of POST /__invoke/<command>, as text. A "%" in the command stays as
        it is, so a test can send escapes of its own."""
        headers = {"Content-Type": content_type}
        if origin:
            headers["Origin"] = origin
        request = urllib.request.Request(
            self.url + "__invoke/" + urllib.request.quote(command, safe="%"), data=body,
            headers=headers, method="POST")
        with urllib.request.urlopen(request, timeout=timeout) as r:
            assert r.status == 200, r.status
            return r.read().decode("utf-8")

    def invoke(self, command, args=None, **kw):
        """The parsed answer: {"ok": …} or {"err": …}."""
        body = json.dumps({} if args is None else args, ensure_ascii=False).encode()
        return json.loads(self.invoke_raw(command, body, **kw))

    def ok(self, command, args=None, **kw):
        answer = self.invoke(command, args, **kw)
        if "ok" not in answer:
            raise AssertionError(f"{command} refused: {answer}")
        return answer["ok"]
