#!/bin/bash
# Runs a test program (with its emulator) beside a local FTP server with an
# account: pyftpdlib on 127.0.0.1 and a free port, serving a fresh folder that
# holds nimbo/nimbo.1.0.2602.913.zip. The test finds them in
# NIMBO_TEST_FTP_PORT, NIMBO_TEST_FTP_ROOT and NIMBO_TEST_FTP_PASSWORD (the
# password is made for the run). Without pyftpdlib the program runs alone.
#
#   with_servers.sh program [arguments...]
set -uo pipefail

python=/usr/bin/python3
if ! "$python" -c 'import pyftpdlib' 2>/dev/null; then
  exec "$@"
fi

root=$(mktemp -d "${TMPDIR:-/tmp}/nimbo-ftp-XXXXXX")
mkdir -p "$root/nimbo"
"$python" -c 'import sys; sys.stdout.buffer.write(b"PK fake package " + bytes(range(256)) * 300)' \
  > "$root/nimbo/nimbo.1.0.2602.913.zip"
password=$("$python" -c 'import secrets; print("p4ss-" + secrets.token_hex(6))')
port=$("$python" -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')

"$python" -m pyftpdlib -i 127.0.0.1 -p "$port" -u nimbo -P "$password" -d "$root" >/dev/null 2>&1 &
server=$!
cleanup() {
  kill "$server" 2>/dev/null
  wait "$server" 2>/dev/null
  rm -rf "$root"
}
trap cleanup EXIT

for _ in $(seq 100); do
  if "$python" -c "import socket, sys; socket.create_connection(('127.0.0.1', $port), 1)" 2>/dev/null; then
    break
  fi
  sleep 0.1
done

export NIMBO_TEST_FTP_PORT=$port NIMBO_TEST_FTP_ROOT=$root NIMBO_TEST_FTP_PASSWORD=$password
"$@"
