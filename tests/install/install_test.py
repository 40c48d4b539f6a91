"""Installs the build into a temporary DESTDIR under the prefix /usr and checks what lands there:
the program, the desktop entry, the metainfo and the hicolor icons, all named after the application
id, and that desktop-file-validate and appstreamcli accept them.

Usage: install_test.py BUILD_DIR   (HK_APP_ID in the environment)
"""

import configparser
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

BUILD = sys.argv[1]
APP_ID = os.environ["HK_APP_ID"]
ICON_SIZES = (16, 22, 24, 32, 48, 64, 128, 256)


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    assert head[:8] == b"\x89PNG\r\n\x1a\n", path
    return struct.unpack(">II", head[16:24])


class Install(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.destdir = tempfile.mkdtemp(prefix="hk-install-")
        subprocess.run(["cmake", "--install", BUILD, "--prefix", "/usr"], check=True,
                       stdout=subprocess.DEVNULL, env=dict(os.environ, DESTDIR=cls.destdir))
        cls.usr = os.path.join(cls.destdir, "usr")
        cls.entry = os.path.join(cls.usr, "share", "applications", APP_ID + ".desktop")
        cls.metainfo = os.path.join(cls.usr, "share", "metainfo", APP_ID + ".metainfo.xml")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.destdir)

    def test_the_tree_holds_the_program_and_its_desktop_files_only(self):
        icons = {"share/icons/hicolor/%dx%d/apps/%s.png" % (s, s, APP_ID) for s in ICON_SIZES}
        expected = {"bin/hoardkit", "share/applications/%s.desktop" % APP_ID,
                    "share/metainfo/%s.metainfo.xml" % APP_ID} | icons
        found = {os.path.relpath(os.path.join(folder, name), self.usr)
                 for folder, _, names in os.walk(self.destdir) for name in names}
        self.assertEqual(found, expected)
        self.assertTrue(os.access(os.path.join(self.usr, "bin", "hoardkit"), os.X_OK))
        for size in ICON_SIZES:
            path = os.path.join(self.usr, "share/icons/hicolor/%dx%d/apps/%s.png" % (size, size, APP_ID))
            self.assertEqual(png_size(path), (size, size), path)

    def test_the_entry_starts_the_installed_program_and_names_the_window_class_and_icon(self):
        entry = configparser.ConfigParser(interpolation=None)
        entry.optionxform = str
        entry.read(self.entry, encoding="utf-8")
        keys = entry["Desktop Entry"]
        self.assertEqual(keys["Exec"], "hoardkit")
        self.assertEqual(keys["Icon"], APP_ID)
        self.assertEqual(keys["StartupWMClass"], APP_ID)
        self.assertIn(">%s.desktop</launchable>" % APP_ID, open(self.metainfo).read())

    def test_the_validators_accept_the_installed_files(self):
        for argv in (["desktop-file-validate", self.entry],
                     ["appstreamcli", "validate", "--no-net", self.metainfo],
                     ["appstreamcli", "validate-tree", "--no-net", self.usr]):
            run = subprocess.run(argv, capture_output=True, text=True)
            self.assertEqual(run.returncode, 0, "%s:\n%s%s" % (argv, run.stdout, run.stderr))
            # desktop-file-validate reports warnings and hints but still succeeds.
            self.assertNotIn("warning:", run.stdout, argv)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
