#!/usr/bin/env bash
# The kit's main job, unattended: builds what it runs (when needed), makes a temporary program
# directory with its settings files, starts the loopback service and runs the sample client
# through announcement, call-back, login, a compressed application circuit exchanging a few
# hundred messages with the service's echo application, a server message (a box answered from
# a script) and disconnect. A second act upgrades the client: with the client running,
# REFRESH.EXE logs in to the service's upgrade application, downloads the update archive in
# pieces, unpacks it into the program directory and restarts the client with /UC. The last line
# says whether the run succeeded.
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
# What `cmake --install` installs (the demo runs and serves the installed, stripped copies),
# the loopback service and the patch maker; their libraries are built with them.
targets=(vl1 netsvc winsock sktstack refresh runwait patch swapper watcher splash vl1service rtpmake)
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
prefix=$work/install
mkdir -p "$prog" "$work/windows"
say "installing into $prefix (stripped: the build tree keeps the debug information)"
cmake --install "$dir" --prefix "$prefix" >>"$log" 2>&1 || fail "installing failed:"
cp "$prefix"/*.DLL "$prefix"/VL1.EXE "$prefix"/REFRESH.EXE "$prefix"/RUNWAIT.EXE \
    "$prefix"/RUNWAIT.PIF "$prefix"/PATCH.EXE "$prog/"
printf 'Welcome to Veltrin.\r\n' >"$prog/MOTD.TXT"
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
if ! grep -q 'echoed' "$work/client.out" || ! grep -q 'session closed' "$work/client.out" || [ "$status" -ne 0 ]; then
  say "the run FAILED (exit status $status)"
  exit 1
fi
say "first act done: connected, echoed, disconnected"

# Second act: an upgrade. The update is a directory of files the service packs into the
# archive REFRESHR.DAT: files in a subdirectory are installed there; top-level ones go to the
# staging directory UPGRADE: here the patch (made by the patch maker from the old and the new
# files) that PATCH.EXE applies through RUNWAIT, and a new REFRESH.EXE that SWAPPER puts in place.
say "second act: upgrading the running client"
update=$work/update
mkdir -p "$update/DOCS" "$work/old" "$work/new"
printf 'Veltrin %s: what is new\r\n' "$(date +%Y.%m.%d)" >"$update/DOCS/NEWS.TXT"
head -c 300000 /dev/urandom >"$update/DOCS/MAPS.DAT"
cp "$prog/MOTD.TXT" "$work/old/MOTD.TXT"
printf 'Welcome to Veltrin, now upgraded.\r\n' >"$work/new/MOTD.TXT"
head -c 50000 /dev/urandom >"$work/new/TILES.DAT"
"$dir"/bin/rtpmake "$work/old" "$work/new" "$update/UPDATE.RTP" >"$work/rtpmake.out" 2>&1 ||
    { cat "$work/rtpmake.out"; say "the patch could not be made"; say "the run FAILED"; exit 1; }
cp "$prefix"/REFRESH.EXE "$prefix"/SWAPPER.EXE "$update/"
for f in "$update"/REFRESH.EXE "$update"/SWAPPER.EXE; do
  if readelf -S -W "$f" | grep -q ' \.debug_'; then
    say "$(basename "$f") would be served with debug information"; say "the run FAILED"; exit 1
  fi
done
say "serving the installed REFRESH.EXE ($(stat -c %s "$update/REFRESH.EXE") bytes) and SWAPPER.EXE ($(stat -c %s "$update/SWAPPER.EXE") bytes), without debug information"
"$dir"/prog/vl1service --port 0 --transcript "$work/upgrade-service.jsonl" --max-seconds 60 \
    --upgrade-dir "$update" --upgrade-query DEMO >"$work/upgrade-service.out" 2>&1 &
service_pid=$!
port=
for _ in $(seq 100); do
  port=$(sed -n 's/.*listening on udp 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$work/upgrade-service.out")
  [ -n "$port" ] && break
  sleep 0.05
done
[ -n "$port" ] || { say "the loopback service did not start"; say "the run FAILED"; exit 1; }
printf '[COMM]\r\nHOST=127.0.0.1\r\nPORT=%s\r\nUseWinsock=1\r\n[Upgrade]\r\nPatchPoll=2500\r\n' "$port" >"$prog/vl1.ini"
printf '[Sched]\r\nIvl=2\r\n' >"$work/windows/KVA_app0.ini"
desk=$work/desktop
mkdir -p "$desk"
export WIN16_WINDIR=$work/windows WIN16_DESKTOP=$desk WIN16_TRANSCRIPT=$work/upgrade-boxes.jsonl \
    WIN16_PRESENTER=headless
"$prog"/VL1.EXE --exit 30000 >"$work/upgrade-client.out" 2>&1 &
client_pid=$!
for _ in $(seq 100); do grep -q 'started in' "$work/upgrade-client.out" && break; sleep 0.05; done
upgrade_status=0
"$prog"/REFRESH.EXE DEMO >"$work/refresh.out" 2>&1 || upgrade_status=$?
# SWAPPER replaces REFRESH.EXE once it has ended; the restarted client runs on this run's own
# desktop: found by it, ended by its id.
for _ in $(seq 100); do grep -q '(/UC)' "$work/refresh.out" && break; sleep 0.05; done
for _ in $(seq 200); do [ -f "$prog/UPGRADE/REFRESH.EXE" ] || break; sleep 0.05; done
for p in /proc/[0-9]*; do
  if { tr '\0' '\n' <"$p/environ"; } 2>/dev/null | grep -qx "WIN16_DESKTOP=$desk"; then
    kill "${p#/proc/}" 2>/dev/null || true
  fi
done
wait "$client_pid" 2>/dev/null || true
kill "$service_pid" 2>/dev/null || true
service_pid=
unset WIN16_DESKTOP WIN16_TRANSCRIPT

sed 's/^VL1: /  old client: /' "$work/upgrade-client.out"
sed 's/^VL1: /  restarted client: /' "$work/refresh.out"
pieces=$(grep -c '"upgrade":"PODPIECE"' "$work/upgrade-service.jsonl" 2>/dev/null || true)
say "the service sent 1 FILEPOD and ${pieces:-0} PODPIECEs; its transcript: $work/upgrade-service.jsonl"
sed -n 's/.*"caption":"Veltrin Upgrade","text":"\([^"]*\)".*/\1/p' "$work/upgrade-boxes.jsonl" |
    sed 's/\\n/ | /' | uniq | sed -n '1p;$p' | sed 's/^/  progress dialog: /'
installed=yes
for f in DOCS/NEWS.TXT DOCS/MAPS.DAT; do
  if cmp -s "$update/$f" "$prog/$f"; then say "unpacked $f, byte-identical to what was served"; else installed=no; fi
done
for f in MOTD.TXT TILES.DAT; do
  if cmp -s "$work/new/$f" "$prog/$f"; then say "patched $f, byte-identical to the new file"; else installed=no; fi
done
[ -f "$prog/UPGRADE/patch.ret" ] && say "the patch runner's result: $(head -n 1 "$prog/UPGRADE/patch.ret" | tr -d '\r')"
if [ -f "$prog/UPGRADE/REFRESH.EXE" ]; then installed=no; else say "SWAPPER put the new REFRESH.EXE in place"; fi
if [ "$upgrade_status" -eq 0 ] && [ "$installed" = yes ] && grep -q '(/UC)' "$work/refresh.out" &&
   ! grep -q 'Error Updating Software' "$work/upgrade-boxes.jsonl"; then
  say "second act done: upgraded, the client restarted with /UC"
  say "the run succeeded"
  exit 0
fi
say "the run FAILED (upgrade exit status $upgrade_status)"
exit 1
