"""End-to-end test of the launcher's self-update on real processes.

The reference service announces a newer version; the update file server (an
FTP server with an account, Debian's pyftpdlib) holds its package: a ZIP with
the launcher stamped with that version, and beside it the detached signature
that the publisher tool (nimbo-sign-update) made with the reference service's
key, the one the build made and built in. The launcher downloads and checks
the package, starts the updater it carries and ends; the updater replaces the
program and starts it again, and the new copy, which now is the announced
version, opens its window.

A package changed after signing, one signed with another key, one whose
signature was made for another version's name, one without a signature and
one with a signature file of garbage are each refused: nothing is unpacked
or started, both files are deleted, and the installed program stays as it
was.
"""

import os
import socket
import subprocess
import sys
import unittest
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from launcher_session import BIN, Session, free_port, screenshot, wait_for  # noqa: E402

OLD, NEW = b"NIMBO_FILE_VERSION=1.0.0.0\0", b"NIMBO_FILE_VERSION=1.0.0.7\0"
SIGN = os.path.join(BIN, "nimbo-sign-update")
# The reference service's key pair, made by the build (never committed).
REFERENCE_KEY = os.path.join(os.path.dirname(BIN), "keys", "reference-update.key")


def write_package(path, program):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as archive:
        member = zipfile.ZipInfo("nimbo", date_time=(2026, 12, 13, 0, 0, 0))
        member.external_attr = (0o100755 << 16)
        member.compress_type = zipfile.ZIP_DEFLATED
        archive.writestr(member, program)


def sign(key, package):
    subprocess.run([SIGN, key, package], check=True, stdout=subprocess.DEVNULL, timeout=60)


def processes_running(path):
    """The ids of the processes whose program is `path`."""
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                if os.readlink(f"/proc/{entry}/exe") == path:
                    found.append(int(entry))
            except OSError:
                pass
    return found


class SelfUpdate(unittest.TestCase):
    def setUp(self):
        # Only a program in a folder no one else can change updates itself
        # (a copy in a folder others can write, such as /tmp, is not
        # updated): the run's folder is made in the build tree.
        installs = os.path.realpath(os.path.join(BIN, "..", "e2e-installs"))
        os.makedirs(installs, mode=0o755, exist_ok=True)
        self.session = Session(service_args=("--version", "1.0.0.7"), parent=installs)
        self.addCleanup(self.session.close, keep_log_as="e2e-update-launcher.log")
        tmp = self.session.tmp

        # The package: the launcher as version 1.0.0.7.
        with open(os.path.join(BIN, "nimbo"), "rb") as f:
            program = f.read()
        self.assertEqual(program.count(OLD), 1, "the launcher's version stamp is not 1.0.0.0")
        self.program = program
        root = os.path.join(tmp, "ftp")
        os.makedirs(os.path.join(root, "nimbo"))
        self.package = os.path.join(root, "nimbo", "nimbo.1.0.0.7.zip")
        write_package(self.package, program.replace(OLD, NEW))
        self.assertTrue(os.path.exists(REFERENCE_KEY), "the build made no reference update key")
        sign(REFERENCE_KEY, self.package)

        # The update file server with its account.
        port = free_port()
        self.ftp = subprocess.Popen(
            ["/usr/bin/python3", "-m", "pyftpdlib", "-i", "127.0.0.1", "-p", str(port), "-d", root,
             "-u", "updater", "-P", "s3cret-for-test"],
            stdout=subprocess.DEVNULL, stderr=open(os.path.join(tmp, "ftp.log"), "w"))
        self.session.procs.append(self.ftp)
        wait_for(lambda: socket.create_connection(("127.0.0.1", port), timeout=1).close() or True, 20,
                 "the FTP server")
        self.env = {"NIMBO_UPDATE_SERVER_URL": f"ftp://127.0.0.1:{port}/", "NIMBO_UPDATE_USER": "updater",
                    "NIMBO_UPDATE_PASSWORD": "s3cret-for-test"}
        # The key built in is the one in force.
        self.session.env.pop("NIMBO_UPDATE_PUBLIC_KEY", None)

    def tearDown(self):
        program = os.path.join(self.session.app, "nimbo")
        for pid in processes_running(program):
            os.kill(pid, 15)

    def test_a_newer_version_is_installed_and_started(self):
        app = self.session.app
        program = os.path.join(app, "nimbo")
        first = self.session.start_launcher(self.env, log_name="update.log")
        # The old copy hands over to the updater and ends.
        self.assertEqual(first.wait(timeout=120), 0)
        # The updater replaces the program and starts the new version, which
        # finds itself up to date and opens its window.
        wait_for(lambda: self.session.devtools.page("/sound_booster/navi.html"), 120,
                 "the updated launcher's title bar page")
        with open(program, "rb") as f:
            self.assertIn(NEW, f.read())
        self.assertTrue(os.access(program, os.X_OK), "the new program is not executable")
        self.assertTrue(processes_running(program), "no launcher runs from the program folder")
        # The package was downloaded into the code folder (on Linux the user's state folder).
        code = os.path.join(self.session.env["XDG_STATE_HOME"], "Nimbo")
        for leftover in ("nimbo.1.0.0.7.zip", "nimbo.1.0.0.7.zip.sig", ".update_staging", ".update_backup"):
            for folder in (app, code):
                wait_for(lambda: not os.path.exists(os.path.join(folder, leftover)), 30, f"{leftover} to go")
        with open(self.session.launcher_log, encoding="utf-8", errors="replace") as f:
            log = f.read()
        self.assertNotIn("s3cret-for-test", log, "the update password reached the log")
        screenshot("update-new-version")

    def test_packages_not_signed_by_the_update_key_are_refused(self):
        app = self.session.app
        program = os.path.join(app, "nimbo")
        other_key = os.path.join(self.session.tmp, "other", "update.key")
        subprocess.run([SIGN, "--new-key", other_key], check=True, stdout=subprocess.DEVNULL, timeout=60)
        new_program = self.program.replace(OLD, NEW)
        signature = self.package + ".sig"

        def changed_after_signing():
            write_package(self.package, new_program + b"and one more thing")

        def signed_with_another_key():
            sign(other_key, self.package)

        def signed_for_another_version():
            # The publisher's signature of these very bytes as version 1.0.0.3.
            older = os.path.join(os.path.dirname(self.package), "nimbo.1.0.0.3.zip")
            write_package(older, new_program)
            sign(REFERENCE_KEY, older)
            os.replace(older + ".sig", signature)
            os.remove(older)

        def missing_signature():
            os.remove(signature)

        def garbage_signature():
            with open(signature, "wb") as f:
                f.write(os.urandom(40) + b"\n")

        mismatch = "does not match (changed package, signed for another name or version, or another key)"
        cases = [
            (changed_after_signing, mismatch),
            (signed_with_another_key, mismatch),
            (signed_for_another_version, mismatch),
            (missing_signature, "no signature for nimbo.1.0.0.7.zip"),
            (garbage_signature, "damaged signature file for nimbo.1.0.0.7.zip"),
        ]
        for number, (spoil, reason) in enumerate(cases):
            with self.subTest(spoil.__name__):
                write_package(self.package, new_program)
                sign(REFERENCE_KEY, self.package)
                spoil()
                launcher = self.session.start_launcher(self.env, log_name=f"refused-{number}.log")
                launcher.wait(timeout=120)
                with open(self.session.launcher_log, encoding="utf-8", errors="replace") as f:
                    log = f.read()
                self.assertIn(reason, log)
                self.assertNotIn("s3cret-for-test", log)
                # Nothing unpacked or started, nothing left behind, the program as it was.
                code = os.path.join(self.session.env["XDG_STATE_HOME"], "Nimbo")
                for leftover in ("nimbo.1.0.0.7.zip", "nimbo.1.0.0.7.zip.sig", "update_", ".update_staging"):
                    self.assertFalse(os.path.exists(os.path.join(app, leftover)), leftover)
                for leftover in ("nimbo.1.0.0.7.zip", "nimbo.1.0.0.7.zip.sig"):
                    self.assertFalse(os.path.exists(os.path.join(code, leftover)), leftover)
                self.assertFalse(processes_running(os.path.join(app, "update_")), "an updater runs")
                with open(program, "rb") as f:
                    self.assertEqual(f.read(), self.program, "the installed program changed")


class OlderVersionAnnounced(unittest.TestCase):
    """A server that announces an older version than the launcher's own gets
    no downgrade: the launcher logs it and opens its window as usual."""

    def setUp(self):
        self.session = Session(service_args=("--version", "0.9.0.0"))
        self.addCleanup(self.session.close, keep_log_as="e2e-update-older-launcher.log")

    def test_the_launcher_runs_on(self):
        launcher = self.session.start_launcher({}, log_name="older.log")
        wait_for(lambda: self.session.devtools.page("/sound_booster/navi.html"), 120, "the title bar page")
        self.assertIsNone(launcher.poll(), "the launcher ended")
        with open(self.session.launcher_log, encoding="utf-8", errors="replace") as f:
            log = f.read()
        self.assertIn('the server announces version "0.9.0.0", not newer than the running 1.0.0.0; no update, '
                      "the program runs on", log)
        self.assertNotIn("Update : ", log)
        self.assertFalse(os.path.exists(os.path.join(self.session.app, "update_")), "the updater was unpacked")


class CopyInAFolderOthersCanWrite(unittest.TestCase):
    """A copy run from a folder others can write (here below /tmp) is not
    updated: the updater would replace files where someone else's link may
    lead. The launcher says so and opens its window as usual."""

    def setUp(self):
        self.session = Session(service_args=("--version", "1.0.0.7"))
        self.addCleanup(self.session.close, keep_log_as="e2e-update-writable-launcher.log")

    def test_the_launcher_runs_on_without_updating(self):
        app = self.session.app
        before = sorted(os.listdir(app))
        launcher = self.session.start_launcher({"NIMBO_UPDATE_SERVER_URL": "ftp://127.0.0.1:9/"},
                                               log_name="writable.log")
        wait_for(lambda: self.session.devtools.page("/sound_booster/navi.html"), 120, "the title bar page")
        self.assertIsNone(launcher.poll(), "the launcher ended")
        with open(self.session.launcher_log, encoding="utf-8", errors="replace") as f:
            log = f.read()
        self.assertIn("can be changed by users; this copy is not updated, the portal is shown", log)
        self.assertNotIn(" : Update : ", log)  # the download's line
        self.assertEqual(sorted(os.listdir(app)), before)


if __name__ == "__main__":
    unittest.main()
