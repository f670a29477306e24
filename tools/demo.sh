#!/bin/sh
# demo.sh BUILD_DIR -- runs the ktunzip command on the bundled sample archive:
# lists it, tests it, shows its comment, and extracts it into a fresh folder
# under BUILD_DIR.
set -eu
build=$(cd "${1:?usage: demo.sh BUILD_DIR}" && pwd)
here=$(cd "$(dirname "$0")/.." && pwd)
cmd="$build/ktunzip"
sample="$here/samples/sample.zip"
out="$build/demo-out"

step() { printf '\n$ %s\n' "$*"; "$@"; }

step "$cmd" -l "$sample"
step "$cmd" -v "$sample"
step "$cmd" -t "$sample"
step "$cmd" -z "$sample"
rm -rf "$out"
step "$cmd" -d "$out" "$sample"
printf '\nExtracted into %s:\n' "$out"
(cd "$out" && find . | sort | while read -r f; do
    if [ -L "$f" ]; then printf '  %s -> %s\n' "$f" "$(readlink "$f")"
    else printf '  %s\n' "$f"; fi
done)
