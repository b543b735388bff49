"""End-to-end run of nimbo.exe under wine in a virtual display.

The Windows build of the launcher starts for real in a private wine prefix,
against the reference service, with the stand-in WebView2 runtime placed in a
runtime folder beside the program (where the runtime discovery finds it) and
registered as the installed runtime. The stand-in's scripted pages write the
console commands a user's clicks would; a helper program in the same prefix
answers the launcher's dialogs. Screenshots of the display go to the
artifacts.
"""

import os
import shutil
import subprocess
import tempfile
import threading
import time
import unittest

BIN = os.environ["NIMBO_WIN_BIN_DIR"]            # nimbo.exe
HOST = os.environ["NIMBO_WIN_HOST_DIR"]          # the stand-in runtime and helpers
SERVICE = os.environ["NIMBO_REFERENCE_SERVICE"]  # built for this machine
SOURCE = os.environ["NIMBO_SOURCE_DIR"]
ARTIFACTS = os.environ.get("NIMBO_ARTIFACTS", os.path.join(BIN, "..", "artifacts"))
CLIENT_STATE = r"HKCU\SOFTWARE\Microsoft\EdgeUpdate\ClientState\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"


def wait_for(condition, timeout, what):
    end = time.time() + timeout
    while time.time() < end:
        value = condition()
        if value:
            return value
        time.sleep(0.2)
    raise AssertionError(f"timed out waiting for {what}")


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def screenshot(name):
    os.makedirs(ARTIFACTS, exist_ok=True)
    path = os.path.join(ARTIFACTS, f"wine-e2e-{name}.png")
    subprocess.run(["import", "-window", "root", path], check=True, timeout=60)
    return path


class World:
    """A private wine prefix, the reference service and a program folder."""

    def __init__(self, with_client_library=True):
        self.tmp = tempfile.mkdtemp(prefix="nimbo-wine-e2e-")
        self.procs = []
        self.env = dict(os.environ)
        # A private PulseAudio daemon with two output devices, which wine's
        # audio driver shows the launcher as its render devices.
        runtime = os.path.join(self.tmp, "run")
        os.makedirs(os.path.join(runtime, "pulse"), mode=0o700)
        self.env.update({"XDG_RUNTIME_DIR": runtime, "PULSE_RUNTIME_PATH": os.path.join(runtime, "pulse")})
        self.env.pop("PULSE_SERVER", None)
        pa = os.path.join(self.tmp, "test.pa")
        with open(pa, "w") as f:
            f.write("load-module module-null-sink sink_name=nimbo_speakers "
                    "sink_properties=device.description=Speakers\n"
                    "load-module module-null-sink sink_name=nimbo_headset "
                    "sink_properties=device.description=Headset\n"
                    "load-module module-native-protocol-unix auth-anonymous=1\n")
        subprocess.run(["pulseaudio", "--start", "-n", "--exit-idle-time=-1",
                        f"--log-target=file:{os.path.join(self.tmp, 'pulse.log')}", "-F", pa],
                       env=self.env, check=True, timeout=60)
        self.env.update({
            "WINEPREFIX": os.path.join(self.tmp, "prefix"),
            "WINEARCH": "win64",
            "WINEDEBUG": "-all",
            "WINEDLLOVERRIDES": "mscoree,mshtml=",
        })
        self.wine = shutil.which("wine64") or shutil.which("wine")
        subprocess.run([self.wine, "wineboot", "--init"], env=self.env, timeout=300,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        subprocess.run(["wineserver", "-w"], env=self.env, timeout=300)

        log = open(os.path.join(self.tmp, "service.log"), "w")
        self.service = subprocess.Popen([SERVICE, "--port", "0"], stdout=subprocess.PIPE, stderr=log, text=True)
        self.procs.append(self.service)
        self.base = self.service.stdout.readline().strip().split()[-1]
        assert self.base.startswith("http://127.0.0.1:"), self.base

        self.app = os.path.join(self.tmp, "app")
        self.runtime = os.path.join(self.app, "runtime", "95.0.1020.44")
        client = os.path.join(self.runtime, "EBWebView", "x64")
        os.makedirs(client)
        shutil.copy2(os.path.join(BIN, "nimbo.exe"), self.app)
        shutil.copy2(os.path.join(HOST, "msedge.dll"), self.runtime)
        if with_client_library:
            shutil.copy2(os.path.join(HOST, "EmbeddedBrowserWebView.dll"), client)
            self.reg("add", CLIENT_STATE, "/v", "EBWebView", "/t", "REG_SZ", "/d", windows_path(self.runtime),
                     "/reg:32", "/f")
        shutil.copy2(os.path.join(HOST, "browser_recorder.exe"), os.path.join(self.app, "Chrome.exe"))
        shutil.copy2(os.path.join(HOST, "dialog_presser.exe"), self.tmp)

        self.standin_log = os.path.join(self.tmp, "standin.log")
        self.browser_log = os.path.join(self.tmp, "browser.log")
        self.env.update({
            "NIMBO_AD_SERVER_HOME": self.base,
            "NIMBO_PORTAL_HOME": self.base,
            "NIMBO_IP_LOOKUP_URL": self.base + "/json",
            "NIMBO_STANDIN_PAGES": windows_path(os.path.join(SOURCE, "tests", "win32_host", "scenario.pages")),
            "NIMBO_STANDIN_LOG": windows_path(self.standin_log),
            "NIMBO_BROWSER_LOG": windows_path(self.browser_log),
        })
        self.launcher = None

    def reg(self, *args):
        subprocess.run([self.wine, "reg", *args], env=self.env, timeout=120, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def start(self):
        self.launcher_log = open(os.path.join(self.tmp, "launcher.log"), "w")
        self.launcher = subprocess.Popen([self.wine, os.path.join(self.app, "nimbo.exe")], env=self.env,
                                         cwd=self.app, stdout=self.launcher_log, stderr=subprocess.STDOUT)
        self.procs.append(self.launcher)
        return self.launcher

    def presser(self, *args, timeout=120):
        return subprocess.run([self.wine, os.path.join(self.tmp, "dialog_presser.exe"), *args], env=self.env,
                              timeout=timeout).returncode

    def answer_messages(self):
        """Answers the launcher's information messages (caption "nimbo") in the
        background, keeping their texts, until stop_answering()."""
        self.messages = []
        self._answering = True

        def run():
            count = 0
            while self._answering:
                count += 1
                out = os.path.join(self.tmp, f"message-{count}.txt")
                if self.presser("press", "nimbo", "1", windows_path(out), "5", timeout=60) == 0:
                    if os.path.exists(out):
                        with open(out, encoding="utf-8") as f:
                            self.messages.append(f.read())
                    screenshot(f"message-{count}")

        self._answerer = threading.Thread(target=run, daemon=True)
        self._answerer.start()

    def stop_answering(self):
        self._answering = False
        self._answerer.join(timeout=90)

    def log(self):
        try:
            with open(self.standin_log, encoding="utf-8") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def close(self, keep_as):
        for p in reversed(self.procs):
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(timeout=20)
                except subprocess.TimeoutExpired:
                    p.kill()
        subprocess.run(["wineserver", "-k"], env=self.env, timeout=60)
        subprocess.run(["pulseaudio", "--kill"], env=self.env, timeout=60)
        os.makedirs(ARTIFACTS, exist_ok=True)
        for name in ("standin.log", "launcher.log", "service.log"):
            if os.path.exists(os.path.join(self.tmp, name)):
                shutil.copy(os.path.join(self.tmp, name), os.path.join(ARTIFACTS, f"{keep_as}-{name}"))
        shutil.rmtree(self.tmp, ignore_errors=True)


class WineLauncher(unittest.TestCase):
    def test_1_start_up_to_close_through_the_stand_in_runtime(self):
        world = World()
        try:
            world.start()
            # This machine has no sound device for wine: the launcher says so,
            # and the run goes on as the user's OK lets it.
            world.answer_messages()
            wait_for(lambda: "/sound_booster/navi.html" in world.log(), 180, "the title page")
            wait_for(lambda: "/portal/index.html" in world.log(), 120, "the portal view")
            log = world.log()
            # The folder the runtime discovery chose (kind=1, through the "Edge"
            # link), or the installed runtime's (kind=0) where the link cannot be made.
            self.assertTrue("kind=1" in log or "kind=0" in log, log)
            self.assertIn("target=95.0.1020.44", log)
            self.assertIn("sso=0", log)
            self.assertIn("devtools Console.enable {}", log)
            self.assertIn("subscribe Console.messageAdded", log)
            time.sleep(1)
            screenshot("01-portal")
            # The title page's command opened the sound boost page; its scripts arrive.
            wait_for(lambda: "/sound_booster/index.html" in world.log(), 120, "the sound boost page")
            wait_for(lambda: 'script fn_load("start")' in world.log(), 120, "fn_load start")
            self.assertIn('script select_catagory("soundbooster")', world.log())
            # (soundboost_info follows only once the engine is installed on a
            # render device; wine's devices do not carry the engine here.)
            screenshot("02-soundboost")
            # The streaming page's new window goes to the external browser, as one argument.
            wait_for(lambda: os.path.exists(world.browser_log), 120, "the external browser")
            with open(world.browser_log, encoding="utf-8") as f:
                self.assertEqual(f.read().splitlines(), ["https://www.netflix.com/kr/"])
            self.assertIn("newwindow https://www.netflix.com/kr/ handled=1", world.log())
            screenshot("03-ott")
            # "close", confirmed with OK: the exit sequence runs and the launcher ends.
            text_file = os.path.join(world.tmp, "confirm.txt")
            self.assertEqual(world.presser("press", "종료", "1", windows_path(text_file)), 0, "no confirmation")
            world.stop_answering()
            print("messages the launcher showed:", world.messages)
            self.assertEqual(world.launcher.wait(timeout=180), 0)
            with open(text_file, encoding="utf-8") as f:
                self.assertIn("종료", f.read())
            self.assertFalse(os.path.exists(os.path.join(world.app, "eq_data")), "eq_data is still there")
            self.assertIn('script select_catagory("ott")', world.log())
        finally:
            world.close("wine-e2e-run")

    def test_2_without_a_runtime_the_error_is_shown_and_the_window_stays(self):
        world = World(with_client_library=False)
        try:
            world.start()
            text_file = os.path.join(world.tmp, "error.txt")
            self.assertEqual(world.presser("press", "nimbo", "1", windows_path(text_file), "240"), 0,
                             "no initialization error message")
            with open(text_file, encoding="utf-8") as f:
                self.assertIn("WebView2 runtime could not be found", f.read())
            self.assertEqual(world.presser("visible", "TfNimbo", "30"), 0, "the window did not stay")
            self.assertIsNone(world.launcher.poll())
            screenshot("04-no-runtime")
            self.assertEqual(world.presser("close", "TfNimbo"), 0)
            self.assertEqual(world.launcher.wait(timeout=120), 0)
        finally:
            world.close("wine-e2e-no-runtime")


if __name__ == "__main__":
    unittest.main()
