"""A launcher run in a private world, shared by the end-to-end tests and the
host benchmarks: a private PulseAudio daemon with two null sinks, the
reference service, a private emulated registry and home, a program folder
with the launcher and its registry editor, a stand-in external browser, and
the embedded browser's remote debugging port to act on the pages.
"""

import json
import os
import shutil
import socket
import subprocess
import tempfile
import time
import urllib.request

import websocket  # Debian: python3-websocket

BIN = os.environ.get("NIMBO_BIN_DIR", os.path.join(os.path.dirname(__file__), "..", "..", "build", "bin"))
ARTIFACTS = os.environ.get("NIMBO_ARTIFACTS", os.path.join(BIN, "..", "artifacts"))
RENDER_KEY = r"HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Windows\CurrentVersion\MMDevices\Audio\Render"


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

    def evaluate(self, url_part, expression, await_promise=False, timeout=10):
        target = self.page(url_part)
        if target is None:
            raise RuntimeError(f"no page with {url_part}")
        ws = websocket.create_connection(target["webSocketDebuggerUrl"], timeout=timeout, suppress_origin=True)
        try:
            self.next_id += 1
            ws.send(json.dumps({"id": self.next_id, "method": "Runtime.evaluate",
                                "params": {"expression": expression, "returnByValue": True,
                                           "awaitPromise": await_promise}}))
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




class Session:
    """The private world; start_launcher() starts one launcher in it."""

    def __init__(self, service_args=(), sound_server="pulseaudio", parent=None):
        # parent: where the run's folder (and so the program folder) is made;
        # the system's temporary folder when not given.
        self.tmp = tempfile.mkdtemp(prefix="nimbo-e2e-", dir=parent)
        self.procs = []
        self.logs = []
        self.env = dict(os.environ)
        home = os.path.join(self.tmp, "home")
        runtime = os.path.join(self.tmp, "run")
        for d in (home, runtime, os.path.join(self.tmp, "tmp"), os.path.join(runtime, "pulse"),
                  os.path.join(home, "Desktop")):
            os.makedirs(d, mode=0o700, exist_ok=True)
        self.env.update({
            "HOME": home,
            "XDG_CONFIG_HOME": os.path.join(home, ".config"),
            "XDG_DATA_HOME": os.path.join(home, ".local", "share"),
            "XDG_STATE_HOME": os.path.join(home, ".local", "state"),
            "XDG_RUNTIME_DIR": runtime,
            "TMPDIR": os.path.join(self.tmp, "tmp"),
            "PULSE_RUNTIME_PATH": os.path.join(runtime, "pulse"),
            "NIMBO_REGISTRY": os.path.join(self.tmp, "registry.dat"),
            # Qt WebEngine's own code trips sanitizer checks that are not ours.
            "ASAN_OPTIONS": "detect_leaks=0:new_delete_type_mismatch=0:alloc_dealloc_mismatch=0",
        })
        self.env.pop("PULSE_SERVER", None)

        if sound_server == "pipewire":
            self.start_pipewire()
        else:
            # A private PulseAudio daemon with two output devices.
            pa = os.path.join(self.tmp, "test.pa")
            with open(pa, "w") as f:
                f.write("load-module module-null-sink sink_name=nimbo_speakers "
                        "sink_properties=device.description=Speakers\n"
                        "load-module module-null-sink sink_name=nimbo_headset "
                        "sink_properties=device.description=Headset\n"
                        "load-module module-native-protocol-unix auth-anonymous=1\n")
            start = (f"pulseaudio --start -n --exit-idle-time=-1 "
                     f"--log-target=file:{os.path.join(self.tmp, 'pulse.log')} -F {pa}")
            self.env["NIMBO_AUDIO_SERVICE_START"] = start
            subprocess.run(start.split(), env=self.env, check=True, timeout=30)

        # The reference service.
        service_log = open(os.path.join(self.tmp, "service.log"), "w")
        self.service = subprocess.Popen([os.path.join(BIN, "nimbo-reference-service"), "--port", "0", *service_args],
                                       env=self.env, stdout=subprocess.PIPE, stderr=service_log, text=True)
        self.procs.append(self.service)
        line = self.service.stdout.readline()
        self.base = line.strip().split()[-1]
        assert self.base.startswith("http://127.0.0.1:"), line

        # The program folder: the launcher and its registry editor stand-in.
        self.app = os.path.join(self.tmp, "app")
        os.makedirs(self.app)
        for name in ("nimbo", "nimbo-regedit"):
            shutil.copy2(os.path.join(BIN, name), self.app)

        # A stand-in for the external browser that records what it was given.
        self.browser_log = os.path.join(self.tmp, "browser.log")
        browser = os.path.join(self.tmp, "browser.sh")
        with open(browser, "w") as f:
            f.write(f"#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '{self.browser_log}'; done\n")
        os.chmod(browser, 0o755)

        self.devtools_port = free_port()
        self.env.update({
            "NIMBO_AD_SERVER_HOME": self.base,
            "NIMBO_PORTAL_HOME": self.base,
            "NIMBO_IP_LOOKUP_URL": self.base + "/json",
            "NIMBO_BROWSER": browser,
            "QTWEBENGINE_REMOTE_DEBUGGING": f"127.0.0.1:{self.devtools_port}",
        })
        self.launcher = None
        self.devtools = DevTools(self.devtools_port)

    def start_pipewire(self):
        """PipeWire with its pulse server instead of PulseAudio, on a private
        session bus, with the same two output devices."""
        env = dict(self.env)
        bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"],
                               env=env, stdout=subprocess.PIPE, text=True)
        self.procs.append(bus)
        self.env["DBUS_SESSION_BUS_ADDRESS"] = env["DBUS_SESSION_BUS_ADDRESS"] = bus.stdout.readline().strip()
        runtime = self.env["XDG_RUNTIME_DIR"]
        for program, ready in (("pipewire", os.path.join(runtime, "pipewire-0")), ("wireplumber", None),
                               ("pipewire-pulse", os.path.join(runtime, "pulse", "native"))):
            log = open(os.path.join(self.tmp, program + ".log"), "w")
            self.logs.append(log)
            self.procs.append(subprocess.Popen([program], env=env, stdout=log, stderr=subprocess.STDOUT))
            if ready:
                wait_for(lambda: os.path.exists(ready), 30, program)
        wait_for(lambda: subprocess.run(["pactl", "info"], env=self.env, capture_output=True).returncode == 0, 30,
                 "the pulse server of PipeWire")
        for name, description in (("nimbo_speakers", "Speakers"), ("nimbo_headset", "Headset")):
            subprocess.run(["pactl", "load-module", "module-null-sink", f"sink_name={name}",
                            f"sink_properties=device.description={description}"], env=self.env, check=True, timeout=30)
        subprocess.run(["pactl", "set-default-sink", "nimbo_speakers"], env=self.env, check=True, timeout=30)
        wait_for(lambda: subprocess.run(["pactl", "get-default-sink"], env=self.env, capture_output=True,
                                        text=True).stdout.strip() == "nimbo_speakers", 30, "the default device")

    def start_launcher(self, extra_env=None, log_name="launcher.log"):
        """Starts the launcher in the program folder; returns its process."""
        env = dict(self.env, **(extra_env or {}))
        os.makedirs(ARTIFACTS, exist_ok=True)
        self.launcher_log = os.path.join(self.tmp, log_name)
        log = open(self.launcher_log, "w")
        self.logs.append(log)
        self.launcher = subprocess.Popen([os.path.join(self.app, "nimbo")], env=env, cwd=self.app,
                                         stdout=log, stderr=subprocess.STDOUT)
        self.procs.append(self.launcher)
        return self.launcher

    def stop_process(self, process):
        if process.poll() is None:
            process.terminate()
            try:
                process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()

    def close(self, keep_log_as=None):
        for p in reversed(self.procs):
            self.stop_process(p)
        subprocess.run(["pulseaudio", "--kill"], env=self.env, timeout=30)
        for log in self.logs:
            log.close()
        if keep_log_as and self.launcher is not None:
            shutil.copy(self.launcher_log, os.path.join(ARTIFACTS, keep_log_as))
        shutil.rmtree(self.tmp, ignore_errors=True)

    def regedit_export(self, name):
        path = os.path.join(self.tmp, name)
        subprocess.run([os.path.join(self.app, "nimbo-regedit"), "/e", path, RENDER_KEY],
                       env=self.env, check=True, timeout=30)
        with open(path, "rb") as f:
            return f.read()
