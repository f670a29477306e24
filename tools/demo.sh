#!/bin/sh
# demo.sh BUILD_DIR -- runs the ktunzip command on the bundled sample archive:
# lists it (short and long), tests it, shows its comment, prints one member,
# and extracts it into a fresh folder under BUILD_DIR.
set -eu
build=$(cd "${1:?usage: demo.sh BUILD_DIR}" && pwd)
cd "$(dirname "$0")/.."
cmd="$build/ktunzip"
out="$build/demo-out"
sample=samples/sample.zip

step() { printf '\n$ ktunzip %s\n' "$*"; "$cmd" "$@"; }

step -l "$sample"
step -v "$sample"
step -t "$sample"
step -z "$sample"
step -p "$sample" docs/notes/stored.txt
rm -rf "$out"
step -d "$out" "$sample"
printf '\nExtracted into %s:\n' "$out"
(cd "$out" && find . -mindepth 1 | sort | while read -r f; do
    if [ -L "$f" ]; then printf '  %s -> %s\n' "$f" "$(readlink "$f")"
    else printf '  %s\n' "$f"; fi
done)
