#!/bin/sh
# Runs the program; passes when it says the user interface is not built yet and
# exits with 0, and when, without its XML parser library beside it, it stops at
# start with an error naming that library.
out=$("$1") || { echo "exit status $?"; exit 1; }
echo "$out"
echo "$out" | grep -q "the user interface is not built yet" || exit 1

dir=$(mktemp -d) || exit 1
trap 'rm -rf "$dir"' EXIT
bin=$(dirname "$1")
cp "$1" "$bin"/lib*.so "$dir"/ || exit 1
if err=$("$dir/$(basename "$1")" 2>&1); then
  echo "started without XMLParser.so: $err"
  exit 1
fi
echo "$err"
echo "$err" | grep -q "XMLParser" || exit 1
