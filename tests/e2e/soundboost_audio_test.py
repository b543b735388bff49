"""The sound boost as the user hears it, end to end on a real PulseAudio daemon.

A test tone set (100 Hz, 577 Hz, 1 kHz, 2 kHz, 4 kHz, 8 kHz) plays with
paplay on the default device from before the launcher starts until after it
has closed; parecord records the real device's monitor. The launcher opens
the sound boost page, the engine goes into the daemon's audio path (a filter
sink in front of each device), and the gain measured at each tone must match
the analytic response of what equalizer.txt says (its peaking biquads and its
preamp) within 0.5 dB: for the walk preset, after a master-volume and a band
command from the page (within a second), and flat after "sound_all off". A
device that appears gets its filter sink after the refresh and takes it along
when it goes. A kill -9 of the launcher leaves the engine playing; the next
run takes it over, and its close leaves the sinks, the default sink and the
stream's device as they were, with nothing of ours loaded.

The measured gains are written to the artifacts as soundboost-gains-<server>.txt.
With NIMBO_SOUND_SERVER=pipewire the same runs on PipeWire's pulse server
instead (SoundBoostAudioOnPipeWire), and the PulseAudio run is left out.
"""

import cmath
import math
import os
import shutil
import signal
import struct
import subprocess
import sys
import time
import unittest
import wave

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from launcher_session import ARTIFACTS, Session, screenshot, wait_for  # noqa: E402

TONES = (100, 577, 1000, 2000, 4000, 8000)
AMPLITUDE = 0.02  # per tone; the loudest setting below stays under the limiter's ceiling
TOLERANCE_DB = 0.5
DEVICE = "nimbo_speakers"
PAGE = "/sound_booster/index.html"
NAVI = "/sound_booster/navi.html"


# --- signals -----------------------------------------------------------------

def write_tone_set(path, seconds, rate):
    """The tone set as 16-bit stereo; one second is a whole period of every tone."""
    period = bytearray()
    for n in range(rate):
        v = sum(AMPLITUDE * math.sin(2 * math.pi * f * n / rate) for f in TONES)
        s = int(round(v * 32767))
        period += struct.pack("<hh", s, s)
    with wave.open(path, "wb") as w:
        w.setnchannels(2)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(bytes(period) * seconds)


def tone_levels(samples, rate):
    """Amplitude of each tone in mono float samples (Hann-windowed DFT bins)."""
    n = len(samples)
    window = [0.5 - 0.5 * math.cos(2 * math.pi * i / (n - 1)) for i in range(n)]
    weight = sum(window)
    levels = {}
    for f in TONES:
        step = cmath.exp(-2j * math.pi * f / rate)
        rot, acc = 1 + 0j, 0j
        for x, w in zip(samples, window):
            acc += x * w * rot
            rot *= step
        levels[f] = 2 * abs(acc) / weight
    return levels


def analytic_gains(equalizer_text, rate):
    """The response in dB at each tone of what equalizer.txt says: the preamp
    and the peaking biquads (audio EQ cookbook) at the device's rate."""
    preamp, sections = 0.0, []
    for line in equalizer_text.splitlines():
        key, _, value = line.partition(":")
        words = value.split()
        if key.strip().lower() == "preamp" and words:
            preamp += float(words[0])
        elif key.strip().lower().startswith("filter") and len(words) >= 10 and words[:2] == ["ON", "PK"]:
            # "ON PK Fc <f> Hz Gain <g> dB Q <q>"
            sections.append((float(words[3]), float(words[6]), float(words[9])))
    result = {}
    for f in TONES:
        db = preamp
        for fc, gain, q in sections:
            if gain == 0 or fc >= rate / 2:
                continue
            a = 10 ** (gain / 40)
            w0 = 2 * math.pi * fc / rate
            alpha = math.sin(w0) / (2 * q)
            b = (1 + alpha * a, -2 * math.cos(w0), 1 - alpha * a)
            den = (1 + alpha / a, -2 * math.cos(w0), 1 - alpha / a)
            z = cmath.exp(-1j * 2 * math.pi * f / rate)
            h = (b[0] + b[1] * z + b[2] * z * z) / (den[0] + den[1] * z + den[2] * z * z)
            db += 20 * math.log10(abs(h))
        result[f] = db
    return result


# --- the test ----------------------------------------------------------------

def pipewire_available():
    return all(shutil.which(p) for p in ("pipewire", "wireplumber", "pipewire-pulse", "dbus-daemon"))



class SoundBoostAudio(unittest.TestCase):
    """One long playback through two launcher runs (tests run in name order)."""

    SOUND_SERVER = "pulseaudio"

    @classmethod
    def setUpClass(cls):
        wanted = os.environ.get("NIMBO_SOUND_SERVER", "pulseaudio")
        if cls.SOUND_SERVER != wanted:
            raise unittest.SkipTest(f"this run is for {wanted}")
        if cls.SOUND_SERVER == "pipewire" and not pipewire_available():
            raise unittest.SkipTest("PipeWire with its pulse server is not installed")
        cls.session = Session(sound_server=cls.SOUND_SERVER)
        cls.env, cls.app, cls.tmp = cls.session.env, cls.session.app, cls.session.tmp
        cls.devtools = cls.session.devtools
        cls.report = []
        # The device's own rate, so nothing is resampled on the way.
        spec = [row for row in cls.short("sinks") if row[1] == DEVICE][0][3]
        cls.rate = int(spec.split()[-1].rstrip("Hz"))
        tones = os.path.join(cls.tmp, "tones.wav")
        write_tone_set(tones, 240, cls.rate)
        cls.player = subprocess.Popen(["paplay", "--latency-msec=100", tones], env=cls.env,
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        cls.session.procs.append(cls.player)
        wait_for(lambda: cls.stream_sink() == DEVICE, 30, "the tone set playing on the speakers")
        cls.before = {"sinks": cls.sinks(), "default": cls.default_sink(), "stream": cls.stream_sink()}

    @classmethod
    def tearDownClass(cls):
        os.makedirs(ARTIFACTS, exist_ok=True)
        with open(os.path.join(ARTIFACTS, f"soundboost-gains-{cls.SOUND_SERVER}.txt"), "w") as f:
            f.write("\n".join(cls.report) + "\n")
        cls.session.close(keep_log_as=f"soundboost-audio-{cls.SOUND_SERVER}-launcher.log")

    # the server ----------------------------------------------------------
    @classmethod
    def pactl(cls, *args):
        return subprocess.run(["pactl", *args], env=cls.env, capture_output=True, text=True, timeout=30).stdout

    @classmethod
    def short(cls, what):
        rows = [line.split("\t") for line in cls.pactl("list", "short", what).splitlines()]
        return [row for row in rows if len(row) >= 2]

    @classmethod
    def sinks(cls):
        return sorted(row[1] for row in cls.short("sinks"))

    @classmethod
    def default_sink(cls):
        return cls.pactl("get-default-sink").strip()

    @classmethod
    def stream_sink(cls):
        names = {row[0]: row[1] for row in cls.short("sinks")}
        streams = [row for row in cls.short("sink-inputs") if row[2] != "-"]
        return names.get(streams[0][1]) if streams else None

    def modules(self):
        return [row[1] for row in self.short("modules")]

    def measure(self, seconds=0.6):
        """Gains in dB of the tones on the speakers' monitor, over `seconds` of
        the recording from 0.05 s after the sound starts in it."""
        path = os.path.join(self.tmp, "rec.raw")
        if os.path.exists(path):
            os.remove(path)
        recorder = subprocess.Popen(["parecord", "-d", DEVICE + ".monitor", "--raw", "--format=float32le",
                                     f"--rate={self.rate}", "--channels=2", "--latency-msec=100", path],
                                    env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # Until the recording holds the wanted stretch after the sound has
        # started in it (a recorder can deliver silence at first while it
        # starts, on PipeWire in particular), plus 0.05 s.
        need = int(seconds * self.rate)
        window = []

        def recorded():
            if not os.path.exists(path) or os.path.getsize(path) < (need + int(0.2 * self.rate)) * 8:
                return False
            with open(path, "rb") as f:
                data = f.read()
            left = struct.unpack(f"<{len(data) // 4}f", data[:len(data) // 4 * 4])[0::2]
            start = next((i for i, v in enumerate(left) if abs(v) > 1e-4), None)
            if start is None:
                return False
            start += int(0.05 * self.rate)
            if len(left) - start < need:
                return False
            window[:] = left[start:start + need]
            return True
        wait_for(recorded, 20, "the tone set in the recording", interval=0.05)
        recorder.send_signal(signal.SIGINT)
        recorder.wait(timeout=10)
        left = window
        levels = tone_levels(left, self.rate)
        return {f: 20 * math.log10(max(level, 1e-9) / AMPLITUDE) for f, level in levels.items()}

    def equalizer(self):
        path = os.path.join(self.env["XDG_STATE_HOME"], "Nimbo", "eq_data", "config", "equalizer.txt")
        with open(path, "rb") as f:
            return f.read().decode("ascii")

    def expect_response(self, what, expected, measured=None, retries=2):
        """The measured response matches `expected`. A playback or recording
        dropout on a busy machine spoils one measurement, not the next ones,
        so up to `retries` more are taken before it counts as a mismatch."""
        for attempt in range(retries + 1):
            measured = measured or self.measure()
            line = f"{self.SOUND_SERVER}, {what}: " + ", ".join(
                f"{f} Hz {measured[f]:+.2f} dB (analytic {expected[f]:+.2f})" for f in TONES)
            print(line, flush=True)
            if all(abs(measured[f] - expected[f]) < TOLERANCE_DB for f in TONES) or attempt == retries:
                break
            measured = None
        self.report.append(line)
        for f in TONES:
            self.assertLess(abs(measured[f] - expected[f]), TOLERANCE_DB, line)

    def settle_on(self, expected, timeout=15):
        """Measures until the response matches (the engine follows a rewrite
        within about half a second); returns the last measurement."""
        last = {}

        def matches():
            last.update(self.measure(0.4))
            return all(abs(last[f] - expected[f]) < TOLERANCE_DB for f in TONES)
        try:
            wait_for(matches, timeout, "the measured response", interval=0.05)
        except AssertionError:
            pass
        return dict(last)

    def command_then_measure(self, what, script, file_changed):
        """Sends a page command and measures from one second after it."""
        sent = time.monotonic()
        self.devtools.evaluate(PAGE, script)
        wait_for(lambda: file_changed(self.equalizer()), 10, f"equalizer.txt after {what}", interval=0.02)
        time.sleep(max(0.0, sent + 1.0 - time.monotonic()))
        self.expect_response(what + " (from 1 s after the command)", analytic_gains(self.equalizer(), self.rate),
                             retries=0)

    def open_sound_boost(self):
        wait_for(lambda: self.devtools.page(NAVI), 120, "the title bar page")
        wait_for(lambda: self.devtools.page("/portal/index.html"), 60, "the portal page")
        wait_for(lambda: self.devtools.evaluate(NAVI, "document.body.dataset.category || ''") == "nimbo", 60,
                 "the portal category in the title bar")

        def clicked_open():
            if not self.devtools.page(PAGE):
                self.devtools.click(NAVI, "#tab-soundbooster")
            return wait_for(lambda: self.devtools.page(PAGE), 15, "the sound boost page")
        wait_for(clicked_open, 60, "the sound boost page")
        wait_for(lambda: self.devtools.evaluate(PAGE, "window.fnLoadHistory.join(',')") == "start,stop",
                 120, "fn_load start then stop")

    def expect_filters_in_front(self):
        wait_for(lambda: self.default_sink() == "mivex_eq." + DEVICE, 20, "the speakers' filter sink as default")
        self.assertEqual(self.sinks(), sorted(self.before["sinks"] + ["mivex_eq." + s for s in self.before["sinks"]]))
        wait_for(lambda: self.stream_sink() == "mivex_eq." + DEVICE, 20, "the stream on the speakers' filter sink")

    # steps ---------------------------------------------------------------
    def test_01_the_tone_set_plays_unchanged_before_the_boost(self):
        self.expect_response("before the sound boost", {f: 0.0 for f in TONES})

    def test_02_the_boost_puts_the_engine_in_front_of_every_device(self):
        self.launcher = type(self).launcher = self.session.start_launcher(log_name="launcher-1.log")
        self.open_sound_boost()
        self.expect_filters_in_front()
        screenshot("audio-02-soundboost")
        # The registry's devices are still the two real ones.
        export = self.session.regedit_export("during.reg").decode("utf-16")
        devices = {line.split("\\")[8].rstrip("]") for line in export.splitlines()
                   if line.startswith("[HKEY_LOCAL_MACHINE") and line.count("\\") >= 8 and "\\Render\\" in line}
        self.assertEqual(len(devices), 2, devices)

    def test_03_the_walk_preset_is_what_the_speakers_play(self):
        wait_for(lambda: self.equalizer().startswith("Device: all\r\nChannel: all\r\nPreamp: 0 DB\r\nFilter 1:"),
                 30, "the walk preset")
        expected = analytic_gains(self.equalizer(), self.rate)
        self.assertGreater(expected[2000], 3.0)  # the footstep band stands out
        self.assertLess(expected[100], -20.0)
        self.expect_response("walk preset", expected, self.settle_on(expected))

    def test_04_master_volume_and_band_commands_reach_the_sound_within_a_second(self):
        self.command_then_measure(
            "master volume 75",
            "var m=document.getElementById('master'); m.value=75; m.dispatchEvent(new Event('change')); true",
            lambda text: "Preamp: 15 DB" in text)
        self.command_then_measure(
            "band 9 at 10 dB",
            "var s=document.getElementById('band-9'); s.value=10; s.dispatchEvent(new Event('change')); true",
            lambda text: "Filter 9: ON PK Fc 2000 Hz Gain 10 dB" in text)

    def test_05_sound_all_off_is_flat(self):
        self.devtools.click(PAGE, "#power")
        wait_for(lambda: self.equalizer() == "", 20, "an empty configuration")
        flat = {f: 0.0 for f in TONES}
        self.expect_response("sound_all off", flat, self.settle_on(flat))
        self.devtools.click(PAGE, "#power")
        wait_for(lambda: self.equalizer() != "", 20, "the configuration back")
        expected = analytic_gains(self.equalizer(), self.rate)
        self.expect_response("sound_all on again", expected, self.settle_on(expected))

    def test_06_a_device_that_comes_and_goes_takes_its_filter_sink_along(self):
        module = self.pactl("load-module", "module-null-sink", "sink_name=nimbo_extra",
                            "sink_properties=device.description=Extra").strip()
        self.assertTrue(module.isdigit(), module)
        # A default-device change is what makes the program refresh its
        # devices (one it already knows): the refresh installs the engine on
        # the new device too, and its filter sink follows.
        self.pactl("set-default-sink", "nimbo_headset")
        wait_for(lambda: "mivex_eq.nimbo_extra" in self.sinks(), 30, "the new device's filter sink")
        wait_for(lambda: self.default_sink() == "mivex_eq.nimbo_headset", 30, "the headset's filter sink as default")
        # Chosen as the default, its filter sink becomes the default.
        self.pactl("set-default-sink", "nimbo_extra")
        wait_for(lambda: self.default_sink() == "mivex_eq.nimbo_extra", 30, "the new device's filter sink as default")
        self.pactl("unload-module", module)
        wait_for(lambda: "mivex_eq.nimbo_extra" not in self.sinks(), 20, "its filter sink gone with it")
        self.assertFalse([s for s in self.sinks() if s.startswith("mivex_eq.") and s[9:] not in self.sinks()],
                         "a filter sink without its device")
        self.pactl("set-default-sink", DEVICE)
        self.expect_filters_in_front()

    def test_07_a_killed_launcher_leaves_the_engine_playing(self):
        expected = analytic_gains(self.equalizer(), self.rate)
        os.kill(self.launcher.pid, signal.SIGKILL)
        self.launcher.wait(timeout=30)
        time.sleep(1)
        self.assertIn("mivex_eq." + DEVICE, self.sinks())
        self.assertEqual(self.stream_sink(), "mivex_eq." + DEVICE)
        self.expect_response("after kill -9 of the launcher", expected)

    def test_08_the_next_run_takes_over_and_its_close_restores_everything(self):
        launcher = self.session.start_launcher(log_name="launcher-2.log")
        self.open_sound_boost()
        self.expect_filters_in_front()
        self.assertEqual(self.modules().count("module-ladspa-sink"), 2)
        expected = analytic_gains(self.equalizer(), self.rate)
        self.expect_response("walk preset in the next run", expected, self.settle_on(expected))

        self.devtools.click(NAVI, "#close")
        window = wait_for(lambda: subprocess.run(["xdotool", "search", "--name", "^종료$"], capture_output=True,
                                                 text=True, env=self.env).stdout.split(), 30, "the confirmation")
        subprocess.run(["xdotool", "windowfocus", "--sync", window[0]], timeout=10, env=self.env)
        subprocess.run(["xdotool", "key", "--clearmodifiers", "Return"], timeout=10, env=self.env)
        self.assertEqual(launcher.wait(timeout=120), 0)
        # The user's sound server is never restarted, only our part of it.
        self.assertTrue(self.pactl("info"), "the sound server is gone after the close")
        self.assertEqual(self.sinks(), self.before["sinks"],
                         "the sinks differ after the close (a restarted daemon shows its own default sink)")
        self.assertEqual(self.default_sink(), self.before["default"])
        self.assertEqual(self.stream_sink(), self.before["stream"])
        self.assertNotIn("module-ladspa-sink", self.modules())
        self.expect_response("after the close", {f: 0.0 for f in TONES})


class SoundBoostAudioOnPipeWire(SoundBoostAudio):
    """The same on PipeWire's pulse server, as a PipeWire user has it."""

    SOUND_SERVER = "pipewire"


if __name__ == "__main__":
    unittest.main()
