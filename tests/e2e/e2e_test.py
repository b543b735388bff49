"""End-to-end tests of the Nimbo launcher's desktop host.

The launcher runs for real in the virtual display that ctest starts
(xvfb-run), with Qt WebEngine views, against the bundled reference service,
a private PulseAudio daemon with two null sinks and a private emulated
registry. The tests act as a user would: they click the pages' own buttons
(through the embedded browser's remote debugging port, which runs the page's
click handlers), answer the launcher's dialog with the keyboard, and start a
second copy. Each step saves a screenshot of the display as an artifact.
"""

import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.request

import websocket  # Debian: python3-websocket
from PIL import Image  # Debian: python3-pil

BIN = os.environ["NIMBO_BIN_DIR"]
ARTIFACTS = os.environ.get("NIMBO_ARTIFACTS", os.path.join(BIN, "..", "artifacts"))
RENDER_KEY = r"HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Windows\CurrentVersion\MMDevices\Audio\Render"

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


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(condition, timeout=60.0, what="condition", interval=0.1):
    end = time.time() + timeout
    last_error = None
    while time.time() < end:
        try:
            value = condition()
            if value:
                return value
        except Exception as error:  # the page may be reloading
            last_error = error
        time.sleep(interval)
    raise AssertionError(f"timed out waiting for {what}" + (f" ({last_error})" if last_error else ""))


class DevTools:
    """The embedded browser's remote debugging endpoint."""

    def __init__(self, port):
        self.port = port
        self.next_id = 1

    def targets(self):
        with urllib.request.urlopen(f"http://127.0.0.1:{self.port}/json/list", timeout=5) as r:
            return [t for t in json.load(r) if t.get("type") == "page"]

    def page(self, url_part):
        for target in self.targets():
            if url_part in target.get("url", ""):
                return target
        return None

    def evaluate(self, url_part, expression):
        target = self.page(url_part)
        if target is None:
            raise RuntimeError(f"no page with {url_part}")
        ws = websocket.create_connection(target["webSocketDebuggerUrl"], timeout=10, suppress_origin=True)
        try:
            self.next_id += 1
            ws.send(json.dumps({"id": self.next_id, "method": "Runtime.evaluate",
                                "params": {"expression": expression, "returnByValue": True}}))
            while True:
                answer = json.loads(ws.recv())
                if answer.get("id") == self.next_id:
                    break
        finally:
            ws.close()
        result = answer.get("result", {})
        if "exceptionDetails" in result:
            raise RuntimeError(f"script failed: {result['exceptionDetails']}")
        return result.get("result", {}).get("value")

    def click(self, url_part, selector):
        # Clicked from a timer so the evaluation answers at once: a click whose
        # command opens a modal dialog in the host would hold the answer back.
        return self.evaluate(url_part, f"setTimeout(function () {{ document.querySelector({json.dumps(selector)})"
                                       f".click(); }}, 50); true")


def screenshot(name):
    os.makedirs(ARTIFACTS, exist_ok=True)
    path = os.path.join(ARTIFACTS, f"e2e-{name}.png")
    subprocess.run(["import", "-window", "root", path], check=True, timeout=30)
    return path


def distinct_colours(path, limit=64):
    image = Image.open(path).convert("RGB").resize((160, 100))
    return len(set(image.getdata())) if image else 0


class Launcher(unittest.TestCase):
    """One launcher run, walked through step by step (tests run in name order)."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="nimbo-e2e-")
        cls.procs = []
        cls.env = dict(os.environ)
        home = os.path.join(cls.tmp, "home")
        runtime = os.path.join(cls.tmp, "run")
        for d in (home, runtime, os.path.join(cls.tmp, "tmp"), os.path.join(runtime, "pulse"),
                  os.path.join(home, "Desktop")):
            os.makedirs(d, mode=0o700, exist_ok=True)
        cls.env.update({
            "HOME": home,
            "XDG_CONFIG_HOME": os.path.join(home, ".config"),
            "XDG_DATA_HOME": os.path.join(home, ".local", "share"),
            "XDG_STATE_HOME": os.path.join(home, ".local", "state"),
            "XDG_RUNTIME_DIR": runtime,
            "TMPDIR": os.path.join(cls.tmp, "tmp"),
            "PULSE_RUNTIME_PATH": os.path.join(runtime, "pulse"),
            "NIMBO_REGISTRY": os.path.join(cls.tmp, "registry.dat"),
            # Qt WebEngine's own code trips sanitizer checks that are not ours.
            "ASAN_OPTIONS": "detect_leaks=0:new_delete_type_mismatch=0:alloc_dealloc_mismatch=0",
        })
        cls.env.pop("PULSE_SERVER", None)

        # A private PulseAudio daemon with two output devices.
        pa = os.path.join(cls.tmp, "test.pa")
        with open(pa, "w") as f:
            f.write("load-module module-null-sink sink_name=nimbo_speakers "
                    "sink_properties=device.description=Speakers\n"
                    "load-module module-null-sink sink_name=nimbo_headset "
                    "sink_properties=device.description=Headset\n"
                    "load-module module-native-protocol-unix auth-anonymous=1\n")
        start = (f"pulseaudio --start -n --exit-idle-time=-1 "
                 f"--log-target=file:{os.path.join(cls.tmp, 'pulse.log')} -F {pa}")
        cls.env["NIMBO_AUDIO_SERVICE_START"] = start
        subprocess.run(start.split(), env=cls.env, check=True, timeout=30)

        # The reference service.
        service_log = open(os.path.join(cls.tmp, "service.log"), "w")
        cls.service = subprocess.Popen([os.path.join(BIN, "nimbo-reference-service"), "--port", "0"],
                                       env=cls.env, stdout=subprocess.PIPE, stderr=service_log, text=True)
        cls.procs.append(cls.service)
        line = cls.service.stdout.readline()
        cls.base = line.strip().split()[-1]
        assert cls.base.startswith("http://127.0.0.1:"), line

        # The program folder: the launcher and its registry editor stand-in.
        cls.app = os.path.join(cls.tmp, "app")
        os.makedirs(cls.app)
        for name in ("nimbo", "nimbo-regedit"):
            shutil.copy2(os.path.join(BIN, name), cls.app)

        # A stand-in for the external browser that records what it was given.
        cls.browser_log = os.path.join(cls.tmp, "browser.log")
        browser = os.path.join(cls.tmp, "browser.sh")
        with open(browser, "w") as f:
            f.write(f"#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '{cls.browser_log}'; done\n")
        os.chmod(browser, 0o755)

        cls.devtools_port = free_port()
        cls.env.update({
            "NIMBO_AD_SERVER_HOME": cls.base,
            "NIMBO_PORTAL_HOME": cls.base,
            "NIMBO_IP_LOOKUP_URL": cls.base + "/json",
            "NIMBO_BROWSER": browser,
            "QTWEBENGINE_REMOTE_DEBUGGING": f"127.0.0.1:{cls.devtools_port}",
            "NIMBO_SCREENSHOT": os.path.join(ARTIFACTS, "e2e-00-first-view.png"),
        })
        os.makedirs(ARTIFACTS, exist_ok=True)
        cls.launcher_log = os.path.join(cls.tmp, "launcher.log")
        cls.launcher = subprocess.Popen([os.path.join(cls.app, "nimbo")], env=cls.env, cwd=cls.app,
                                        stdout=open(cls.launcher_log, "w"), stderr=subprocess.STDOUT)
        cls.procs.append(cls.launcher)
        cls.devtools = DevTools(cls.devtools_port)

    @classmethod
    def tearDownClass(cls):
        for p in reversed(cls.procs):
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    p.kill()
        subprocess.run(["pulseaudio", "--kill"], env=cls.env, timeout=30)
        log = os.path.join(ARTIFACTS, "e2e-launcher.log")
        shutil.copy(cls.launcher_log, log)
        shutil.rmtree(cls.tmp, ignore_errors=True)

    # helpers -------------------------------------------------------------
    def regedit_export(self, name):
        path = os.path.join(self.tmp, name)
        subprocess.run([os.path.join(self.app, "nimbo-regedit"), "/e", path, RENDER_KEY],
                       env=self.env, check=True, timeout=30)
        with open(path, "rb") as f:
            return f.read()

    def equalizer(self):
        with open(os.path.join(self.app, "eq_data", "config", "equalizer.txt"), "rb") as f:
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
        wait_for(lambda: os.path.exists(self.env["NIMBO_SCREENSHOT"]), 30, "the launcher's own screenshot")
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
        wait_for(lambda: os.path.exists(self.browser_log), 20, "the external browser to start")
        with open(self.browser_log) as f:
            self.assertEqual(f.read().splitlines(), ["https://www.netflix.com/kr/"])
        screenshot("05-ott")

    def test_06_second_start_switches_the_running_window(self):
        second = subprocess.run([os.path.join(self.app, "nimbo"), "nimbo"], env=self.env, cwd=self.app,
                                timeout=60, capture_output=True)
        self.assertEqual(second.returncode, 0, second.stdout + second.stderr)
        wait_for(lambda: self.category() == "nimbo", 30, "the portal category after the hand-off")
        wait_for(lambda: self.devtools.page("/portal/index.html"), 30, "the portal page again")
        self.assert_running()
        screenshot("06-handoff")

    def test_07_close_runs_the_exit_sequence(self):
        self.devtools.click("/sound_booster/navi.html", "#close")
        # The launcher asks "종료 하시겠습니까?"; answer OK with the keyboard.
        window = wait_for(lambda: subprocess.run(["xdotool", "search", "--name", "^종료$"], capture_output=True,
                                                 text=True).stdout.split(), 30, "the confirmation dialog")
        screenshot("07-confirm")
        subprocess.run(["xdotool", "windowfocus", "--sync", window[0]], timeout=10)
        subprocess.run(["xdotool", "key", "--clearmodifiers", "Return"], timeout=10)
        self.assertEqual(self.launcher.wait(timeout=120), 0)
        self.assertFalse(os.path.exists(os.path.join(self.app, "eq_data")), "eq_data is still there")
        self.assertEqual(self.regedit_export("after.reg"), self.registry_before,
                         "the audio registry differs from its state before the run")


if __name__ == "__main__":
    unittest.main()
