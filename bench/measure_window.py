"""Start-up time and memory of the real program under Xvfb, side by side with the floor of its stack
(a bare GTK 3 window with one WebKitGTK view showing a one-line page, GL on and off) and with
KeePassXC when it is installed, in one interleaved run: every round starts each case once, in the
same order, so a busy machine slows all of them alike. Medians over the rounds.

Each start runs in a desktop session of its own (D-Bus, unlocked gnome-keyring, notification
daemon). bench/window_watch watches the X display: "mapped" is the window's map, "ready" the first
frame in which a pixel of the drawn content shows (the dashboard's icon rail; the floor's page; the
group list of KeePassXC's unlocked database). PSS and RSS are summed over the whole process tree
SETTLE seconds after ready. The web font and update checks go to a closed proxy on loopback.

Cases:
  sample   the sample register, a later start (the vault exists, the key is in the keyring)
  large    1,000 projects x 20 items, a later start
  first    a first start: a new home, the page creates and seeds the vault
  floor    the bare window, GL on (the stack's defaults) and off
  keepassxc  KeePassXC unlocking a database of 34 and of 20,000 entries (password on stdin)

Run it with bench/measure-window [options]; see --help.
"""

import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from xml.sax.saxutils import escape

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "window"))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "support"))
from testhost import TestHost, stop  # noqa: E402
from windowing import Session  # noqa: E402

RAIL = "20273a"  # the frame's icon rail, drawn with the first dashboard; the floor's background
RAIL_AT = (38, 600)
KEEPASSXC_GROUP = "a6be8e"  # the selected root group of an unlocked database
KEEPASSXC_GROUP_AT = (150, 109)
PASSWORD = "bench"


def tree(pid):
    """The pid and every descendant."""
    pids, queue = [], [pid]
    while queue:
        current = queue.pop()
        pids.append(current)
        try:
            with open(f"/proc/{current}/task/{current}/children") as f:
                queue.extend(int(child) for child in f.read().split())
        except OSError:
            pass
    return pids


def memory(pid):
    """(RSS, PSS) in MiB summed over the process tree."""
    rss = pss = 0.0
    for member in tree(pid):
        try:
            with open(f"/proc/{member}/smaps_rollup") as f:
                for line in f:
                    key, value = line.split(":", 1)
                    if key == "Rss":
                        rss += int(value.split()[0]) / 1024
                    elif key == "Pss":
                        pss += int(value.split()[0]) / 1024
        except OSError:
            pass
    return rss, pss


def stop_tree(proc):
    """Ends the program and, should any outlive it, its helper processes."""
    members = tree(proc.pid)
    stop(proc)
    for member in members[1:]:
        try:
            os.kill(member, 9)
        except ProcessLookupError:
            pass


# ---------------------------------------------------------------------------------------------
# Registers of a given size: the program's seed form and the same entries as KeePass XML.


def generated_register(projects, items_per_project):
    kinds = [
        ("domain", {"Регистратор": "ДоменПорт", "Аккаунт": "admin@{p}.example", "NS": "ns1.hostpark.ru, ns2.hostpark.ru",
                    "Автопродление": "включено"}, "2027-0{m}-1{d}", None),
        ("hosting", {"IP": "185.12.44.{n}", "Панель": "https://panel.hostpark.ru", "SSH": "deploy@185.12.44.{n}:22"},
         "2027-0{m}-0{d}", None),
        ("account", {"Логин": "manager", "URL": "https://{p}.example/admin", "2FA": "код из приложения"}, None,
         "Kx7-mP2q-{n}"),
        ("env", {"Порт": "3000", "Node": "20.11", "Менеджер": "pm2", ".env": "/var/www/{p}/.env"}, None, None),
        ("repo", {"Провайдер": "git.studio.local", "Ветка": "main", "CI": "сборка на каждый push"}, None, None),
        ("ssl", {"Издатель": "DV CA", "Покрытие": "wildcard"}, "2026-1{d}-2{m}", None),
        ("apikey", {"Сервис": "ПэйГейт", "Среда": "production", "Scope": "payments:write"}, None, "sk_live_{n}"),
        ("backup", {"Куда": "\\\\nas\\backup\\{p}", "График": "ежедневно в 03:00", "Хранить": "30 дней"},
         None, None),
    ]
    register = []
    for p in range(projects):
        pid = f"p{p:04d}"
        name = f"project-{p:04d}.example"
        items = []
        for i in range(items_per_project):
            kind, fields, exp, secret = kinds[i % len(kinds)]
            n = p * items_per_project + i
            values = {"p": name, "n": n % 250, "m": 1 + n % 9, "d": n % 10}
            item = {
                "type": kind, "name": f"{kind} {n}", "sub": f"{name} · запись {i}",
                "exp": exp.format(**values) if exp else None,
                "fields": {k: v.format(**values) for k, v in fields.items()},
            }
            if secret:
                item["secret"] = secret.format(**values)
            items.append(item)
        register.append({"id": pid, "name": name, "group": "Клиенты" if p % 2 else "Свои продукты",
                         "color": "#4a90e2", "glyph": "domain", "desc": f"Проект {p}",
                         "spend": "₽ 1 000", "trend": [100, 110, 120], "items": items})
    return register


def keepass_xml(register):
    def string(key, value):
        return f"<String><Key>{key}</Key><Value>{escape(value)}</Value></String>"

    groups = []
    for project in register:
        entries = []
        for item in project["items"]:
            notes = "\n".join(f"{k}: {v}" for k, v in item["fields"].items())
            entries.append("<Entry>" + string("Title", item["name"]) + string("UserName", item["sub"]) +
                           string("Password", item.get("secret", "")) + string("URL", "") +
                           string("Notes", notes) + "</Entry>")
        groups.append(f"<Group><Name>{escape(project['name'])}</Name>{''.join(entries)}</Group>")
    return ('<?xml version="1.0" encoding="UTF-8"?>\n<KeePassFile><Root><Group><Name>Root</Name>' +
            "".join(groups) + "</Group></Root></KeePassFile>\n")


# ---------------------------------------------------------------------------------------------
# One start of one program, watched.


class Start:
    """Starts `argv` in `env`, waits for its window's map and its first drawn pixel, and reads the
    memory of its process tree `settle` seconds later."""

    def __init__(self, watch, argv, env, title, pixel_at, colour, settle, stdin=None, timeout=120):
        self.log = []  # (seconds since start, standard error line)
        watcher = subprocess.Popen([watch, title, str(pixel_at[0]), str(pixel_at[1]), colour,
                                    str(timeout)], stdout=subprocess.PIPE, text=True, env=env)
        assert watcher.stdout.readline().strip() == "watching"
        self.started = time.monotonic()
        self.proc = subprocess.Popen(argv, env=env, stdin=subprocess.PIPE if stdin else None,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
                                     errors="replace")
        self.pump = threading.Thread(target=self._read_log, daemon=True)
        self.pump.start()
        if stdin:
            self.proc.stdin.write(stdin)
            self.proc.stdin.close()
        self.mapped = self.ready = None
        for line in watcher.stdout:
            event, at = line.split()
            setattr(self, "mapped" if event == "mapped" else "ready", float(at) - self.started)
        watcher.wait()
        self.rss = self.pss = None
        if self.ready is not None:
            time.sleep(settle)
            self.rss, self.pss = memory(self.proc.pid)

    def _read_log(self):
        for line in self.proc.stderr:
            self.log.append((time.monotonic() - self.started, line.rstrip("\n")))

    def stop(self):
        stop_tree(self.proc)
        self.pump.join(timeout=10)

    def between(self, first, last):
        """Seconds from the first log line that starts with `first` to the first with `last`."""
        at = [next((t for t, line in self.log if line.startswith(prefix)), None) for prefix in (first, last)]
        return None if None in at else at[1] - at[0]


# ---------------------------------------------------------------------------------------------
# The cases.


class Case:
    """One kind of start, run once per round. A case with a session keeps one desktop session for
    all its starts."""

    session_prefix = None

    def __init__(self, name, label, opts):
        self.name, self.label, self.opts = name, label, opts
        self.runs = []
        self.session = None

    def prepare(self):
        if self.session_prefix:
            self.session = Session(self.session_prefix)

    def start(self, argv, env, title="HoardKit", pixel_at=RAIL_AT, colour=RAIL, **kw):
        start = Start(self.opts.watch, argv, env, title, pixel_at, colour, self.opts.settle, **kw)
        start.stop()
        return start

    def close(self):
        if self.session:
            self.session.close()


class HoardKitLater(Case):
    """A later start of the program on a register made once: the sample one (seeded by the page
    at a first start) or a generated one (seeded through hk-testhost)."""

    session_prefix = "hk-bench-"

    def __init__(self, name, label, opts, program, register=None):
        super().__init__(name, label, opts)
        self.program, self.register = program, register

    def prepare(self):
        super().prepare()
        set_proxy(self.session.env)
        if self.register is None:
            Start(self.opts.watch, [self.program], self.session.env, "HoardKit", RAIL_AT, RAIL, 0).stop()
        else:
            with TestHost("--keyring", "secret-service", home=self.session.home, env=self.session.env) as host:
                host.ok("init_vault")
                host.ok("seed", {"projects": self.register})

    def run(self):
        return self.start([self.program], self.session.env)


class HoardKitFirst(Case):
    """A first start in a new home: the page creates the vault and seeds the sample register."""

    def __init__(self, name, label, opts, program):
        super().__init__(name, label, opts)
        self.program = program

    def run(self):
        session = Session("hk-bench-first-")
        set_proxy(session.env)
        try:
            start = self.start([self.program], session.env)
            start.seed = start.between("[vault] init:", "[vault] seed: committed")
            return start
        finally:
            session.close()


class Floor(Case):
    session_prefix = "hk-bench-floor-"

    def __init__(self, name, label, opts, mode):
        super().__init__(name, label, opts)
        self.mode = mode

    def run(self):
        return self.start([self.opts.bare, self.mode], self.session.env, title="Bare WebKitGTK")


class KeePassXC(Case):
    """KeePassXC opening a database of the register's size, unlocked with its password on stdin,
    with a fresh configuration each start."""

    session_prefix = "hk-bench-keepassxc-"

    def __init__(self, name, label, opts, register):
        super().__init__(name, label, opts)
        self.register = register
        self.folder = None

    def prepare(self):
        super().prepare()
        self.folder = tempfile.mkdtemp(prefix="hk-bench-kdbx-")
        xml = os.path.join(self.folder, "register.xml")
        with open(xml, "w") as f:
            f.write(keepass_xml(self.register))
        self.database = os.path.join(self.folder, "register.kdbx")
        subprocess.run(["keepassxc-cli", "import", "-q", "-p", xml, self.database],
                       input=f"{PASSWORD}\n{PASSWORD}\n", text=True, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def run(self):
        env = dict(self.session.env)
        env["XDG_CONFIG_HOME"] = tempfile.mkdtemp(prefix="config-", dir=self.session.home)
        try:
            return self.start(["keepassxc", "--pw-stdin", self.database], env, title="register.kdbx",
                              pixel_at=KEEPASSXC_GROUP_AT, colour=KEEPASSXC_GROUP, stdin=PASSWORD + "\n")
        finally:
            shutil.rmtree(env["XDG_CONFIG_HOME"], ignore_errors=True)

    def close(self):
        super().close()
        if self.folder:
            shutil.rmtree(self.folder, ignore_errors=True)


def set_proxy(env):
    # Update checks and the web font go nowhere: a closed port on loopback.
    for name in ("https_proxy", "http_proxy"):
        env[name] = "http://127.0.0.1:9"


# ---------------------------------------------------------------------------------------------


def median(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else None


def fmt(value, unit, scale=1.0):
    return "-" if value is None else f"{value * scale:,.0f} {unit}"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default="build", help="the build folder (default: build)")
    parser.add_argument("--program", action="append", default=[], metavar="LABEL=PATH",
                        help="a build of the program to measure, repeatable to compare builds in one run "
                             "(default: the one in --build)")
    parser.add_argument("--cases", default="sample,large,first,floor,keepassxc")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--settle", type=float, default=10.0,
                        help="seconds after ready before the memory is read (default 10)")
    parser.add_argument("--projects", type=int, default=1000)
    parser.add_argument("--items", type=int, default=20)
    opts = parser.parse_args()
    opts.watch = os.path.join(opts.build, "bench", "window_watch")
    opts.bare = os.path.join(opts.build, "bench", "bare_window")
    os.environ["HK_TESTHOST"] = os.path.join(opts.build, "tests", "testhost", "hk-testhost")
    programs = [(f" [{label}]", path) for label, path in (p.split("=", 1) for p in opts.program)]
    programs = programs or [("", os.path.join(opts.build, "src", "lib", "hoardkit"))]
    wanted = opts.cases.split(",")

    large = generated_register(opts.projects, opts.items)
    size = f"{opts.projects:,} x {opts.items}"
    cases = []
    for suffix, program in programs:
        if "sample" in wanted:
            cases.append(HoardKitLater("sample" + suffix, "HoardKit, sample register" + suffix, opts, program))
        if "large" in wanted:
            cases.append(HoardKitLater("large" + suffix, f"HoardKit, {size}" + suffix, opts, program, large))
        if "first" in wanted:
            cases.append(HoardKitFirst("first" + suffix, "HoardKit, first start (seeds)" + suffix, opts,
                                       program))
    if "floor" in wanted:
        cases.append(Floor("floor-gl", "bare window, GL on", opts, "gl"))
        cases.append(Floor("floor-nogl", "bare window, GL off", opts, "nogl"))
    if "keepassxc" in wanted and shutil.which("keepassxc") and shutil.which("keepassxc-cli"):
        cases.append(KeePassXC("keepassxc-sample", "KeePassXC, 34 entries", opts, generated_register(2, 17)))
        cases.append(KeePassXC("keepassxc-large", f"KeePassXC, {opts.projects * opts.items:,} entries",
                               opts, large))

    with open("/proc/loadavg") as f:
        print(f"load before: {f.read().split()[0]} on {os.cpu_count()} cores", flush=True)
    try:
        for case in cases:
            case.prepare()
        for round_number in range(1, opts.rounds + 1):
            for case in cases:
                start = case.run()
                case.runs.append(start)
                print(f"round {round_number} {case.name}: mapped {fmt(start.mapped, 'ms', 1000)}, "
                      f"ready {fmt(start.ready, 'ms', 1000)}, PSS {fmt(start.pss, 'MiB')}, "
                      f"RSS {fmt(start.rss, 'MiB')}", flush=True)
    finally:
        for case in cases:
            case.close()
    with open("/proc/loadavg") as f:
        print(f"load after: {f.read().split()[0]}", flush=True)

    print("\n| case | window mapped | ready | PSS | RSS |\n|---|---|---|---|---|")
    results = {}
    for case in cases:
        row = {key: median([getattr(r, key) for r in case.runs]) for key in ("mapped", "ready", "pss", "rss")}
        results[case.name] = row
        print(f"| {case.label} | {fmt(row['mapped'], 'ms', 1000)} | {fmt(row['ready'], 'ms', 1000)} | "
              f"{fmt(row['pss'], 'MiB')} | {fmt(row['rss'], 'MiB')} |")
    for case in cases:
        if isinstance(case, HoardKitFirst):
            results[case.name]["seed"] = median([getattr(r, "seed", None) for r in case.runs])
    print_goals(results, [suffix for suffix, _ in programs])
    print("\n" + json.dumps(results))


def print_goals(results, suffixes):
    """The start-up goals as ratios within this run."""
    def get(name, key):
        return results.get(name, {}).get(key)

    floor_ready, floor_pss = get("floor-nogl", "ready"), get("floor-nogl", "pss")
    keepassxc_ready, keepassxc_pss = get("keepassxc-large", "ready"), get("keepassxc-large", "pss")
    print()
    for suffix in suffixes:
        sample_ready, sample_pss = get("sample" + suffix, "ready"), get("sample" + suffix, "pss")
        if sample_ready is not None and floor_ready is not None:
            gap = (sample_ready - floor_ready) * 1000
            ratio = sample_pss / floor_pss
            print(f"sample{suffix}: ready {gap:+,.0f} ms from the GL-off floor (goal <= 150), "
                  f"PSS {ratio:.2f}x the floor (goal <= 1.10)")
        large_ready, large_pss = get("large" + suffix, "ready"), get("large" + suffix, "pss")
        if large_ready is not None and keepassxc_ready is not None:
            print(f"large{suffix}: ready {large_ready / keepassxc_ready:.2f}x KeePassXC's (goal <= 0.75), "
                  f"PSS {large_pss / keepassxc_pss:.2f}x (goal <= 1.25)")
        first_ready, seed = get("first" + suffix, "ready"), get("first" + suffix, "seed")
        if first_ready is not None and sample_ready is not None and seed is not None:
            print(f"first{suffix}: ready {first_ready * 1000:,.0f} ms against a later start plus the seed "
                  f"{(sample_ready + seed) * 1000:,.0f} ms (seed {seed * 1000:,.0f} ms)")


if __name__ == "__main__":
    main()
