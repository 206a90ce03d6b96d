#!/usr/bin/env bash
# scripts/run with the build's program tree (FOTARIN_BIN) and a run folder of
# its own (FOTARIN_RUN_DIR):
# 1. without DISPLAY: its own Xvfb, the password typed, exit 0, login.png and
#    main.png at the screen's size and not blank, the settings naming only
#    127.0.0.1 as host;
# 2. a run killed with SIGKILL leaves its peers behind; the next run stops
#    them and ends as the first did;
# 3. on a test's Xvfb (DISPLAY set): the dialog and the main window appear,
#    found by xdotool search; SIGTERM to the script ends the program
#    and every peer.
# usage: run_script_test.sh BIN_DIR
set -euo pipefail
bin=${1:?bin dir}
top=$(cd "$(dirname "$0")/../../.." && pwd)
dir=$(mktemp -d "${TMPDIR:-/tmp}/run-script-test.XXXXXX")
xvfb_pid=""
script_pid=""
cleanup() {
  if [ -n "$script_pid" ]; then kill -TERM "$script_pid" 2>/dev/null || true; wait "$script_pid" 2>/dev/null || true; fi
  # whatever a failed step left
  for f in "$dir"/run*/pids/*.pid; do
    [ -e "$f" ] || continue
    p=$(cat "$f"); kill -KILL -- "-$p" 2>/dev/null || kill -KILL "$p" 2>/dev/null || true
  done
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; fi
  rm -rf "$dir"
}
trap cleanup EXIT
fail() { echo "run script: $*" >&2; for f in "$dir"/*.out "$dir"/run*/logs/fotarin.log "$dir"/run*/logs/xvfb.log; do [ -s "$f" ] && { echo "--- $f"; tail -n 40 "$f"; }; done >&2; exit 1; }
scale=${FOTARIN_TIMEOUT_SCALE:-1}
secs() { awk -v s="$scale" -v t="$1" 'BEGIN { printf "%d", t * s }'; }

run_script() {  # run folder, output file; the environment's own DISPLAY
  FOTARIN_BIN="$bin" FOTARIN_RUN_DIR="$1" "$top/scripts/run" >"$2" 2>&1
}

alive() { kill -0 "$1" 2>/dev/null; }

# The first visible window named by the pattern, within Seconds.  Asked
# again and again rather than with --sync: xdotool exits on BadWindow when
# a window goes while it reads the names (the login dialog closing as the
# main window comes).
find_window() {  # pattern, seconds
  local w i
  for ((i = 0; i < $2 * 10; i++)); do
    w=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1) || true
    [ -n "$w" ] && { echo "$w"; return 0; }
    sleep 0.1
  done
  return 1
}

check_settings() {
  local ini=$1/app/Fotarin.ini
  [ -s "$ini" ] || fail "no settings file in $1/app"
  # Every host the settings name is this machine's loopback.
  local hosts
  hosts=$(grep -iE '^[A-Za-z]*Host=' "$ini" | cut -d= -f2-)
  [ -n "$hosts" ] || fail "no hosts in the settings: $(cat "$ini")"
  while read -r h; do
    [[ $h =~ ^127\.0\.0\.1(:[0-9]+)?$ ]] || fail "a host other than 127.0.0.1 in the settings: $h"
  done <<<"$hosts"
  grep -qi "snapora\.com" "$ini" && fail "the service's own hosts in the settings: $(cat "$ini")"
  grep -qx "UserName=demo@fotarin.test" "$ini" || fail "no demo account in the settings"
  return 0
}

check_png() {  # file
  [ -s "$1" ] || fail "no $1"
  local size dev
  size=$(identify -format '%wx%h' "$1")
  [ "$size" = 1280x1024 ] || fail "$1 is $size, not the screen's 1280x1024"
  dev=$(convert "$1" -colorspace Gray -format '%[fx:standard_deviation]' info:)
  awk -v d="$dev" 'BEGIN { exit !(d > 0.01) }' || fail "$1 is blank (deviation $dev)"
}

# ---- 1. on its own Xvfb ------------------------------------------------------------
(unset DISPLAY; run_script "$dir/run1" "$dir/first.out") ||
  fail "the first run failed"
grep -q "account demo@fotarin.test, password demo123" "$dir/first.out" || fail "the account was not printed"
grep -q "to stop" "$dir/first.out" || fail "how to stop was not printed"
grep -q "$dir/run1/logs" "$dir/first.out" || fail "the log folder was not printed"
grep -q "screenshots: $dir/run1/screenshots/login.png $dir/run1/screenshots/main.png" "$dir/first.out" ||
  fail "the screenshots were not named"
check_png "$dir/run1/screenshots/login.png"
check_png "$dir/run1/screenshots/main.png"
check_settings "$dir/run1"
# Nothing of the run is left.
for f in "$dir/run1/pids"/*.pid; do [ -e "$f" ] && fail "a pid record is left: $f"; done
pgrep -f "$dir/run1/" >/dev/null && fail "processes of the first run are left: $(pgrep -af "$dir/run1/")"

# ---- 2. a killed run, then a clean one -----------------------------------------------
(unset DISPLAY; exec setsid env FOTARIN_BIN="$bin" FOTARIN_RUN_DIR="$dir/run2" "$top/scripts/run" >"$dir/killed.out" 2>&1) &
script_pid=$!
for ((i = 0; i < $(secs 120) * 10; i++)); do
  [ -s "$dir/run2/pids/fotarin.pid" ] && break
  alive "$script_pid" || fail "the run to be killed ended first"
  sleep 0.1
done
[ -s "$dir/run2/pids/fotarin.pid" ] || fail "the run to be killed never started the program"
left=()
for f in "$dir/run2/pids"/*.pid; do left+=("$(cat "$f")"); done
kill -KILL -- "-$script_pid"  # the script and what shares its group; the peers have their own
wait "$script_pid" 2>/dev/null || true
script_pid=""
still=0
for p in "${left[@]}"; do alive "$p" && still=$((still + 1)); done
[ "$still" -gt 0 ] || fail "nothing of the killed run was left to clean up"
(unset DISPLAY; run_script "$dir/run2" "$dir/second.out") ||
  fail "the run after a killed one failed"
for p in "${left[@]}"; do alive "$p" && fail "process $p of the killed run is still there"; done
check_png "$dir/run2/screenshots/main.png"

# ---- 3. on a test's Xvfb ---------------------------------------------------------------
rm -f "$dir/xvfb.display"
Xvfb -displayfd 5 -nolisten tcp -screen 0 1280x1024x24 5>"$dir/xvfb.display" >"$dir/xvfb.out" 2>&1 &
xvfb_pid=$!
for ((i = 0; i < 200; i++)); do [ -s "$dir/xvfb.display" ] && break; sleep 0.05; done
[ -s "$dir/xvfb.display" ] || fail "the test's Xvfb gave no display"
export DISPLAY=":$(head -n 1 "$dir/xvfb.display")"
(exec setsid env FOTARIN_BIN="$bin" FOTARIN_RUN_DIR="$dir/run3" "$top/scripts/run" >"$dir/x11.out" 2>&1) &
script_pid=$!
dialog=$(find_window '^Snapora登录$' "$(secs 90)") ||
  fail "the login dialog did not appear on $DISPLAY"
xdotool windowfocus --sync "$dialog"
sleep 0.3
xdotool type --delay 30 demo123
xdotool key Return
find_window '^Snapora2009$' "$(secs 60)" >/dev/null ||
  fail "the main window did not appear on $DISPLAY"
grep -q "screenshots: none" "$dir/x11.out" || fail "a run on the user's display took screenshots"
check_settings "$dir/run3"
recorded=()
for f in "$dir/run3/pids"/*.pid; do recorded+=("$(cat "$f")"); done
[ "${#recorded[@]}" -ge 4 ] || fail "the run recorded ${#recorded[@]} processes"
kill -TERM "$script_pid"
for ((i = 0; i < $(secs 30) * 10; i++)); do alive "$script_pid" || break; sleep 0.1; done
alive "$script_pid" && fail "the script did not end on SIGTERM"
wait "$script_pid" 2>/dev/null || true
script_pid=""
for p in "${recorded[@]}"; do alive "$p" && fail "process $p is left after SIGTERM"; done
echo "run script: 1 passed, 0 failed"
