"""End-to-end run of nimbo.exe under wine in a virtual display.

The Windows build of the launcher starts for real in a private wine prefix,
against the reference service, with the stand-in WebView2 runtime installed
per machine (under Program Files (x86)\Microsoft\EdgeWebView, registered in
HKEY_LOCAL_MACHINE), the way a user's machine has it. The program folder is a
folder of the user's, and every place a standard user could use to slip code
or a registry file into the elevated launcher holds a planted one: a runtime
and system-named libraries beside the program, a runtime in the user's local
application data and the user's runtime entry, a runtime in %TEMP%\Edge, a
"Nimbo" folder made first in ProgramData with an engine, an updater and a
backup, and a backup in %TEMP%. The planted libraries leave a mark when
loaded; none may be loaded and no planted registry file imported. The stand-in's scripted pages write the
console commands a user's clicks would; a helper program in the same prefix
answers the launcher's dialogs. Screenshots of the display go to the
artifacts.

The prefix reports Windows 10 and its render devices (two PulseAudio null
sinks of a private daemon) carry the system effects Windows endpoints have,
so the launcher installs its engine on them. The launcher runs with the
Korean code page its users have (a private ko_KR locale, as wine takes the
code page from the locale), and with wine's warnings of the seh channel on,
which carry the launcher's debugger output lines into its log.
"""

import json
import os
import re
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
AUDIO_SERVICE = os.environ["NIMBO_AUDIO_SERVICE"]  # the test service, registered as "Audiosrv"
ARTIFACTS = os.environ.get("NIMBO_ARTIFACTS", os.path.join(BIN, "..", "artifacts"))
CLIENT_STATE = r"SOFTWARE\Microsoft\EdgeUpdate\ClientState\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
RUNTIME_VERSION = "95.0.1020.44"
APP_PATHS_CHROME = r"HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\App Paths\chrome.exe"
# A key the planted backups would make and a value they would delete.
PLANTED_KEY = r"HKEY_LOCAL_MACHINE\SOFTWARE\NimboPlanted"
# System libraries that are not protected system DLLs, planted beside the program.
PLANTED_SYSTEM_NAMES = ("version.dll", "wininet.dll", "iphlpapi.dll", "urlmon.dll", "propsys.dll")
RENDER = r"HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Windows\CurrentVersion\MMDevices\Audio\Render"
FX = "{d04e05a6-594b-4fb6-a80d-01af5eed7d1d}"
# The system's own effects of a Windows endpoint: association, pre-mix, post-mix.
SYSTEM_EFFECTS = {
    FX + ",0": "{DFF21CE1-F70F-11D0-B917-00A0C9223196}",
    FX + ",1": "{62dc1a93-ae24-464c-a43e-452f824c4250}",
    FX + ",2": "{637c490d-eee3-4c0a-973f-371958802da2}",
}
ENGINE_PRE_MIX = "{EACD2258-FCAC-4FF4-B36D-419E924A6D79}"
ENGINE_POST_MIX = "{EC1CC9CE-FAED-4822-828A-82A81A6F018F}"
NO_AUDIO_DEVICE = "사용 가능 한 Audio 장치가 없습니다."
# A later start's argument: Korean text, both quote kinds, backslashes (one
# before a double quote, a doubled one, one at the end).
HANDED_OVER = '발소리 "증폭" \'게임\' C:\\새 폴더\\끝\\" \\\\서버\\공유\\'
DEBUG_LINE = re.compile(r'^[0-9a-f]+:warn:seh:OutputDebugStringA "(.*)"$')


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


def wine_debug_text(escaped):
    """The text of one OutputDebugStringA warning: wine escapes quotes,
    backslashes and control characters and writes every other byte outside
    ASCII as \\xNN; the bytes are in the Korean code page."""
    out = bytearray()
    i = 0
    while i < len(escaped):
        c = escaped[i]
        if c == "\\" and i + 1 < len(escaped):
            n = escaped[i + 1]
            if n == "x":
                out.append(int(escaped[i + 2:i + 4], 16))
                i += 4
                continue
            out += {"n": b"\n", "r": b"\r", "t": b"\t"}.get(n, n.encode())
            i += 2
            continue
        out += c.encode()
        i += 1
    return out.decode("cp949")


def debug_lines(path):
    """The debugger output lines a program wrote, from its wine log."""
    lines = []
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            for line in f:
                m = DEBUG_LINE.match(line.rstrip("\n"))
                if m:
                    lines.append(wine_debug_text(m.group(1)))
    except FileNotFoundError:
        pass
    return lines


def make_korean_locale(folder):
    """A ko_KR.UTF-8 locale of the run's own (localedef into folder): with
    it, wine gives the launcher the Korean ANSI code page (949)."""
    os.makedirs(folder, exist_ok=True)
    subprocess.run(["localedef", "-i", "ko_KR", "-f", "UTF-8", os.path.join(folder, "ko_KR.UTF-8")],
                   timeout=300, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if not os.path.isdir(os.path.join(folder, "ko_KR.UTF-8")):
        raise AssertionError("localedef could not make ko_KR.UTF-8 (the locales package is missing?)")


def folder_state(root):
    """Every file and folder below root with its size and change time: what
    a run wrote, made or deleted there shows as a difference."""
    state = {}
    for folder, dirs, files in os.walk(root):
        for name in dirs + files:
            path = os.path.join(folder, name)
            st = os.lstat(path)
            state[os.path.relpath(path, root)] = (st.st_size if name in files else None, st.st_mtime_ns)
    return state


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
        self.launcher = None
        try:
            self._set_up(with_client_library)
        except BaseException:
            # Whatever was started so far ends with the failed set-up.
            self.close("wine-e2e-set-up")
            raise

    def _set_up(self, with_client_library):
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
        # A fresh prefix reports Windows 7; the users run Windows 10 or 11,
        # whose path (effect modes, the engine's own unregistration) counts.
        subprocess.run([self.wine, "winecfg", "/v", "win10"], env=self.env, timeout=300,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.locale = os.path.join(self.tmp, "locale")
        make_korean_locale(self.locale)
        self.devices = self.prepare_render_devices()
        self.register_audio_service()

        self.service_log = open(os.path.join(self.tmp, "service.log"), "w")
        self.service = subprocess.Popen([SERVICE, "--port", "0"], stdout=subprocess.PIPE, stderr=self.service_log,
                                        text=True)
        self.procs.append(self.service)
        self.base = self.service.stdout.readline().strip().split()[-1]
        assert self.base.startswith("http://127.0.0.1:"), self.base

        self.app = os.path.join(self.tmp, "app")
        os.makedirs(self.app)
        shutil.copy2(os.path.join(BIN, "nimbo.exe"), self.app)
        drive_c = os.path.join(self.env["WINEPREFIX"], "drive_c")
        # The per-machine runtime, where the runtime discovery and the
        # machine-wide entry find it.
        self.runtime = os.path.join(drive_c, "Program Files (x86)", "Microsoft", "EdgeWebView", "Application",
                                    RUNTIME_VERSION)
        self.place_runtime(self.runtime, client=os.path.join(HOST, "EmbeddedBrowserWebView.dll")
                           if with_client_library else None)
        if with_client_library:
            self.reg("add", "HKLM\\" + CLIENT_STATE, "/v", "EBWebView", "/t", "REG_SZ", "/d",
                     "C:\\Program Files (x86)\\Microsoft\\EdgeWebView\\Application\\" + RUNTIME_VERSION,
                     "/reg:32", "/f")
        # The external browser, installed per machine and registered as chrome.exe.
        chrome = os.path.join(drive_c, "Program Files", "Chrome")
        os.makedirs(chrome)
        shutil.copy2(os.path.join(HOST, "browser_recorder.exe"), os.path.join(chrome, "Chrome.exe"))
        self.browser_log_beside = os.path.join(chrome, "browser.log")
        self.reg("add", APP_PATHS_CHROME, "/ve", "/t", "REG_SZ", "/d", "C:\\Program Files\\Chrome\\Chrome.exe",
                 "/reg:64", "/f")
        shutil.copy2(os.path.join(HOST, "dialog_presser.exe"), self.tmp)
        self.plant(drive_c)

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

    def place_runtime(self, folder, client):
        """A runtime version folder: the stand-in's msedge.dll (its version
        is what the discovery reads) and, when given, a client library."""
        os.makedirs(os.path.join(folder, "EBWebView", "x64"), exist_ok=True)
        shutil.copy2(os.path.join(HOST, "msedge.dll"), folder)
        if client:
            shutil.copy2(client, os.path.join(folder, "EBWebView", "x64", "EmbeddedBrowserWebView.dll"))

    def plant(self, drive_c):
        """Everything a standard user could put where the launcher once took
        code or a registry file from; each library leaves "<path>.loaded"
        when loaded."""
        marker = os.path.join(BIN, "planted_marker.dll")
        self.planted = []
        # Beside the program: a runtime (found first were the folder trusted)
        # and libraries named like system libraries the launcher loads.
        beside = os.path.join(self.app, "runtime", "99.0.0.0")
        self.place_runtime(beside, marker)
        self.planted.append(os.path.join(beside, "EBWebView", "x64", "EmbeddedBrowserWebView.dll"))
        for name in PLANTED_SYSTEM_NAMES + ("MivexEqualizer.dll",):
            shutil.copy2(marker, os.path.join(self.app, name))
            self.planted.append(os.path.join(self.app, name))
        users = os.path.join(drive_c, "users")
        user = next(d for d in sorted(os.listdir(users)) if d.lower() != "public")
        local = os.path.join(users, user, "AppData", "Local")
        self.temp = os.path.join(local, "Temp")
        # The per-user runtime and the user's runtime entry naming it.
        per_user = os.path.join(local, "Microsoft", "EdgeWebView", "Application", "99.0.0.0")
        self.place_runtime(per_user, marker)
        self.planted.append(os.path.join(per_user, "EBWebView", "x64", "EmbeddedBrowserWebView.dll"))
        self.reg("add", "HKCU\\" + CLIENT_STATE, "/v", "EBWebView", "/t", "REG_SZ", "/d",
                 "C:\\users\\" + user + "\\AppData\\Local\\Microsoft\\EdgeWebView\\Application\\99.0.0.0",
                 "/reg:32", "/f")
        # A real folder named "Edge" in the temporary folder.
        temp_edge = os.path.join(self.temp, "Edge")
        self.place_runtime(temp_edge, marker)
        self.planted.append(os.path.join(temp_edge, "EBWebView", "x64", "EmbeddedBrowserWebView.dll"))
        # A "Nimbo" folder made first in ProgramData, with an engine, an
        # updater and a backup, and a backup in the temporary folder.
        made_first = os.path.join(drive_c, "ProgramData", "Nimbo")
        os.makedirs(made_first)
        for name in ("MivexEqualizer.dll", "update_.exe"):
            shutil.copy2(marker, os.path.join(made_first, name))
            self.planted.append(os.path.join(made_first, name))
        backup = ("Windows Registry Editor Version 5.00\r\n\r\n[-" + RENDER + "]\r\n"
                  "[" + PLANTED_KEY + "]\r\n\"planted\"=\"1\"\r\n")
        for folder in (made_first, self.temp):
            with open(os.path.join(folder, "Audio_Render.Reg"), "wb") as f:
                f.write(b"\xff\xfe" + backup.encode("utf-16-le"))

    def planted_marks(self):
        """The planted libraries that were loaded (each left its mark), and
        any mark elsewhere in the prefix or the program folder."""
        marks = [path for path in self.planted if os.path.exists(path + ".loaded")]
        for root in (self.app, os.path.join(self.env["WINEPREFIX"], "drive_c")):
            for folder, _, files in os.walk(root):
                marks += [os.path.join(folder, f) for f in files if f.endswith(".loaded")]
        return sorted(set(marks))

    def prepare_render_devices(self):
        """Has wine write its render devices' keys (it does so when the Core
        Audio API first lists them) and gives each the system effects a
        Windows endpoint carries; returns the device key names."""
        lister = os.path.join(self.tmp, "endpoint_lister.exe")
        shutil.copy2(os.path.join(HOST, "endpoint_lister.exe"), lister)
        ids_file = os.path.join(self.tmp, "endpoints.txt")
        # The lister is the first program of a new prefix: wine sets the
        # prefix up on the way, and on a busy machine its audio driver can
        # answer that first listing before it has seen the sound server's
        # devices. A later listing in the same prefix sees them.
        for attempt in range(3):
            code = subprocess.run([self.wine, lister, windows_path(ids_file)], env=self.env, timeout=180,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode
            if code == 0:
                break
            time.sleep(3)
        assert code == 0, f"wine shows no render endpoint for the null sinks ({attempt + 1} listings)"
        with open(ids_file, encoding="utf-8") as f:
            # "{0.0.0.00000000}.{guid}": the key name is the part after the prefix.
            devices = [line.strip().split("}.", 1)[1] for line in f if line.strip()]
        assert len(devices) >= 2, devices
        lines = ["REGEDIT4", ""]
        for device in devices:
            lines.append(f"[{RENDER}\\{device}\\FxProperties]")
            lines += [f'"{name}"="{value}"' for name, value in SYSTEM_EFFECTS.items()]
            lines.append("")
        effects = os.path.join(self.tmp, "effects.reg")
        with open(effects, "w", newline="\r\n") as f:
            f.write("\n".join(lines) + "\n")
        self.regedit("/s", windows_path(effects))
        return devices

    def register_audio_service(self):
        """Wine has no audio service of its own: a test service takes the name
        "Audiosrv" in this prefix and runs, as the real one does on a user's
        machine, so the launcher's restart stops and starts a real service.
        The service writes "start" and "stop" to its events file."""
        program = os.path.join(self.tmp, "audio_service.exe")
        shutil.copy2(AUDIO_SERVICE, program)
        self.audio_service_events = os.path.join(self.tmp, "audio-service.txt")
        command = windows_path(program) + " " + windows_path(self.audio_service_events)
        for args in (["create", "Audiosrv", "binpath=", command, "type=", "own", "start=", "demand"],
                     ["start", "Audiosrv"]):
            code = subprocess.run([self.wine, "sc", *args], env=self.env, timeout=120,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode
            assert code == 0, f"sc {args[0]} Audiosrv failed ({code})"
        wait_for(lambda: self.audio_service_log() == ["start"], 60, "the audio service's start")

    def audio_service_log(self):
        try:
            with open(self.audio_service_events, encoding="utf-8") as f:
                return f.read().split()
        except FileNotFoundError:
            return []

    def regedit(self, *args):
        subprocess.run([self.wine, "regedit", *args], env=self.env, timeout=180, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def export_render_key(self, name):
        path = os.path.join(self.tmp, name)
        self.regedit("/e", windows_path(path), RENDER)
        with open(path, "rb") as f:
            return f.read()

    def query(self, key):
        """reg query's lines for a key (through a file: wine's own processes
        may hold a pipe open)."""
        out = os.path.join(self.tmp, "query.txt")
        with open(out, "w") as f:
            subprocess.run([self.wine, "reg", "query", key, "/reg:64"], env=self.env, timeout=120,
                           stdout=f, stderr=subprocess.DEVNULL)
        with open(out, encoding="utf-8", errors="replace") as f:
            return f.read()

    def launcher_env(self):
        """The launcher's environment: the Korean code page, and the seh
        warnings that carry its debugger output lines."""
        env = dict(self.env)
        env.update({"LOCPATH": self.locale, "LC_ALL": "ko_KR.UTF-8", "WINEDEBUG": "-all,warn+seh"})
        return env

    def start_again(self, argument, name):
        """A later start of nimbo.exe with one argument; returns its exit code
        and its debugger output lines."""
        log = os.path.join(self.tmp, f"{name}.log")
        with open(log, "w") as f:
            code = subprocess.run([self.wine, os.path.join(self.app, "nimbo.exe"), argument],
                                  env=self.launcher_env(), cwd=self.app, stdout=f, stderr=subprocess.STDOUT,
                                  timeout=180).returncode
        return code, debug_lines(log)

    def launcher_debug_lines(self):
        return debug_lines(os.path.join(self.tmp, "launcher.log"))

    def reg(self, *args):
        subprocess.run([self.wine, "reg", *args], env=self.env, timeout=120, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def start(self):
        self.launcher_log = open(os.path.join(self.tmp, "launcher.log"), "w")
        self.launcher = subprocess.Popen([self.wine, os.path.join(self.app, "nimbo.exe")], env=self.launcher_env(),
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
        if getattr(self, "_answering", False):
            self.stop_answering()
        for p in reversed(self.procs):
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(timeout=20)
                except subprocess.TimeoutExpired:
                    p.kill()
        for name in ("service_log", "launcher_log"):
            if getattr(self, name, None) is not None:
                getattr(self, name).close()
        if getattr(self, "service", None) is not None and self.service.stdout is not None:
            self.service.stdout.close()
        # Only this run's own prefix and daemon (a failed set-up may not have
        # named them yet: then there is nothing of them to end).
        if "WINEPREFIX" in self.env:
            subprocess.run(["wineserver", "-k"], env=self.env, timeout=60)
        if "PULSE_RUNTIME_PATH" in self.env:
            subprocess.run(["pulseaudio", "--kill"], env=self.env, timeout=60)
        os.makedirs(ARTIFACTS, exist_ok=True)
        for name in ("standin.log", "launcher.log", "service.log", "later-start.log", "view-start.log",
                     "audio-service.txt"):
            if os.path.exists(os.path.join(self.tmp, name)):
                shutil.copy(os.path.join(self.tmp, name), os.path.join(ARTIFACTS, f"{keep_as}-{name}"))
        shutil.rmtree(self.tmp, ignore_errors=True)


class WineLauncher(unittest.TestCase):
    def test_1_start_up_to_close_through_the_stand_in_runtime(self):
        world = World()
        try:
            render_before = world.export_render_key("render_before.reg")
            # The program folder is one its user can write (wine keeps no
            # ACLs; the launcher says so below): the run writes nothing there.
            app_before = folder_state(world.app)
            drive_c = os.path.join(world.env["WINEPREFIX"], "drive_c")
            code_folder = os.path.join(drive_c, "ProgramData", "Nimbo")
            world.start()
            # Any message the launcher shows is answered (and kept): with
            # devices carrying the engine there should be none.
            world.answer_messages()
            wait_for(lambda: "/sound_booster/navi.html" in world.log(), 180, "the title page")
            wait_for(lambda: "/portal/index.html" in world.log(), 120, "the portal view")
            log = world.log()
            # The per-machine runtime: through the "Edge" link in the code
            # folder (kind=1), or where wine cannot make links, through the
            # machine-wide entry (kind=0).
            self.assertTrue("kind=1" in log or "kind=0" in log, log)
            self.assertEqual(world.planted_marks(), [])
            self.assertIn("target=95.0.1020.44", log)
            self.assertIn("sso=0", log)
            self.assertIn("devtools Console.enable {}", log)
            self.assertIn("subscribe Console.messageAdded", log)
            time.sleep(1)
            screenshot("01-portal")

            # The title page's command opened the sound boost page; the engine
            # was installed on wine's devices; the page's walk button answered
            # with the state report.
            wait_for(lambda: "/sound_booster/index.html" in world.log(), 120, "the sound boost page")
            wait_for(lambda: 'script fn_load("start")' in world.log(), 120, "fn_load start")
            self.assertIn('script select_catagory("soundbooster")', world.log())
            info_line = wait_for(lambda: next((line for line in world.log().splitlines()
                                               if line.startswith("script soundboost_info(")), None),
                                 180, "soundboost_info")
            print("the sound boost page received:", info_line)
            self.assertTrue(info_line.endswith(")"), info_line)
            report = json.loads(info_line[len("script soundboost_info("):-1])
            self.assertIs(report["soundboost_walk"], True)
            self.assertIs(report["soundboost_default"], False)
            self.assertEqual(report["master_volume"], 50)
            gains = [report[str(band)] for band in range(1, 14)]
            self.assertEqual((gains[0], gains[12]), (-19, -15))
            # The walk command wrote the engine's configuration, with the gains
            # the page was told, into the administrators-only code folder; the
            # audio service is pointed there, never at the program's folder.
            self.assertTrue(any("can be changed by users; no code is taken from it" in line
                                for line in world.launcher_debug_lines()), world.launcher_debug_lines())
            config = os.path.join(code_folder, "eq_data", "config")
            engine_key = world.query(r"HKLM\SOFTWARE\MivexEqualizer")
            self.assertTrue(re.search(r"^\s*ConfigPath\s+REG_SZ\s+C:\\ProgramData\\Nimbo\\eq_data\\config\s*$",
                                      engine_key, re.IGNORECASE | re.MULTILINE), engine_key)
            self.assertFalse(os.path.exists(os.path.join(world.app, "eq_data")))
            # The browser data is the desktop user's own folder, named by the SID.
            users_data = os.listdir(os.path.join(code_folder, "nimbo_Cache"))
            self.assertTrue(users_data and all(re.fullmatch(r"S-1-5-21(-\d+)+", name) for name in users_data),
                            users_data)
            with open(os.path.join(config, "config.txt"), "rb") as f:
                self.assertEqual(f.read(), b"Include: equalizer.txt\r\n")
            with open(os.path.join(config, "equalizer.txt"), "rb") as f:
                equalizer = f.read().decode("utf-8").split("\r\n")
            self.assertEqual(equalizer[:3], ["Device: all", "Channel: all", "Preamp: 0 DB"])
            filters = [re.fullmatch(r"Filter (\d+): ON PK Fc (\d+) Hz Gain (-?\d+) dB Q 1\.41", line)
                       for line in equalizer[3:] if line]
            self.assertEqual(len(filters), 13, equalizer)
            self.assertTrue(all(filters), equalizer)
            self.assertEqual([int(m.group(3)) for m in filters], gains)
            # The engine is each device's pre-mix and post-mix effect while the launcher runs.
            for device in world.devices:
                fx = world.query(RENDER + "\\" + device + "\\FxProperties")
                self.assertRegex(fx, re.escape(FX + ",1") + r"\s+REG_SZ\s+" + re.escape(ENGINE_PRE_MIX))
                self.assertRegex(fx, re.escape(FX + ",2") + r"\s+REG_SZ\s+" + re.escape(ENGINE_POST_MIX))
            self.assertNotIn(NO_AUDIO_DEVICE, "\n".join(world.messages))
            screenshot("02-soundboost")

            # The audio service restart that followed the installation stopped
            # and started the prefix's "Audiosrv" once, and its end reached the
            # page: the walk preset and the state report once more, then the
            # title view's category.
            wait_for(lambda: world.log().count('script select_catagory("soundbooster")') == 2, 120,
                     "the end of the audio service restart")
            self.assertEqual(world.audio_service_log(), ["start", "stop", "start"])
            lines = world.log().splitlines()
            first = next(i for i, line in enumerate(lines) if "/sound_booster/index.html" in line)
            events = [line for line in lines[first + 1:]
                      if line.startswith("script ") or line.startswith("console ")]
            print("the sound boost page's events:", events)
            reports = [line for line in events if line.startswith("script soundboost_info(")]
            self.assertEqual([re.sub(r"^script soundboost_info\(.*\)$", "script soundboost_info(…)", line)
                              for line in events], [
                'script select_catagory("soundbooster")',
                'script fn_load("start")',
                'console {"command":"walk","type":"on"}',
                "script soundboost_info(…)",
                'script fn_load("stop")',
                "script soundboost_info(…)",
                "script soundboost_info(…)",
                'script select_catagory("soundbooster")',
            ])
            self.assertEqual(reports, [info_line] * 3)
            restart = [line for line in world.launcher_debug_lines()
                       if "OnAudioSvcInfo" in line or "audiosrv service" in line]
            print("the restart logged:", restart)
            self.assertEqual([line.split(" : ", 1)[-1] if line.startswith("nimbo.exe : ") else line
                              for line in restart], [
                "OnAudioSvcInfo : start",
                "audiosrv service stop",
                "audiosrv service start",
                "OnAudioSvcInfo : stop",
            ])

            # A later start hands its argument to the running window and ends.
            # The running copy takes it as a view type: no view has that name,
            # so the portal view comes back (the title page is told so once more).
            views_before = [line for line in world.launcher_debug_lines() if "Process_View_Nimbo: " in line]
            code, sent = world.start_again(HANDED_OVER, "later-start")
            self.assertEqual(code, 0)
            print("the later start's debugger output:", sent)
            hand_off = [line for line in sent if line.startswith('{"command":')]
            self.assertEqual(len(hand_off), 1, sent)
            self.assertEqual(json.loads(hand_off[0]), {"command": HANDED_OVER})
            received = wait_for(lambda: [line for line in world.launcher_debug_lines()
                                         if "Process_View_Nimbo: " in line][len(views_before):],
                                60, "the handed-over argument")
            print("the running copy logged:", received)
            self.assertEqual(len(received), 1, received)
            self.assertRegex(received[0], r"^nimbo\.exe : Process_View_Nimbo: " + re.escape(HANDED_OVER) + r", -?\d+$")
            wait_for(lambda: world.log().count('script select_catagory("nimbo")') == 2, 60,
                     "the portal view after the hand-off")
            self.assertEqual(world.presser("visible", "TfNimbo", "10"), 0, "the running window is gone")
            screenshot("03-handed-over")

            # Another later start names the streaming view: the running copy switches to it.
            code, _ = world.start_again("ott", "view-start")
            self.assertEqual(code, 0)
            # The streaming page's new window goes to the external browser, as one argument.
            # It starts through the desktop's shell, as the desktop's user,
            # with the shell's environment: its log is where it finds one.
            browser_log = wait_for(lambda: next((p for p in (world.browser_log, world.browser_log_beside)
                                                 if os.path.exists(p)), None), 120, "the external browser")
            with open(browser_log, encoding="utf-8") as f:
                self.assertEqual(f.read().splitlines(), ["https://www.netflix.com/kr/"])
            self.assertIn("newwindow https://www.netflix.com/kr/ handled=1", world.log())
            screenshot("04-ott")
            # "close", confirmed with OK: the exit sequence runs and the launcher ends.
            text_file = os.path.join(world.tmp, "confirm.txt")
            self.assertEqual(world.presser("press", "종료", "1", windows_path(text_file)), 0, "no confirmation")
            world.stop_answering()
            print("messages the launcher showed:", world.messages)
            self.assertEqual(world.launcher.wait(timeout=180), 0)
            with open(text_file, encoding="utf-8") as f:
                self.assertIn("종료", f.read())
            self.assertFalse(os.path.exists(os.path.join(code_folder, "eq_data")), "eq_data is still there")
            # Nothing in the program's folder was written, made or deleted.
            self.assertEqual(folder_state(world.app), app_before)
            self.assertIn('script select_catagory("ott")', world.log())
            # The close's teardown and the backup's import left the devices as they were.
            self.assertEqual(world.export_render_key("render_after.reg"), render_before)
            # No planted library was loaded, no planted backup imported; the
            # "Nimbo" folder made first was moved aside whole.
            self.assertEqual(world.planted_marks(), [])
            self.assertNotIn("planted", world.query(PLANTED_KEY))
            self.assertTrue(any(name.startswith("Nimbo.untrusted-")
                                for name in os.listdir(os.path.join(drive_c, "ProgramData"))))
            self.assertFalse(os.path.exists(os.path.join(drive_c, "ProgramData", "Nimbo", "update_.exe")))
            # The close restarted the audio service once more (net.exe stop and start, not waited for).
            wait_for(lambda: world.audio_service_log() == ["start", "stop", "start", "stop", "start"], 60,
                     "the close's audio service restart")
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
            # Not the user's runtime entry, the folder beside the program or %TEMP%\Edge.
            self.assertEqual(world.planted_marks(), [])
            self.assertEqual(world.presser("visible", "TfNimbo", "30"), 0, "the window did not stay")
            self.assertIsNone(world.launcher.poll())
            screenshot("04-no-runtime")
            self.assertEqual(world.presser("close", "TfNimbo"), 0)
            self.assertEqual(world.launcher.wait(timeout=120), 0)
        finally:
            world.close("wine-e2e-no-runtime")


if __name__ == "__main__":
    unittest.main()
