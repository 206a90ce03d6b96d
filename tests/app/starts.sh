#!/bin/sh
# Runs the program; passes when it says the user interface is not built yet and
# exits with 0.
out=$("$1") || { echo "exit status $?"; exit 1; }
echo "$out"
echo "$out" | grep -q "the user interface is not built yet"
