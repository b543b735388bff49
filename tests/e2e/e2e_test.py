"""End-to-end tests of the Nimbo launcher's desktop host.

The launcher runs for real in the virtual display that ctest starts
(xvfb-run), with Qt WebEngine views, against the bundled reference service,
a private PulseAudio daemon with two null sinks and a private emulated
registry. The tests act as a user would: they click the pages' own buttons
(through the embedded browser's remote debugging port, which runs the page's
click handlers), answer the launcher's dialog with the keyboard, and start a
second copy. Each step saves a screenshot of the display as an artifact.
"""

import os
import subprocess
import sys
import time
import unittest

from PIL import Image  # Debian: python3-pil

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from launcher_session import ARTIFACTS, DevTools, Session, free_port, screenshot, wait_for  # noqa: E402

WALK_PRESET = (
    "Device: all\r\nChannel: all\r\nPreamp: 0 DB\r\n"
    "Filter 1: ON PK Fc 10 Hz Gain -19 dB Q 1.41\r\n"
    "Filter 2: ON PK Fc 21 Hz Gain -18 dB Q 1.41\r\n"
    "Filter 3: ON PK Fc 42 Hz Gain -18 dB Q 1.41\r\n"
    "Filter 4: ON PK Fc 83 Hz Gain -19 dB Q 1.41\r\n"
    "Filter 5: ON PK Fc 166 Hz Gain -17 dB Q 1.41\r\n"
    "Filter 6: ON PK Fc 333 Hz Gain -14 dB Q 1.41\r\n"
    "Filter 7: ON PK Fc 577 Hz Gain -9 dB Q 1.41\r\n"
    "Filter 8: ON PK Fc 1000 Hz Gain -5 dB Q 1.41\r\n"
    "Filter 9: ON PK Fc 2000 Hz Gain 7 dB Q 1.41\r\n"
    "Filter 10: ON PK Fc 4000 Hz Gain -7 dB Q 1.41\r\n"
    "Filter 11: ON PK Fc 8000 Hz Gain -6 dB Q 1.41\r\n"
    "Filter 12: ON PK Fc 16000 Hz Gain -10 dB Q 1.41\r\n"
    "Filter 13: ON PK Fc 20000 Hz Gain -15 dB Q 1.41\r\n"
).encode("ascii")


def parse_reg(data):
    """A registry editor export as {key: {value name: data text}}."""
    text = data.decode("utf-16")
    keys, current, pending = {}, None, ""
    for line in text.split("\r\n"):
        if pending:
            line, pending = pending + line.lstrip(), ""
        if line.endswith("\\"):
            pending = line[:-1]
            continue
        if line.startswith("[") and line.endswith("]"):
            current = keys.setdefault(line[1:-1], {})
        elif current is not None and "=" in line:
            if line.startswith("@="):
                name, value = "@", line[2:]
            else:
                end = line.index('"=', 1)
                name, value = line[1:end], line[end + 2:]
            current[name] = value
    return keys


def reg_difference(before, after):
    lines = []
    for key in sorted(set(before) | set(after)):
        if key not in after:
            lines.append(f"- [{key}]")
        elif key not in before:
            lines.append(f"+ [{key}] {after[key]}")
        else:
            for name in sorted(set(before[key]) | set(after[key])):
                if before[key].get(name) != after[key].get(name):
                    lines.append(f"  [{key}] {name}: {before[key].get(name)} -> {after[key].get(name)}")
    return "\n".join(lines) or "(only the byte order of the export differs)"


def distinct_colours(path):
    image = Image.open(path).convert("RGB").resize((160, 100))
    return len(set(image.getdata()))


class Launcher(unittest.TestCase):
    """One launcher run, walked through step by step (tests run in name order)."""

    @classmethod
    def setUpClass(cls):
        cls.session = Session()
        cls.env, cls.app, cls.tmp = cls.session.env, cls.session.app, cls.session.tmp
        cls.browser_log, cls.devtools = cls.session.browser_log, cls.session.devtools
        cls.first_view = os.path.join(ARTIFACTS, "e2e-00-first-view.png")
        cls.launcher = cls.session.start_launcher({"NIMBO_SCREENSHOT": cls.first_view})

    @classmethod
    def tearDownClass(cls):
        cls.session.close(keep_log_as="e2e-launcher.log")

    # helpers -------------------------------------------------------------
    def regedit_export(self, name):
        return self.session.regedit_export(name)

    def equalizer(self):
        # The configuration is the code folder's (on Linux the user's state folder), never the program folder's.
        with open(os.path.join(self.env["XDG_STATE_HOME"], "Nimbo", "eq_data", "config", "equalizer.txt"), "rb") as f:
            return f.read()

    def category(self):
        return self.devtools.evaluate("/sound_booster/navi.html", "document.body.dataset.category || ''")

    def assert_running(self):
        self.assertIsNone(self.launcher.poll(), "the launcher ended; see its log in the artifacts")

    # steps ---------------------------------------------------------------
    def test_01_starts_with_the_portal_view(self):
        wait_for(lambda: self.devtools.page("/sound_booster/navi.html"), 120, "the title bar page")
        wait_for(lambda: self.devtools.page("/portal/index.html"), 60, "the portal page")
        wait_for(lambda: self.category() == "nimbo", 30, "the portal category in the title bar")
        self.assert_running()
        wait_for(lambda: os.path.exists(self.first_view), 30, "the launcher's own screenshot")
        path = screenshot("01-portal")
        self.assertGreater(distinct_colours(path), 20, "the screen looks blank")
        # The audio registry as it stands before the sound boost touches it.
        type(self).registry_before = self.regedit_export("before.reg")
        self.assertIn("Speakers".encode("utf-16-le"), self.registry_before)

    def test_02_title_bar_opens_the_sound_boost_and_the_walk_preset_arrives(self):
        self.devtools.click("/sound_booster/navi.html", "#tab-soundbooster")
        page = "/sound_booster/index.html"
        wait_for(lambda: self.devtools.page(page), 30, "the sound boost page")
        wait_for(lambda: self.devtools.evaluate(page, "window.fnLoadHistory.join(',')") == "start,stop",
                 120, "fn_load start then stop")
        info = self.devtools.evaluate(page, "window.lastSoundboostInfo")
        self.assertTrue(info["soundboost_walk"])
        self.assertFalse(info["soundboost_default"])
        self.assertEqual(info["9"], 7)
        self.assertEqual(self.equalizer(), WALK_PRESET)
        wait_for(lambda: self.category() == "soundbooster", 30, "the sound boost category")
        screenshot("02-soundboost")

    def test_03_band_and_master_sliders_rewrite_the_file(self):
        page = "/sound_booster/index.html"
        self.devtools.evaluate(page, "var s=document.getElementById('band-9'); s.value=10;"
                                     "s.dispatchEvent(new Event('change')); true")
        wait_for(lambda: b"Filter 9: ON PK Fc 2000 Hz Gain 10 dB Q 1.41\r\n" in self.equalizer(), 20,
                 "band 9 at 10 dB")
        self.devtools.evaluate(page, "var m=document.getElementById('master'); m.value=75;"
                                     "m.dispatchEvent(new Event('change')); true")
        wait_for(lambda: self.equalizer().startswith(b"Device: all\r\nChannel: all\r\nPreamp: 15 DB\r\n"), 20,
                 "the preamp of master volume 75")
        screenshot("03-sliders")

    def test_04_sound_all_switches_off_and_on(self):
        page = "/sound_booster/index.html"
        before = self.equalizer()
        self.devtools.click(page, "#power")
        wait_for(lambda: self.equalizer() == b"", 20, "an empty configuration")
        self.devtools.click(page, "#power")
        wait_for(lambda: self.equalizer() == before, 20, "the configuration back")

    def test_05_new_window_link_goes_to_the_external_browser(self):
        self.devtools.click("/sound_booster/navi.html", "#tab-ott")
        wait_for(lambda: self.devtools.page("/ott/index.html"), 30, "the streaming page")
        wait_for(lambda: self.category() == "ott", 30, "the ott category")
        self.devtools.click("/ott/index.html", "#new-window-link")
        # The stand-in browser's shell makes its log file before it writes the
        # line: only a finished line counts.
        def lines():
            try:
                with open(self.browser_log) as f:
                    text = f.read()
            except FileNotFoundError:
                return None
            return text.splitlines() if text.endswith("\n") else None
        wait_for(lines, 20, "the external browser to start")
        self.assertEqual(lines(), ["https://www.netflix.com/kr/"])
        screenshot("05-ott")

    def test_06_second_start_switches_the_running_window(self):
        second = subprocess.run([os.path.join(self.app, "nimbo"), "nimbo"], env=self.env, cwd=self.app,
                                timeout=60, capture_output=True)
        self.assertEqual(second.returncode, 0, second.stdout + second.stderr)
        wait_for(lambda: self.category() == "nimbo", 30, "the portal category after the hand-off")
        wait_for(lambda: self.devtools.page("/portal/index.html"), 30, "the portal page again")
        self.assert_running()
        screenshot("06-handoff")

    def test_07_the_games_product_opens_on_its_section_beside_the_portal(self):
        # The same program under another product name: its own lock, so it
        # runs beside the first copy, and it opens on the games section.
        games = os.path.join(self.app, "mivexgames")
        os.symlink("nimbo", games)
        port = free_port()
        env = dict(self.env, QTWEBENGINE_REMOTE_DEBUGGING=f"127.0.0.1:{port}")
        log = open(os.path.join(self.tmp, "games.log"), "w")
        process = subprocess.Popen([games], env=env, cwd=self.app, stdout=log, stderr=subprocess.STDOUT)
        try:
            devtools = DevTools(port)
            wait_for(lambda: devtools.page("/section/index.html"), 120, "the games section in the second product")
            wait_for(lambda: devtools.evaluate("/section/index.html", "document.readyState") == "complete", 30,
                     "the games section loaded")
            time.sleep(1)  # its first paint
            self.assertIsNone(process.poll(), "the games product ended")
            self.assert_running()
            screenshot("07-games")
        finally:
            self.session.stop_process(process)

    def test_08_close_runs_the_exit_sequence(self):
        self.devtools.click("/sound_booster/navi.html", "#close")
        # The launcher asks "종료 하시겠습니까?"; answer OK with the keyboard.
        window = wait_for(lambda: subprocess.run(["xdotool", "search", "--name", "^종료$"], capture_output=True,
                                                 text=True).stdout.split(), 30, "the confirmation dialog")
        screenshot("08-confirm")
        subprocess.run(["xdotool", "windowfocus", "--sync", window[0]], timeout=10)
        subprocess.run(["xdotool", "key", "--clearmodifiers", "Return"], timeout=10)
        self.assertEqual(self.launcher.wait(timeout=120), 0)
        self.assertFalse(os.path.exists(os.path.join(self.env["XDG_STATE_HOME"], "Nimbo", "eq_data")),
                         "eq_data is still there")
        self.assertFalse(os.path.exists(os.path.join(self.app, "eq_data")), "eq_data beside the program")
        after = self.regedit_export("after.reg")
        if after != self.registry_before:
            self.fail("the audio registry differs from its state before the run:\n" +
                      reg_difference(parse_reg(self.registry_before), parse_reg(after)))

if __name__ == "__main__":
    unittest.main()
