"""The real program under Xvfb on a fresh data folder, with a D-Bus session of its own, an unlocked
gnome-keyring and a mock notification daemon:

1. the first start creates vault.db and seeds it from the page: 4 projects, 34 items and
   7 secrets, stored encrypted; the dashboard is drawn and saved as a screenshot;
2. a second start opens the vault from the keyring by itself and adds nothing.

Usage: first_start_window_test.py HOARDKIT ARTIFACTS_DIR   (run under xvfb-run)
"""

import base64
import os
import sqlite3
import sys
import time

from windowing import VERSION, AppWindow, Session, fail, wait_for

HOARDKIT, ARTIFACTS = sys.argv[1:3]
PLAIN_SECRETS = ["Kx7-mP2q-Rw9t-Lz4!", "sk_live_4f9a2c7e1b8d3a6", "7351:AAH_k2PzQm8Lw_Xn5", "Mb7#qLr2vN9",
                 "pat_7Hq2_Ln9xW4z", "sk_test_9Xa3Lm7Qp2R", "blue_fox_42_go"]


def register(vault):
    """(projects, every item row) of vault.db, or None while it is not readable."""
    if not os.path.exists(vault):
        return None
    try:
        db = sqlite3.connect("file:%s?mode=ro" % vault, uri=True, timeout=5)
        try:
            projects = [r[0] for r in db.execute("SELECT id FROM projects ORDER BY sort, rowid")]
            rows = db.execute("SELECT id, project_id, data, secret_enc FROM items ORDER BY id").fetchall()
        finally:
            db.close()
    except sqlite3.Error:
        return None
    return projects, rows


def start(session, name):
    return AppWindow(HOARDKIT, session, ARTIFACTS, "window", name)


def check_seeded(register):
    projects, rows = register
    if projects != ["shop", "corp", "crm", "blog"]:
        fail("projects in vault.db: %r" % projects)
    if len(rows) != 34:
        fail("%d items in vault.db, expected 34" % len(rows))
    secrets = [r[3] for r in rows if r[3] is not None]
    if len(secrets) != 7:
        fail("%d items with a secret, expected 7" % len(secrets))
    for enc in secrets:
        raw = base64.b64decode(enc, validate=True)
        if len(raw) < 12 + 1 + 16:
            fail("encrypted secret too short: %r" % enc)
    stored = "".join(r[2] for r in rows) + "".join(secrets)
    leaked = [s for s in PLAIN_SECRETS if s in stored]
    if leaked:
        fail("plain secrets in vault.db: %r" % leaked)


def main():
    os.makedirs(ARTIFACTS, exist_ok=True)
    session = Session("hk-window-first-")
    try:
        first = start(session, "first-start")
        try:
            wait_for("the title", lambda: first.title() == f"HoardKit {VERSION}")
            seeded = wait_for("the seeded vault", lambda: (lambda r: r if r and len(r[1]) == 34 else None)(
                register(session.vault)))
            wait_for("the dashboard", first.shows_dashboard)
            time.sleep(2.5)  # let a start-up toast fade before the picture
            first.screenshot("dashboard")
        finally:
            first.close()
        check_seeded(seeded)

        second = start(session, "second-start")
        try:
            wait_for("the dashboard without a password", second.shows_dashboard)
            time.sleep(1)
        finally:
            second.close()
        again = register(session.vault)
        if again != seeded:
            fail("the second start changed the register")
        print("ok: first start seeded 4 projects, 34 items, 7 encrypted secrets; second start unlocked by itself")
    finally:
        session.close()


if __name__ == "__main__":
    main()
