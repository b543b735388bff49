"""End-to-end test of the launcher's self-update on real processes.

The reference service announces a newer version; the update file server (an
FTP server with an account, Debian's pyftpdlib) holds its package: a ZIP with
the launcher stamped with that version, and the package's SHA-256 beside it.
The launcher downloads and checks the package, starts the updater it carries
and ends; the updater replaces the program and starts it again, and the new
copy, which now is the announced version, opens its window.
"""

import hashlib
import os
import socket
import subprocess
import sys
import unittest
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from launcher_session import BIN, Session, free_port, screenshot, wait_for  # noqa: E402

OLD, NEW = b"NIMBO_FILE_VERSION=1.0.0.0\0", b"NIMBO_FILE_VERSION=1.0.0.7\0"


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
        self.session = Session(service_args=("--version", "1.0.0.7"))
        self.addCleanup(self.session.close, keep_log_as="e2e-update-launcher.log")
        tmp = self.session.tmp

        # The package: the launcher as version 1.0.0.7.
        with open(os.path.join(BIN, "nimbo"), "rb") as f:
            program = f.read()
        self.assertEqual(program.count(OLD), 1, "the launcher's version stamp is not 1.0.0.0")
        root = os.path.join(tmp, "ftp")
        os.makedirs(os.path.join(root, "nimbo"))
        package = os.path.join(root, "nimbo", "nimbo.1.0.0.7.zip")
        with zipfile.ZipFile(package, "w", zipfile.ZIP_DEFLATED) as archive:
            member = zipfile.ZipInfo("nimbo", date_time=(2026, 12, 13, 0, 0, 0))
            member.external_attr = (0o100755 << 16)
            member.compress_type = zipfile.ZIP_DEFLATED
            archive.writestr(member, program.replace(OLD, NEW))
        with open(package, "rb") as f:
            digest = hashlib.sha256(f.read()).hexdigest()
        with open(package + ".sha256", "w") as f:
            f.write(f"{digest}  nimbo.1.0.0.7.zip\n")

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
        for leftover in ("nimbo.1.0.0.7.zip", "nimbo.1.0.0.7.zip.sha256", ".update_staging", ".update_backup"):
            wait_for(lambda: not os.path.exists(os.path.join(app, leftover)), 30, f"{leftover} to go")
        with open(self.session.launcher_log, encoding="utf-8", errors="replace") as f:
            log = f.read()
        self.assertNotIn("s3cret-for-test", log, "the update password reached the log")
        screenshot("update-new-version")


if __name__ == "__main__":
    unittest.main()
