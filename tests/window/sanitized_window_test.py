"""The real program of the sanitizer build under Xvfb, with nothing set for the sanitizers in the
environment: it starts on a fresh data folder and seeds the register, shows the four views of the
top tabs one after another, takes a query in the sidebar's search field, and ends on SIGTERM as
the program always does, with no report of AddressSanitizer or UndefinedBehaviorSanitizer on its
standard error.

Usage: sanitized_window_test.py HOARDKIT ARTIFACTS_DIR   (run under xvfb-run)
"""

import os
import signal
import sqlite3
import subprocess
import sys
import time

from windowing import VERSION, AppWindow, Session, fail, wait_for

HOARDKIT, ARTIFACTS = sys.argv[1:3]
# No leak check: the program ends by SIGTERM's default action or by _Exit, where LeakSanitizer
# never runs (and GTK and WebKit leave much unfreed at any end).
REPORTS = ("AddressSanitizer", "runtime error:")
SANITIZER_VARIABLES = ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS")
TAB_ROWS = range(16, 34)  # the rows of the top tabs' icons and labels, in window coordinates
CARD = (0xFF, 0xFF, 0xFF)  # the open tab; the others lie on the page's (0xF0, 0xEF, 0xE9)
VIEWS = ("dashboard", "deadlines", "channels", "reports")  # the top tabs, from left to right


def region(path, left, top, width, height):
    """The raw RGB bytes of a rectangle of a picture."""
    crop = "%dx%d+%d+%d" % (width, height, left, top)
    return subprocess.run(["convert", path, "-crop", crop, "+repage", "-depth", "8", "rgb:-"],
                          capture_output=True, check=True).stdout


def pixels(path, top, height):
    """Rows `top`..`top + height` of a picture, as lists of (r, g, b)."""
    raw = region(path, 0, top, 1200, height)
    width = len(raw) // (3 * height)
    return [[tuple(raw[3 * (y * width + x):3 * (y * width + x) + 3]) for x in range(width)]
            for y in range(height)]


def tabs(shot):
    """(left, right) of each top tab's icon and label, from left to right: the runs of dark
    columns in the tabs' row, split where a tab's padding leaves a wide gap."""
    rows = pixels(shot, TAB_ROWS.start, len(TAB_ROWS))
    dark = [x for x in range(len(rows[0])) if any(sum(row[x]) < 3 * 200 for row in rows)]
    runs = []
    for x in dark:
        if runs and x - runs[-1][1] < 20:
            runs[-1][1] = x
        else:
            runs.append([x, x])
    return [tuple(run) for run in runs]


def all_tabs(app):
    """The places of the top tabs once all of them are drawn, else None."""
    found = tabs(screenshot(app, "tabs"))
    return found if len(found) == len(VIEWS) else None


def screenshot(app, label):
    """A picture of the window; a program that has ended fails the test with its output."""
    if app.proc.poll() is not None:
        fail("HoardKit exited with status %d:\n%s" % (app.proc.returncode, app.stderr()))
    return app.screenshot(label)


def xdotool(*args):
    subprocess.run(["xdotool", *args], check=True, timeout=30)


def open_tab(app, place):
    """Whether the tab at `place` is the open one: its padding left of the icon is a card's."""
    rows = pixels(screenshot(app, "tabs"), TAB_ROWS.start, len(TAB_ROWS))
    return rows[len(rows) // 2][place[0] - 8] == CARD


def main_area(path):
    """The view right of the sidebar, without the search field and its caret."""
    return region(path, 320, 60, 870, 730)


def searched(app, before):
    """Whether the view has changed since the picture `before` of it."""
    return main_area(screenshot(app, "search")) != before


def register(vault):
    """The number of items in vault.db, or None while it is not readable."""
    if not os.path.exists(vault):
        return None
    try:
        with sqlite3.connect("file:%s?mode=ro" % vault, uri=True, timeout=5) as db:
            return db.execute("SELECT count(*) FROM items").fetchone()[0]
    except sqlite3.Error:
        return None


def main():
    os.makedirs(ARTIFACTS, exist_ok=True)
    session = Session("hk-window-sanitized-")
    try:
        for name in SANITIZER_VARIABLES:
            session.env.pop(name, None)
        app = AppWindow(HOARDKIT, session, ARTIFACTS, "sanitized", "hoardkit")
        try:
            wait_for("the title", lambda: app.title() == f"HoardKit {VERSION}", timeout=60)
            wait_for("the seeded register", lambda: register(session.vault) == 34, timeout=60)
            wait_for("the dashboard", app.shows_dashboard, timeout=60)
            found = wait_for("the four top tabs", lambda: all_tabs(app))
            if not open_tab(app, found[0]):
                fail("the dashboard's tab is not the open one at the start")
            # The other three views, then the dashboard again; each click opens its tab.
            for index in (1, 2, 3, 0):
                left, right = found[index]
                xdotool("mousemove", "--window", app.window, str((left + right) // 2),
                        str(TAB_ROWS.start + len(TAB_ROWS) // 2), "click", "1")
                wait_for("the open tab of the %s" % VIEWS[index],
                         lambda: open_tab(app, found[index]), timeout=30)
                time.sleep(1)
            before = main_area(screenshot(app, "before-search"))
            xdotool("windowfocus", "--sync", app.window)
            xdotool("key", "ctrl+k")
            xdotool("type", "--delay", "60", "shop")
            wait_for("the search results", lambda: searched(app, before), timeout=30)
            # WebKit releases an idle page's script context after about ten seconds; the reports
            # of its teardown come then.
            time.sleep(12)
            screenshot(app, "last")
            app.proc.send_signal(signal.SIGTERM)
            status = app.proc.wait(timeout=30)
            output = app.stderr()
        finally:
            app.close()
        if status != -signal.SIGTERM:
            fail("HoardKit ended with status %d on SIGTERM:\n%s" % (status, output))
        if any(report in output for report in REPORTS):
            fail("sanitizer reports:\n%s" % output)
        print("ok: the sanitizer build showed the four views and a search, and ended on SIGTERM"
              " without a report")
    finally:
        session.close()


if __name__ == "__main__":
    main()
