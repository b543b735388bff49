#!/usr/bin/env bash
# The release: builds the Windows release configuration and writes what users
# download and what the update server serves.
#
#   bash scripts/release.sh
#
# writes, for the project version V:
#   dist/nimbo-setup-V.exe                       the installer (NSIS)
#   dist/update/nimbo/<name>.V.zip and .zip.sig  one self-update package per
#                                                product name, signed for the update key
#
# Settings (environment):
#   NIMBO_UPDATE_SECRET_KEY_FILE  the operator's update signing key (nimbo-sign-update
#                                 --new-key writes it, with its public half in <file>.pub);
#                                 required: a release build trusts no test key (only
#                                 --package signs a test build's programs with that
#                                 build's own test key, for the tests)
#   NIMBO_UPDATE_PUBLIC_KEY       the public half, when <key file>.pub is not beside it
#   NIMBO_SIGN_CERT, NIMBO_SIGN_KEY  Authenticode certificate and key: every program, the
#                                 engine library, the updater, the uninstaller and the
#                                 installer are signed (installer/authenticode-sign.sh,
#                                 which also reads NIMBO_SIGN_KEY_PASSWORD and
#                                 NIMBO_SIGN_TIMESTAMP_URL); without them nothing is signed
#   NIMBO_RELEASE_BUILD_DIR       the build folder (default build-release)
#   NIMBO_DIST_DIR                the output folder (default dist)
#
#   bash scripts/release.sh --package BUILD_DIR DIST_DIR
#
# packages the programs an existing Windows build already made (no
# configuration, no build; the engine library and the updater inside nimbo.exe
# stay as that build embedded them): what the tests use, so they need no
# second full build.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

say() { echo "release: $*"; }
loudly() {
  echo "!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!" >&2
  for line in "$@"; do echo "!!! $line" >&2; done
  echo "!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!" >&2
}

package_only=0
if [[ "${1:-}" == "--package" ]]; then
  package_only=1
  build=${2:?usage: release.sh --package BUILD_DIR DIST_DIR}
  dist=${3:?usage: release.sh --package BUILD_DIR DIST_DIR}
else
  build=${NIMBO_RELEASE_BUILD_DIR:-build-release}
  dist=${NIMBO_DIST_DIR:-dist}
fi
build=$(realpath -m "$build")
dist=$(realpath -m "$dist")
version=$(sed -n 's/^project(nimbo VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt)
[[ -n "$version" ]] || { echo "release: no project version in CMakeLists.txt" >&2; exit 1; }
products=(nimbo mivex_soundboost mivexgames)

signing=0
if [[ -n "${NIMBO_SIGN_CERT:-}" || -n "${NIMBO_SIGN_KEY:-}" ]]; then
  [[ -f "${NIMBO_SIGN_CERT:-}" && -f "${NIMBO_SIGN_KEY:-}" ]] || {
    echo "release: NIMBO_SIGN_CERT and NIMBO_SIGN_KEY must both name files" >&2; exit 1; }
  signing=1
fi
authenticode() { "$root/installer/authenticode-sign.sh" "$1"; }

# The update key: the operator's, or (said loudly) the build's test key.
key_settings=()
if [[ -n "${NIMBO_UPDATE_SECRET_KEY_FILE:-}" ]]; then
  secret_key=$(realpath "$NIMBO_UPDATE_SECRET_KEY_FILE")
  public_key=${NIMBO_UPDATE_PUBLIC_KEY:-}
  if [[ -z "$public_key" && -f "$secret_key.pub" ]]; then public_key=$(tr -d ' \r\n' < "$secret_key.pub"); fi
  [[ -n "$public_key" ]] || {
    echo "release: the public half of $secret_key is unknown: put it in $secret_key.pub or NIMBO_UPDATE_PUBLIC_KEY" >&2
    exit 1; }
  key_settings=(-DNIMBO_UPDATE_PUBLIC_KEY="$public_key")
elif ((package_only == 0)); then
  # A release build refuses the test key at configure time
  # (cmake/NimboSettings.cmake); say so before anything is installed or built.
  echo "release: NIMBO_UPDATE_SECRET_KEY_FILE is not set: a release build does not trust the build's test key;" \
       "name the operator's update signing key (docs/operators.md)" >&2
  exit 1
else
  # --package signs what a test build made: that build trusts its own test key.
  secret_key=$build/keys/reference-update.key
  loudly "NIMBO_UPDATE_SECRET_KEY_FILE is not set: the update packages are signed with" \
         "the build's TEST key ($secret_key), and the programs trust only that key." \
         "Do not give this release to users."
fi

# The service's addresses, when the operator names them here, become the
# release build's constants (the programs read no environment). The release
# configuration refuses any that is not https:// (the update server: ftp://,
# ftps:// or https://), naming each, and so does this script through it.
for name in NIMBO_AD_SERVER_HOME NIMBO_PORTAL_HOME NIMBO_IP_LOOKUP_URL NIMBO_TEST_NETWORK_IP NIMBO_UPDATE_SERVER_URL; do
  if [[ -n "${!name:-}" ]]; then key_settings+=("-D$name=${!name}"); fi
done

if ((package_only == 0)); then
  bash scripts/install-deps.sh
  launcher=()
  if command -v ccache >/dev/null 2>&1; then
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  fi
  say "configuring $build (release settings: build constants and HKLM\\SOFTWARE\\Nimbo only)"
  cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNIMBO_RELEASE=ON -DNIMBO_BUILD_TESTS=OFF -DNIMBO_BUILD_BENCHMARKS=OFF \
    "${key_settings[@]}" "${launcher[@]}" > "$build-configure.log" 2>&1 \
    || { cat "$build-configure.log"; exit 1; }
  cmake --build "$build" --target nimbo nimbo-sign-update -j2

  if ((signing)); then
    # The engine library and the updater travel inside nimbo.exe: they are
    # signed inside their archives, and the program is linked again with them.
    work=$(mktemp -d)
    for archive in EQ:MivexEqualizer.dll UPDATE_:update_.exe; do
      name=${archive%%:*}
      member=${archive#*:}
      zip_file=$build/payloads/$name.zip
      python3 - "$zip_file" "$member" "$work" <<'PY'
import sys, zipfile
archive, member, work = sys.argv[1:]
with zipfile.ZipFile(archive) as z:
    z.extract(member, work)
PY
      authenticode "$work/$member"
      python3 - "$zip_file" "$member" "$work" <<'PY'
import os, sys, zipfile
archive, member, work = sys.argv[1:]
with zipfile.ZipFile(archive) as z:
    members = [(info, z.read(info)) for info in z.infolist()]
with zipfile.ZipFile(archive + ".new", "w", zipfile.ZIP_DEFLATED) as out:
    for info, data in members:
        if info.filename == member:
            with open(os.path.join(work, member), "rb") as f:
                data = f.read()
        out.writestr(info, data, zipfile.ZIP_DEFLATED)
os.replace(archive + ".new", archive)
PY
    done
    rm -rf "$work"
    cmake --build "$build" --target nimbo -j2
  fi
fi

bin=$build/bin
for file in "$bin/nimbo.exe" "$bin/nimbo-sign-update.exe"; do
  [[ -f "$file" ]] || { echo "release: $file is missing (not a Windows build?)" >&2; exit 1; }
done
[[ -f "$secret_key" ]] || { echo "release: no update signing key at $secret_key" >&2; exit 1; }

# The programs as they ship: one program under the three product names.
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
mkdir -p "$dist"
cp "$bin/nimbo.exe" "$stage/nimbo.exe"
# The build's optimised code (the tested -O2 build type) without its debug information.
x86_64-w64-mingw32-strip --strip-debug "$stage/nimbo.exe"
if ((signing)); then authenticode "$stage/nimbo.exe"; fi
for name in "${products[@]}"; do
  [[ "$name" == nimbo ]] || cp "$stage/nimbo.exe" "$stage/$name.exe"
done

# The installer; makensis has the uninstaller and the installer signed as it writes them.
sign_define=()
if ((signing)); then sign_define=("-DSIGN_COMMAND=$root/installer/authenticode-sign.sh"); fi
installer=$dist/nimbo-setup-$version.exe
makensis -V2 -DVERSION="$version" -DBIN_DIR="$stage" -DOUT_FILE="$installer" \
  -DICON="$root/assets/icons/nimbo.ico" "${sign_define[@]}" "$root/installer/nimbo.nsi"
say "wrote $installer"

# The update packages: <name>.<version>.zip holding <name>.exe, signed for the update key.
updates=$dist/update/nimbo
mkdir -p "$updates"
for name in "${products[@]}"; do
  package=$updates/$name.$version.zip
  rm -f "$package" "$package.sig"
  python3 - "$package" "$stage/$name.exe" "$name.exe" <<'PY'
import sys, zipfile
package, source, member = sys.argv[1:]
with zipfile.ZipFile(package, "w", zipfile.ZIP_DEFLATED) as z:
    z.write(source, member)
PY
  "$root/cmake/wine-run.sh" "$bin/nimbo-sign-update.exe" "$secret_key" "$package"
  [[ -s "$package.sig" ]] || { echo "release: $package was not signed" >&2; exit 1; }
  say "wrote $package and its .sig"
done
if ((signing == 0)); then
  loudly "NIMBO_SIGN_CERT / NIMBO_SIGN_KEY are not set: nothing is Authenticode-signed."
fi
say "done: $dist (copy $dist/update/ to the update server's root folder)"
