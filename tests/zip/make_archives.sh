#!/usr/bin/env bash
# Makes the archives the ZIP reader's tests read, with two independent
# writers (Info-ZIP zip and Python's zipfile) and CMake's own (what the build
# packs the payloads with):
#   make_archives.sh OUT_DIR CMAKE_COMMAND PYTHON3
set -euo pipefail
out=$1
cmake_command=$2
python=$3
# The names are UTF-8 whatever the caller's locale.
export LC_ALL=C.UTF-8
rm -rf "$out"
mkdir -p "$out/src/발소리" "$out/src/sub"
cd "$out/src"
for i in $(seq 200); do echo "line $i of the readme, repeated so deflate has work to do"; done > readme.txt
printf '발소리 효과음\n' > "발소리/효과음.txt"
: > empty.txt
printf 'inner\n' > sub/inner.txt
members=(readme.txt "발소리/" "발소리/효과음.txt" empty.txt sub/ sub/inner.txt)

zip -q -X -9 ../infozip_deflated.zip "${members[@]}"
zip -q -X -0 ../infozip_stored.zip "${members[@]}"
"$cmake_command" -E tar cf ../cmake.zip --format=zip "${members[@]}"

"$python" - "$out" <<'PY'
import sys, zipfile, os
out = sys.argv[1]
src = os.path.join(out, "src")
members = ["readme.txt", "발소리/", "발소리/효과음.txt", "empty.txt", "sub/", "sub/inner.txt"]
for name, method in (("python_deflated.zip", zipfile.ZIP_DEFLATED), ("python_stored.zip", zipfile.ZIP_STORED)):
    with zipfile.ZipFile(os.path.join(out, name), "w", method) as z:
        for m in members:
            if m.endswith("/"):
                z.writestr(zipfile.ZipInfo(m), b"")
            else:
                with open(os.path.join(src, m), "rb") as f:
                    z.writestr(m, f.read())
# One archive per name that leaves the target folder, each beside a good member.
for i, bad in enumerate(["../evil.txt", "/abs.txt", "a/../../evil.txt", "C:/evil.txt", "a\\..\\..\\evil.txt", ".."]):
    with zipfile.ZipFile(os.path.join(out, "escape_%d.zip" % i), "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("good.txt", b"good")
        z.writestr(zipfile.ZipInfo(bad), b"evil")
# Methods this reader does not take: bzip2 (12), and an encrypted flag.
with zipfile.ZipFile(os.path.join(out, "bzip2.zip"), "w", zipfile.ZIP_BZIP2) as z:
    z.writestr("a.txt", b"bzip2 data " * 20)
PY
