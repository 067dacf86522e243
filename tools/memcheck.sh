#!/bin/sh
# Runs the testthat suite inside R under valgrind's memcheck, against the
# installed package. Exits non-zero when valgrind reports an error (invalid
# reads or writes, use of uninitialised values, definite or possible leaks)
# or when a test fails. The full valgrind log goes to build/memcheck.log, those
# of the child R processes of the bad-input tests to build/memcheck-child.*.log.

set -u
cd "$(dirname "$0")/.." || exit 1

R="${R:-R}"
log="build/memcheck.log"
mkdir -p build

if ! command -v valgrind >/dev/null 2>&1; then
    echo "memcheck: valgrind is not installed (make deps installs it)" >&2
    exit 1
fi

# The bad-input tests run their cases in child R processes: under valgrind too.
rm -f build/memcheck-child.*.log
QUENMORA_TEST_CHILD_VALGRIND="valgrind --error-exitcode=1 --leak-check=full --suppressions=$(pwd)/tools/valgrind.supp --log-file=$(pwd)/build/memcheck-child.%p.log"
export QUENMORA_TEST_CHILD_VALGRIND

NOT_CRAN=true "$R" -d "valgrind --error-exitcode=1 --leak-check=full --suppressions=$(pwd)/tools/valgrind.supp --log-file=$log" \
    --vanilla --quiet --no-echo -f tools/testthat-summary.R --args memcheck
status=$?

grep -E "ERROR SUMMARY|definitely lost|possibly lost" "$log" | sed 's/^==[0-9]*== /memcheck: /'
# (Logs without a summary belong to processes that R forked to exec a command.)
for child in build/memcheck-child.*.log; do
    grep -q "ERROR SUMMARY" "$child" 2>/dev/null || continue
    grep -E "ERROR SUMMARY" "$child" | sed 's/^==[0-9]*== /memcheck (child R process): /'
    grep -q "ERROR SUMMARY: 0 errors" "$child" || status=1
done
case "$status" in
    0) echo "memcheck: no error" ;;
    1) echo "memcheck: valgrind reported errors, see $log"; exit 1 ;;
    *) echo "memcheck: test failures or R error (status $status)"; exit 1 ;;
esac
