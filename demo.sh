#!/usr/bin/env bash
# The kit's main job, unattended: builds what it runs (when needed), makes a temporary program
# directory with its settings files, starts the loopback service and runs the sample client
# through announcement, call-back, login, a compressed application circuit exchanging a few
# hundred messages with the service's echo application, a server message (a box answered from
# a script) and disconnect. The last line says whether the run succeeded.
#   ./demo.sh                 over WINSOCK.DLL
#   ./demo.sh --stack socket  over SOCKET.DLL
# The run's files (program directory, transcripts, log) are made afresh in build/demo/.
set -euo pipefail
cd "$(dirname "$0")"
root=$(pwd)
stack=winsock
while [ $# -gt 0 ]; do
  case "$1" in
    --stack) stack=${2:-}; shift 2 ;;
    *) echo "usage: ./demo.sh [--stack winsock|socket]" >&2; exit 2 ;;
  esac
done
case "$stack" in winsock|socket) ;; *) echo "demo: --stack is winsock or socket" >&2; exit 2 ;; esac

tools/ensure-packages.sh
. tools/build-config.sh
dir=$root/$KIT_BUILD_DIR
# The programs the demo runs; their libraries are built with them.
targets=(vl1 netsvc winsock sktstack vl1service)
log=$dir/demo-build.log

say() { echo "demo: $*"; }
fail() {
  say "$1"
  [ -f "$log" ] && tail -n 30 "$log" | sed 's/^/  | /'
  say "the run FAILED (nothing was run)"
  exit 1
}

mkdir -p "$dir"
say "configuring $KIT_BUILD_DIR/ (the same configuration as ./run-tests.sh)"
cmake -S . -B "$dir" "${KIT_BUILD_OPTIONS[@]}" >"$log" 2>&1 || fail "configuring failed:"
say "building the sample client, the libraries, both stacks and the loopback service in $KIT_BUILD_DIR/prog/ (a first build takes a few minutes)"
cmake --build "$dir" -j"$(nproc)" --target "${targets[@]}" >>"$log" 2>&1 || fail "building failed:"

# A program directory laid out as an installed client, a Windows directory, and the run's files.
work=$dir/demo
rm -rf "$work"
service_pid=
cleanup() {
  [ -n "$service_pid" ] && kill "$service_pid" 2>/dev/null || true
}
trap cleanup EXIT
prog=$work/prog
mkdir -p "$prog" "$work/windows"
cp "$dir"/prog/*.DLL "$dir"/prog/VL1.EXE "$prog/"
# The service is given a port of its own choice; the client learns it from vl1.ini.
"$dir"/prog/vl1service --port 0 --transcript "$work/service.jsonl" --max-seconds 60 --sessions 1 \
    --server-message 2:8:300 >"$work/service.out" 2>&1 &
service_pid=$!
port=
for _ in $(seq 100); do
  port=$(sed -n 's/.*listening on udp 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$work/service.out")
  [ -n "$port" ] && break
  kill -0 "$service_pid" 2>/dev/null || break
  sleep 0.05
done
[ -n "$port" ] || { cat "$work/service.out"; say "the loopback service did not start"; say "the run FAILED"; exit 1; }
usewinsock=1
[ "$stack" = socket ] && usewinsock=0
printf '[COMM]\r\nHOST=127.0.0.1\r\nPORT=%s\r\nUseWinsock=%s\r\n[comm]\r\nUDPTIMEOUT=3000\r\nUDPRETRY=2\r\n' \
    "$port" "$usewinsock" >"$prog/vl1.ini"
# The second stack dials through its own set-up when its script is "SPRINT".
printf '[SLIP]\r\ndialupscript=SPRINT\r\n' >"$work/windows/SOCKET.INI"
# The login: a user name and a password of this run only, in a file (never on a command line).
printf 'demo\n%s\n' "$(od -An -N8 -tx1 /dev/urandom | tr -d ' \n')" >"$work/login.txt"
chmod 600 "$work/login.txt"
echo OK >"$work/answers.txt"

say "program directory $prog, Windows directory $work/windows"
say "loopback service on 127.0.0.1 port $port; the client connects over $( [ "$stack" = socket ] && echo SOCKET.DLL || echo WINSOCK.DLL )"
status=0
WIN16_WINDIR=$work/windows WIN16_TRANSCRIPT=$work/boxes.jsonl WIN16_ANSWERS=$work/answers.txt \
WIN16_PRESENTER=headless \
    "$prog"/VL1.EXE --log 1 --connect --login "$work/login.txt" --app 7 --messages 300 \
    --wait 800 --disconnect --exit 30000 >"$work/client.out" 2>&1 || status=$?
wait "$service_pid" 2>/dev/null || true
service_pid=

sed 's/^VL1: /  client: /' "$work/client.out"
# Each box: its text and the button that answered it.
sed -n 's/.*"text":"\([^"]*\)".*"chosen":{[^}]*"label":"\([^"]*\)".*/  box: "\1" answered "\2"/p' \
    "$work/boxes.jsonl" 2>/dev/null || true
boxes=$(grep -c '"caption"' "$work/boxes.jsonl" 2>/dev/null || true)
datagrams=$(grep -c '"channel":"udp","dir":"in"' "$work/service.jsonl" 2>/dev/null || true)
say "the service took ${datagrams:-0} announcement(s); its transcript (every byte on the wire, the password masked): $work/service.jsonl"
say "${boxes:-0} box(es) shown and answered from the script: $work/boxes.jsonl"
[ -f "$prog/vl1.log" ] && say "the client's log: $prog/vl1.log"
if grep -q 'echoed' "$work/client.out" && grep -q 'session closed' "$work/client.out" && [ "$status" -eq 0 ]; then
  say "the run succeeded"
  exit 0
fi
say "the run FAILED (exit status $status)"
exit 1
