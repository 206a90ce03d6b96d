#!/bin/sh
# Runs copies of the program from a folder of their own, from another working
# folder, with a settings file beside them.  Passes when the program, left
# alone for five seconds, either ends with 0 or runs on until SIGTERM ends it
# with 0; when, without its XML
# parser library beside it, it stops at start with an error naming that
# library; when it has no display; and when, after each of these, its settings
# file beside it is still there unchanged and no settings file appeared in the
# working folder.
prog=$1
bin=$(dirname "$prog")
name=$(basename "$prog")
dir=$(mktemp -d) || exit 1
trap 'rm -rf "$dir"' EXIT
mkdir "$dir/full" "$dir/bare" "$dir/work" || exit 1
cp "$prog" "$bin"/lib*.so "$bin"/XMLParser.so "$dir/full/" || exit 1
cp "$prog" "$bin"/lib*.so "$dir/bare/" || exit 1
settings='; kept as it is
[Settings]
FormSkin2=1
WindowAnimateTime=200

[Login]
LoginStyle=2
'
for d in full bare; do printf '%s' "$settings" > "$dir/$d/$name.ini" || exit 1; done
# the settings of the program file "Fotarin" are "Fotarin.ini" beside it
ini_intact() {
  [ -f "$dir/$1/$name.ini" ] || { echo "$1: the settings file is gone"; exit 1; }
  [ "$(cat "$dir/$1/$name.ini")" = "$(printf '%s' "$settings")" ] || {
    echo "$1: the settings file changed:"; cat "$dir/$1/$name.ini"; exit 1; }
  [ -z "$(ls -A "$dir/work")" ] || { echo "$1: files in the working folder: $(ls -A "$dir/work")"; exit 1; }
}

cd "$dir/work" || exit 1
# It either ends by itself with status 0 (nothing it could show), or it
# shows its login dialog and runs until SIGTERM ends it, with status 0.
FOTARIN_DISPLAY=headless "$dir/full/$name" > "$dir/out" 2>&1 &
pid=$!
i=0
while kill -0 "$pid" 2>/dev/null && [ $i -lt 50 ]; do sleep 0.1; i=$((i + 1)); done
if kill -0 "$pid" 2>/dev/null; then
  kill -TERM "$pid"
  i=0
  while kill -0 "$pid" 2>/dev/null && [ $i -lt 150 ]; do sleep 0.1; i=$((i + 1)); done
  if kill -0 "$pid" 2>/dev/null; then echo "SIGTERM did not end it"; kill -KILL "$pid"; cat "$dir/out"; exit 1; fi
  wait "$pid"; rc=$?
  cat "$dir/out"
  [ $rc -eq 0 ] || { echo "exit status $rc after SIGTERM"; exit 1; }
else
  wait "$pid"; rc=$?
  cat "$dir/out"
  [ $rc -eq 0 ] || { echo "exit status $rc"; exit 1; }
fi
ini_intact full

if err=$(FOTARIN_DISPLAY=headless "$dir/bare/$name" 2>&1); then
  echo "started without XMLParser.so: $err"
  exit 1
fi
echo "$err"
echo "$err" | grep -q "XMLParser" || exit 1
ini_intact bare

# With neither a display nor the headless switch it stops with a clear message.
if err=$(env -u DISPLAY -u FOTARIN_DISPLAY "$dir/full/$name" 2>&1); then
  echo "started without a display: $err"
  exit 1
fi
echo "$err"
echo "$err" | grep -qi "display" || exit 1
ini_intact full
