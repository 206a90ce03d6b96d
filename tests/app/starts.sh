#!/bin/sh
# Runs the program; passes when it says the user interface is not built yet and
# exits with 0, and when, without its XML parser library beside it, it stops at
# start with an error naming that library, and when it has no display.
out=$(FOTARIN_DISPLAY=headless "$1") || { echo "exit status $?"; exit 1; }
echo "$out"
echo "$out" | grep -q "the user interface is not built yet" || exit 1

dir=$(mktemp -d) || exit 1
trap 'rm -rf "$dir"' EXIT
bin=$(dirname "$1")
cp "$1" "$bin"/lib*.so "$dir"/ || exit 1
if err=$(FOTARIN_DISPLAY=headless "$dir/$(basename "$1")" 2>&1); then
  echo "started without XMLParser.so: $err"
  exit 1
fi
echo "$err"
echo "$err" | grep -q "XMLParser" || exit 1

# With neither a display nor the headless switch it stops with a clear message.
if err=$(env -u DISPLAY -u FOTARIN_DISPLAY "$1" 2>&1); then
  echo "started without a display: $err"
  exit 1
fi
echo "$err"
echo "$err" | grep -qi "display" || exit 1
