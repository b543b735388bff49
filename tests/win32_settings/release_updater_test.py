#!/usr/bin/env python3
"""A release build started with NIMBO_* variables in its environment ignores
them; a test build still honours them. Shown with the real Windows updater
under wine: both programs get NIMBO_UPDATE_PUBLIC_KEY naming a key of our own
and a package signed with it (docs/operators.md: openssl's Ed25519). The test build's
updater installs it; the release build's refuses it (only its built-in key
counts) and leaves the program as it was. Each says which kind it is in its
first debug line.
"""

import argparse
import base64
import hashlib
import os
import shutil
import subprocess
import sys
import zipfile

PACKAGE = "nimbo.1.0.0.9.zip"


def sh(*args, **kwargs):
    return subprocess.run(list(args), check=True, capture_output=True, timeout=120, **kwargs)


def make_package(folder, openssl):
    key = os.path.join(folder, "..", "update.pem")
    if not os.path.exists(key):
        sh(openssl, "genpkey", "-algorithm", "ed25519", "-out", key)
    der = sh(openssl, "pkey", "-in", key, "-pubout", "-outform", "DER").stdout
    public = base64.b64encode(der[-32:]).decode()
    package = os.path.join(folder, PACKAGE)
    with zipfile.ZipFile(package, "w", zipfile.ZIP_DEFLATED) as archive:
        archive.writestr("nimbo.exe", b"new program")
    with open(package, "rb") as f:
        digest = hashlib.sha256(f.read()).hexdigest()
    message = os.path.join(folder, "..", "message")
    with open(message, "wb") as f:
        f.write(f"nimbo update package v2\n{PACKAGE}\n{digest}\n".encode())
    signature = sh(openssl, "pkeyutl", "-sign", "-rawin", "-inkey", key, "-in", message).stdout
    with open(package + ".sig", "w") as f:
        f.write(base64.b64encode(signature).decode() + "\n")
    return public


def run(kind, updater, args):
    folder = os.path.join(args.work, kind, "app")
    shutil.rmtree(os.path.dirname(folder), ignore_errors=True)
    os.makedirs(folder)
    with open(os.path.join(folder, "nimbo.exe"), "wb") as f:
        f.write(b"old program")
    shutil.copy(updater, os.path.join(folder, "update_.exe"))
    public = make_package(folder, args.openssl)
    # The prefix of the build's wine runner (made by it when missing; the
    # runner itself silences wine, whose seh warnings carry the debug lines).
    subprocess.run([args.wine_run, os.path.join(folder, "update_.exe")], capture_output=True, timeout=240)
    env = dict(os.environ, NIMBO_UPDATE_PUBLIC_KEY=public, WINEPREFIX=args.prefix, WINEARCH="win64",
               WINEDEBUG="-all,warn+seh", WINEDLLOVERRIDES="mscoree,mshtml=")
    env.pop("DISPLAY", None)
    env.pop("WAYLAND_DISPLAY", None)
    package = "Z:" + os.path.join(folder, PACKAGE).replace("/", "\\")
    wine = shutil.which("wine64") or shutil.which("wine")
    done = subprocess.run([wine, os.path.join(folder, "update_.exe"), "-update", "nimbo.exe", package],
                          env=env, capture_output=True, timeout=240)
    subprocess.run(["wineserver", "-w"], env=env, capture_output=True, timeout=120)
    output = (done.stdout + done.stderr).decode("utf-8", "replace")
    with open(os.path.join(folder, "nimbo.exe"), "rb") as f:
        program = f.read()
    return program, output


def main():
    parser = argparse.ArgumentParser()
    for name in ("--wine-run", "--prefix", "--openssl", "--release", "--test", "--work"):
        parser.add_argument(name, required=True)
    args = parser.parse_args()
    failures = []

    program, output = run("test", args.test, args)
    print("test build's updater:\n" + output)
    if program != b"new program":
        failures.append("the test build did not take the key its environment named")
    if "settings: test build" not in output:
        failures.append("the test build did not say which kind it is")

    program, output = run("release", args.release, args)
    print("release build's updater:\n" + output)
    if program != b"old program":
        failures.append("the release build installed a package signed with a key from its environment")
    if "settings: release build" not in output:
        failures.append("the release build did not say which kind it is")
    if "the package failed its signature check" not in output:
        failures.append("the release build did not log the refusal")
    if os.path.exists(os.path.join(args.work, "release", "app", PACKAGE)):
        failures.append("the refused package was left behind")

    for failure in failures:
        print("FAILED: " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
