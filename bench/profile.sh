#!/bin/sh
# Instruction-count profile of one estimation inside an R process, with
# valgrind's callgrind (hardware counters are not available on every
# machine), collected only while the estimation routine runs.
#
#   sh bench/profile.sh LABEL            # writes bench/profile-LABEL.md
#
# Environment: R_LIBS picks the installed package to profile; PROFILE_CASES
# lists "n:max_iter" pairs (default "200:10 800:2").
set -eu
label=${1:-current}
cases=${PROFILE_CASES:-"200:10 800:2"}
dir=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for case in $cases; do
  n=${case%%:*}
  iter=${case##*:}
  valgrind --tool=callgrind --trace-children=yes \
    --toggle-collect='_quenmora_admm_quenmora_internal' \
    --callgrind-out-file="$work/cg.$n.%p" \
    Rscript "$dir/profile-run.R" "$n" "$iter" > "$work/log.$n" 2>&1
  # The R process is the one output file with samples in the package.
  for f in "$work"/cg."$n".*; do
    callgrind_annotate --inclusive=yes --auto=no --threshold=100 "$f" > "$f.txt" 2>/dev/null || true
    if grep -q '_quenmora_admm_quenmora_internal' "$f.txt"; then
      cp "$f.txt" "$work/annotated.$n.$iter.txt"
    fi
  done
done
Rscript "$dir/profile-summary.R" "$label" "$work" > "$dir/profile-$label.md"
cat "$dir/profile-$label.md"
