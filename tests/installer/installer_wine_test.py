"""The installer and the uninstaller under wine, on a prefix prepared as the
end-to-end run prepares one (wine_e2e_test.World: render devices with a
Windows endpoint's effects, the test audio service as "Audiosrv", the
reference service, the Korean code page), with the stand-in WebView2
runtime installed per machine instead of beside the program.

One prefix carries the whole story, so the prefix is set up once: an older
installer installs, the current one upgrades it while the launcher runs
(asking it to close), the older one then refuses; the installed copy
updates itself from the release command's package (made to report an older
version first) and writes its new version into the installed-programs
entry; the updated launcher goes through the sound boost and is killed
with the engine installed; the
quiet uninstall leaves nothing of ours, and the render-device key exports
byte for byte as before the first install.

Neither the installer nor the uninstaller unpacks a plug-in: the script
compiles without one, and the temporary folder is watched during each
silent run. The uninstall is tried first while a file of the code folder
is held open, so the teardown cannot finish: the uninstall (run in place,
so its exit code is its own) fails with the teardown's code and leaves the
program installed. The quiet uninstall that follows runs while a user
re-creates the code folder under %ProgramData% the moment the teardown has
deleted it, with links into canary folders: their files stay.

The current installer is the release command's (scripts/release.sh
--package): made from the build's programs (the build-win ones: no second,
release build for the tests) and Authenticode-signed with a throwaway
certificate made here with openssl; every signature is checked with
osslsigncode verify, the uninstaller's once it is installed. The older
installer carries an older version number only.
"""

import os
import re
import shutil
import socket
import struct
import subprocess
import sys
import threading
import time
import unittest
import zipfile

SOURCE = os.environ["NIMBO_SOURCE_DIR"]
sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.join(SOURCE, "tests", "win32_host"))
import wine_e2e_test as e2e  # noqa: E402  (the prefix, the services and the waits of the end-to-end run)

BUILD = os.environ["NIMBO_WIN_BUILD_DIR"]          # build-win
VERSION = os.environ["NIMBO_VERSION"]              # the project version
MAKENSIS = os.environ["NIMBO_MAKENSIS"]
SCRIPT = os.environ["NIMBO_INSTALLER_SCRIPT"]
OLDER_VERSION = "0.9.0.0"
UNINSTALL = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Nimbo"
WEBVIEW2 = "{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
RUNTIME_VERSION = "95.0.1020.44"
PROGRAMS = ["nimbo.exe", "mivex_soundboost.exe", "mivexgames.exe"]
ENGINE_KEY = r"HKLM\SOFTWARE\MivexEqualizer"
CLASS_KEYS = [root + "\\" + clsid for clsid in (e2e.ENGINE_PRE_MIX, e2e.ENGINE_POST_MIX)
              for root in (r"HKCR\CLSID", r"HKLM\SOFTWARE\Classes\CLSID",
                           r"HKLM\SOFTWARE\Classes\AudioEngine\AudioProcessingObjects")]


class InstalledWorld(e2e.World):
    """The end-to-end prefix without the runtime beside the program; the
    stand-in runtime sits where a per-machine runtime is and is registered
    under HKEY_LOCAL_MACHINE, as Microsoft's installer does."""

    def __init__(self):
        super().__init__(with_client_library=False)
        try:
            self.drive_c = os.path.join(self.env["WINEPREFIX"], "drive_c")
            # /D= takes the rest of the command line, unquoted: a folder
            # without blanks, so no argument quoting can come between.
            self.install_windows_dir = "C:\\Games\\Nimbo"
            self.install_dir = os.path.join(self.drive_c, "Games", "Nimbo")
            self.app = self.install_dir
            users = [u for u in os.listdir(os.path.join(self.drive_c, "users")) if u not in ("Public", "public")]
            self.profile = os.path.join(self.drive_c, "users", users[0])
            self.start_menu_link = os.path.join(self.drive_c, "ProgramData", "Microsoft", "Windows", "Start Menu",
                                                "Programs", "Nimbo.lnk")
        except BaseException:
            self.close("installer-set-up")
            raise

    def install_runtime(self):
        """The stand-in runtime where a per-machine runtime is, registered
        under HKEY_LOCAL_MACHINE (its "pv" is what the installer checks)."""
        runtime = os.path.join(self.drive_c, "Program Files (x86)", "Microsoft", "EdgeWebView", "Application",
                               RUNTIME_VERSION)
        os.makedirs(os.path.join(runtime, "EBWebView", "x64"), exist_ok=True)
        shutil.copy2(os.path.join(e2e.HOST, "msedge.dll"), runtime)
        shutil.copy2(os.path.join(e2e.HOST, "EmbeddedBrowserWebView.dll"),
                     os.path.join(runtime, "EBWebView", "x64"))
        self.reg("add", r"HKLM\SOFTWARE\Microsoft\EdgeUpdate\ClientState" + "\\" + WEBVIEW2, "/v", "EBWebView",
                 "/t", "REG_SZ", "/d", "C:\\" + os.path.relpath(runtime, self.drive_c).replace("/", "\\"),
                 "/reg:32", "/f")
        self.reg("add", r"HKLM\SOFTWARE\Microsoft\EdgeUpdate\Clients" + "\\" + WEBVIEW2, "/v", "pv",
                 "/t", "REG_SZ", "/d", RUNTIME_VERSION, "/reg:32", "/f")

    def run_installer(self, program, *args):
        return subprocess.run([self.wine, program, *args], env=self.env, timeout=600,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode

    def values(self, key):
        """name -> (type, data) of a key's values (reg query, 64-bit view)."""
        found = {}
        for line in self.query(key).splitlines():
            m = re.match(r"^\s{4}(\S.*?)\s{4}(REG_\w+)\s{4}(.*)$", line)
            if m:
                found[m.group(1)] = (m.group(2), m.group(3).strip())
        return found

    def key_exists(self, key):
        out = os.path.join(self.tmp, "exists.txt")
        with open(out, "w") as f:
            code = subprocess.run([self.wine, "reg", "query", key, "/reg:64"], env=self.env, timeout=120,
                                  stdout=f, stderr=subprocess.DEVNULL).returncode
        return code == 0

    def wait_gone(self, proc, timeout):
        try:
            return proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            return None


def free_port():
    with socket.socket() as sock:
        sock.bind(("127.0.0.1", 0))
        return sock.getsockname()[1]


def make_certificate(folder):
    """A throwaway code-signing certificate and its key (PEM)."""
    cert, key = os.path.join(folder, "sign-cert.pem"), os.path.join(folder, "sign-key.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                    "-days", "2", "-subj", "/CN=Nimbo test signing", "-addext", "extendedKeyUsage=codeSigning"],
                   check=True, timeout=120, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return cert, key


def signature_verifies(path, cert):
    return subprocess.run(["osslsigncode", "verify", "-CAfile", cert, "-in", path], timeout=120,
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0


def release(folder, cert, key):
    """scripts/release.sh --package on this build, signing with cert and key."""
    dist = os.path.join(folder, "dist")
    env = dict(os.environ)
    env.update({"NIMBO_SIGN_CERT": cert, "NIMBO_SIGN_KEY": key})
    env.pop("NIMBO_UPDATE_SECRET_KEY_FILE", None)
    env.pop("NIMBO_WINEPREFIX", None)
    subprocess.run(["bash", os.path.join(SOURCE, "scripts", "release.sh"), "--package", BUILD, dist],
                   env=env, check=True, timeout=900)
    return dist


def make_installer(folder, version):
    out = os.path.join(folder, f"nimbo-setup-{version}.exe")
    # zlib: quicker to make than the release's lzma, and it is only the older version.
    subprocess.run([MAKENSIS, "-V2", f"-DVERSION={version}", f"-DBIN_DIR={e2e.BIN}", f"-DOUT_FILE={out}",
                    "-DCOMPRESSOR=/SOLID zlib", SCRIPT],
                   check=True, timeout=600, stdout=subprocess.DEVNULL)
    return out


class PluginWatch:
    """Watches the prefix's temporary folder while an installer or uninstaller
    runs, for a DLL in a folder of NSIS's (ns*.tmp, ~nsu*.tmp): where it
    unpacks plug-ins, which it removes again when it ends."""

    FOLDER = re.compile(r"^~?ns[a-z0-9]*\.tmp$", re.IGNORECASE)

    def __init__(self, temp):
        self.temp = temp
        self.found = set()
        self._running = True
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _run(self):
        while self._running:
            for root, _dirs, files in os.walk(self.temp):
                parts = os.path.relpath(root, self.temp).split(os.sep)
                if any(self.FOLDER.match(p) for p in parts):
                    self.found.update(os.path.join(root, f) for f in files if f.lower().endswith(".dll"))
            time.sleep(0.005)

    def stop(self):
        self._running = False
        self._thread.join(timeout=30)
        return sorted(self.found)


class InstallRunUninstall(unittest.TestCase):
    def run_watched(self, world, program, *args):
        """The run's exit code; fails the test when a plug-in was unpacked."""
        watch = PluginWatch(world.temp)
        try:
            code = world.run_installer(program, *args)
        finally:
            unpacked = watch.stop()
        self.assertEqual(unpacked, [], "plug-ins unpacked into the temporary folder")
        return code

    def test_script_uses_no_plugin(self):
        """makensis adds its plug-ins' start-up (the temporary folder they are
        unpacked into) only to a script that calls one."""
        with open(SCRIPT, encoding="utf-8") as f:
            self.assertIsNone(re.search(r"^\s*\w+::\w+", f.read(), re.MULTILINE), "a plug-in call in the script")
        folder = os.path.join(os.environ.get("TMPDIR", "/tmp"), f"nimbo-plugin-check-{os.getpid()}")
        os.makedirs(folder, exist_ok=True)
        try:
            for name in PROGRAMS:
                with open(os.path.join(folder, name), "wb") as f:
                    f.write(b"MZ")
            out = subprocess.run([MAKENSIS, "-V4", "-DVERSION=1.0.0.0", f"-DBIN_DIR={folder}",
                                  f"-DOUT_FILE={os.path.join(folder, 'setup.exe')}", "-DCOMPRESSOR=zlib", SCRIPT],
                                 check=True, timeout=600, capture_output=True, text=True).stdout
        finally:
            shutil.rmtree(folder, ignore_errors=True)
        self.assertNotIn("Plugin command:", out)
        self.assertNotIn("plug-ins initializing function", out)

    def check_installed(self, world, version, signed_with=None):
        for name in PROGRAMS + ["uninstall.exe"]:
            self.assertTrue(os.path.isfile(os.path.join(world.install_dir, name)), name)
        for name in PROGRAMS:
            path = os.path.join(world.install_dir, name)
            if signed_with:
                self.assertTrue(signature_verifies(path, signed_with), name)
            else:
                with open(os.path.join(e2e.BIN, "nimbo.exe"), "rb") as a, open(path, "rb") as b:
                    self.assertEqual(a.read(), b.read(), f"the installed {name} is not the build's")
        self.assertTrue(os.path.isfile(world.start_menu_link), "no Start-menu entry")
        values = world.values(UNINSTALL)
        folder = world.install_windows_dir
        expected = {
            "DisplayName": ("REG_SZ", "Nimbo"),
            "DisplayVersion": ("REG_SZ", version),
            "Publisher": ("REG_SZ", "Nimbo"),
            "DisplayIcon": ("REG_SZ", folder + "\\nimbo.exe,0"),
            "InstallLocation": ("REG_SZ", folder),
            "UninstallString": ("REG_SZ", f'"{folder}\\uninstall.exe"'),
            "QuietUninstallString": ("REG_SZ", f'"{folder}\\uninstall.exe" /S'),
            "NoModify": ("REG_DWORD", "0x1"),
            "NoRepair": ("REG_DWORD", "0x1"),
        }
        for name, value in expected.items():
            self.assertEqual(values.get(name), value, name)
        kind, size = values.get("EstimatedSize", ("", "0"))
        self.assertEqual(kind, "REG_DWORD")
        on_disk = sum(os.path.getsize(os.path.join(world.install_dir, n)) for n in os.listdir(world.install_dir))
        self.assertAlmostEqual(int(size, 16), on_disk // 1024, delta=16)
        return values

    def test_install_upgrade_refused_downgrade_self_update_killed_run_uninstall(self):
        world = InstalledWorld()
        try:
            render_before = world.export_render_key("render_before.reg")
            older = make_installer(world.tmp, OLDER_VERSION)
            # Without the runtime the installer says so in Korean and offers
            # Microsoft's page ("No" here: "Yes" would open the build
            # machine's browser); the installation itself goes on.
            asking = subprocess.Popen([world.wine, older], env=world.env, stdout=subprocess.DEVNULL,
                                      stderr=subprocess.DEVNULL)
            question = os.path.join(world.tmp, "runtime-question.txt")
            try:
                self.assertEqual(world.presser("press", f"Nimbo {OLDER_VERSION} 설치", "7",
                                               e2e.windows_path(question), "180"), 0, "no runtime question")
            finally:
                asking.kill()
                asking.wait(timeout=60)
            with open(question, encoding="utf-8") as f:
                text = f.read()
            self.assertIn("WebView2 런타임이 필요한데, 이 컴퓨터에는 설치되어 있지 않습니다", text)
            self.assertIn("다운로드 페이지를 지금 여시겠습니까?", text)
            world.install_runtime()

            cert, key = make_certificate(world.tmp)
            dist = release(world.tmp, cert, key)
            installer = os.path.join(dist, f"nimbo-setup-{VERSION}.exe")
            self.assertTrue(signature_verifies(installer, cert), "the installer's signature")
            self.assertFalse(signature_verifies(older, cert), "an unsigned installer passed the check")
            for name in PROGRAMS:
                base = name[:-len(".exe")]
                package = os.path.join(dist, "update", "nimbo", f"{base}.{VERSION}.zip")
                with open(package + ".sig") as f:
                    self.assertRegex(f.read().strip(), r"^[A-Za-z0-9+/]+=*$")
                with zipfile.ZipFile(package) as z:
                    self.assertEqual(z.namelist(), [name])
                    z.extract(name, os.path.join(world.tmp, "packaged"))
                self.assertTrue(signature_verifies(os.path.join(world.tmp, "packaged", name), cert), name)

            # An older version, installed silently where /D= says; the upgrade
            # below goes into the same folder without being told.
            self.assertEqual(self.run_watched(world, older, "/S", "/D=" + world.install_windows_dir), 0)
            self.check_installed(world, OLDER_VERSION)

            # The current installer upgrades it in place while the launcher runs:
            # the launcher is asked to close (its close takes the sound boost out).
            world.start()
            world.answer_messages()
            e2e.wait_for(lambda: "/sound_booster/navi.html" in world.log(), 180, "the title page")
            e2e.wait_for(lambda: world.log().count('script select_catagory("soundbooster")') >= 2, 240,
                         "the sound boost's installation")
            self.assertEqual(self.run_watched(world, installer, "/S"), 0)
            self.assertEqual(world.wait_gone(world.launcher, 120), 0, "the running launcher was not closed")
            world.stop_answering()
            self.check_installed(world, VERSION, signed_with=cert)
            self.assertTrue(signature_verifies(os.path.join(world.install_dir, "uninstall.exe"), cert),
                            "the uninstaller's signature")
            self.assertEqual(world.export_render_key("render_upgraded.reg"), render_before)

            # The older installer now refuses and changes nothing.
            self.assertEqual(world.run_installer(older, "/S"), 2)
            self.assertEqual(world.values(UNINSTALL)["DisplayVersion"], ("REG_SZ", VERSION))

            # A self-update of the installed copy from the release command's
            # package. The installed nimbo.exe is made to report an older version
            # (its version resource, as an older build's would), its entry says
            # so too; the reference service announces this version and an FTP
            # server with an account holds dist/update/.
            installed = os.path.join(world.install_dir, "nimbo.exe")
            with open(installed, "rb") as f:
                program = bytearray(f.read())
            at = program.find(bytes.fromhex("bd04effe"))  # VS_FIXEDFILEINFO
            self.assertGreater(at, 0)
            struct.pack_into("<II", program, at + 8, 0x00000009, 0)  # file version 0.9.0.0
            with open(installed, "wb") as f:
                f.write(program)
            world.reg("add", UNINSTALL, "/v", "DisplayVersion", "/t", "REG_SZ", "/d", OLDER_VERSION, "/reg:64", "/f")
            port = free_port()
            ftp = subprocess.Popen(["/usr/bin/python3", "-m", "pyftpdlib", "-i", "127.0.0.1", "-p", str(port),
                                    "-d", os.path.join(dist, "update"), "-u", "updater", "-P", "s3cret-for-test"],
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            world.procs.append(ftp)
            world.env.update({"NIMBO_UPDATE_SERVER_URL": f"ftp://127.0.0.1:{port}/", "NIMBO_UPDATE_USER": "updater",
                              "NIMBO_UPDATE_PASSWORD": "s3cret-for-test"})
            with open(os.path.join(world.tmp, "packaged", "nimbo.exe"), "rb") as f:
                packaged = f.read()
            reports_before = world.log().count("script soundboost_info(")
            world.start()
            world.answer_messages()

            def installed_program():
                try:
                    with open(installed, "rb") as f:
                        return f.read()
                except OSError:
                    return b""

            # The old copy hands over to the updater and ends; the updater puts
            # the package's program in place and starts it again, and the new
            # copy writes its version into the installed-programs entry.
            self.assertIsNotNone(world.wait_gone(world.launcher, 300), "the old copy did not end for the update")
            e2e.wait_for(lambda: installed_program() == packaged, 300, "the package's program in Program Files")
            e2e.wait_for(lambda: world.values(UNINSTALL).get("DisplayVersion") == ("REG_SZ", VERSION), 300,
                         "the new version in the installed-programs entry")

            # The updated launcher (per-machine runtime) goes through the sound
            # boost and reports the walk preset; then it is killed with the
            # engine installed.
            line = e2e.wait_for(lambda: [x for x in world.log().splitlines()
                                         if x.startswith("script soundboost_info(")][reports_before:], 300,
                                "the walk preset's report")[0]
            self.assertIn('"soundboost_walk":true', line.replace(" ", ""))
            e2e.wait_for(lambda: world.log().count('script select_catagory("soundbooster")') >= 4, 240,
                         "the end of the audio service restart")
            subprocess.run([world.wine, "taskkill", "/F", "/IM", "nimbo.exe"], env=world.env, timeout=120,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            e2e.wait_for(lambda: world.presser("visible", "TfNimbo", "1") != 0, 120, "the killed launcher's end")
            world.stop_answering()
            for device in world.devices:
                fx = world.query(e2e.RENDER + "\\" + device + "\\FxProperties")
                self.assertIn(e2e.ENGINE_PRE_MIX, fx)
            self.assertTrue(world.key_exists(ENGINE_KEY))
            self.assertNotEqual(world.export_render_key("render_killed.reg"), render_before)

            # A pinned-taskbar link of the program (as a start leaves it when it
            # ends before its taskbar timer); the Start-menu link is a real one.
            pinned = os.path.join(world.profile, "AppData", "Roaming", "Microsoft", "Internet Explorer",
                                  "Quick Launch", "User Pinned", "TaskBar")
            os.makedirs(pinned, exist_ok=True)
            shutil.copy2(world.start_menu_link, os.path.join(pinned, "nimbo.lnk"))
            service_events = len(world.audio_service_log())

            quiet = world.values(UNINSTALL)["QuietUninstallString"][1]
            m = re.fullmatch(r'"(.+)" /S', quiet)
            self.assertIsNotNone(m, quiet)
            uninstaller = m.group(1)
            code = os.path.join(world.drive_c, "ProgramData", "Nimbo")

            # A teardown that cannot finish (a file of the code folder held
            # open, so the folder cannot go) fails the uninstall with its code,
            # and the program stays installed. Run in place (_?=), the
            # uninstaller's exit code is its own.
            held = subprocess.Popen([world.wine, "cmd", "/c", "cmd > C:\\ProgramData\\Nimbo\\held.txt"],
                                    env=world.env, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL)
            world.procs.append(held)
            e2e.wait_for(lambda: os.path.exists(os.path.join(code, "held.txt")), 120, "the held file")
            self.assertEqual(self.run_watched(world, uninstaller, "/S", "_?=" + world.install_windows_dir), 3)
            self.assertTrue(world.key_exists(UNINSTALL), "the failed uninstall removed the entry")
            for name in PROGRAMS + ["uninstall.exe"]:
                self.assertTrue(os.path.isfile(os.path.join(world.install_dir, name)), name)
            self.assertTrue(os.path.isdir(code))
            # What it did do, it did whole: the engine is out of the system
            # before anything of its files went.
            for key in [ENGINE_KEY] + CLASS_KEYS:
                self.assertFalse(world.key_exists(key), key)
            held.stdin.close()
            self.assertIsNotNone(world.wait_gone(held, 60), "the holder did not end")

            # The quiet uninstall, as the installed-programs entry names it,
            # while a user re-creates %ProgramData%\Nimbo the moment the
            # teardown has deleted it, with links into canary folders where
            # the uninstaller once deleted recursively.
            canary = os.path.join(world.tmp, "canary")
            canary_files = {}
            for sub in ("cache", "edge", "data"):
                os.makedirs(os.path.join(canary, sub), exist_ok=True)
                path = os.path.join(canary, sub, "keep.txt")
                with open(path, "w") as f:
                    f.write(sub)
                canary_files[path] = sub
            planted = threading.Event()

            def plant():
                deadline = time.time() + 600
                while os.path.exists(code) and time.time() < deadline:
                    time.sleep(0.001)
                if os.path.exists(code):
                    return
                os.makedirs(code, exist_ok=True)
                os.symlink(os.path.join(canary, "cache"), os.path.join(code, "nimbo_Cache"))
                os.symlink(os.path.join(canary, "edge"), os.path.join(code, "Edge"))
                os.symlink(os.path.join(canary, "data"), os.path.join(code, "users"))
                planted.set()

            # The teardown removes the user's links with the desktop user's
            # rights, taken from the desktop's shell: wine starts none in this
            # prefix, so a stand-in plays it (without one the links stay, and
            # the teardown says so).
            ready = os.path.join(world.tmp, "shell-ready")
            shell = subprocess.Popen([world.wine, os.path.join(world.tmp, "dialog_presser.exe"), "shell",
                                      e2e.windows_path(ready)], env=world.env, stdin=subprocess.PIPE,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            world.procs.append(shell)
            e2e.wait_for(lambda: os.path.exists(ready), 120, "the stand-in desktop shell")

            planter = threading.Thread(target=plant, daemon=True)
            planter.start()
            self.assertEqual(self.run_watched(world, uninstaller, "/S"), 0)
            # The uninstaller runs from a copy of itself in the temporary folder.
            e2e.wait_for(lambda: not world.key_exists(UNINSTALL) and not os.path.exists(world.install_dir), 300,
                         "the uninstaller's end")
            time.sleep(2)
            planter.join(timeout=30)
            self.assertTrue(planted.is_set(), "the teardown did not delete the code folder")
            for path, text in canary_files.items():
                with open(path) as f:
                    self.assertEqual(f.read(), text, path)
            for name in ("nimbo_Cache", "Edge", "users"):
                self.assertTrue(os.path.islink(os.path.join(code, name)), name)

            self.assertEqual(world.export_render_key("render_after.reg"), render_before)
            self.assertFalse(os.path.exists(world.start_menu_link))
            self.assertFalse(os.path.exists(os.path.join(pinned, "nimbo.lnk")))
            shell.stdin.close()
            self.assertIsNotNone(world.wait_gone(shell, 60), "the stand-in shell did not end")
            for key in [ENGINE_KEY] + CLASS_KEYS:
                self.assertFalse(world.key_exists(key), key)
            audio_key = world.values(r"HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Audio")
            self.assertNotIn("DisableProtectedAudioDG", audio_key)
            # The backup a standard user planted in the temporary folder was
            # neither taken nor replaced: the program keeps its own elsewhere.
            with open(os.path.join(world.temp, "Audio_Render.Reg"), "rb") as f:
                self.assertIn("planted".encode("utf-16-le"), f.read())
            # What the program recorded of the folders it made goes too.
            self.assertFalse(world.key_exists(r"HKLM\SOFTWARE\Nimbo\AdminOnlyFolders"))
            # The administrators-only code folder (engine, updater, runtime
            # link, backup) went with the program (planted.is_set() above);
            # what the "user" put there after it is theirs and stays.
            self.assertEqual(sorted(os.listdir(code)), ["Edge", "nimbo_Cache", "users"])
            # The teardown restarted the audio service.
            e2e.wait_for(lambda: world.audio_service_log()[service_events:] == ["stop", "start"], 60,
                         "the teardown's audio service restart")
        finally:
            world.close("installer")


if __name__ == "__main__":
    unittest.main()
