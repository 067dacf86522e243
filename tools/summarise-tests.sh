#!/bin/sh
# Adds up the native (GoogleTest) and testthat results and prints one line,
# "N passed, M failed". Exits non-zero when M > 0.
#
#   build/native-results.xml   GoogleTest XML report
#   build/testthat-counts.txt  "<passed> <failed>", written by tools/run-testthat.R
#
# A missing or unreadable result file counts as one failure.

set -u

cd "$(dirname "$0")/.." || exit 1

native_xml="build/native-results.xml"
testthat_counts="build/testthat-counts.txt"

# Value of attribute $2 on the first line of file $3 that contains element <$1.
attr() {
    sed -n "/<$1[ >]/{s/.*<$1 [^>]*\\b$2=\"\\([0-9]*\\)\".*/\\1/p;q}" "$3"
}

is_count() {
    case "$1" in
        ''|*[!0-9]*) return 1 ;;
        *) return 0 ;;
    esac
}

passed=0
failed=0

# --- native ------------------------------------------------------------------
if [ -r "$native_xml" ]; then
    tests="$(attr testsuites tests "$native_xml")"
    failures="$(attr testsuites failures "$native_xml")"
    disabled="$(attr testsuites disabled "$native_xml")"
    errors="$(attr testsuites errors "$native_xml")"
    [ -n "$disabled" ] || disabled=0
    [ -n "$errors" ] || errors=0
    # Skipped tests are only counted per suite.
    skipped=0
    for s in $(grep -o '<testsuite [^>]*' "$native_xml" \
                 | sed -n 's/.* skipped="\([0-9]*\)".*/\1/p'); do
        skipped=$((skipped + s))
    done
    if is_count "$tests" && is_count "$failures" && is_count "$disabled" \
            && is_count "$errors"; then
        n_pass=$((tests - failures - errors - disabled - skipped))
        [ "$n_pass" -ge 0 ] || n_pass=0
        passed=$((passed + n_pass))
        failed=$((failed + failures + errors))
    else
        echo "summarise: cannot read $native_xml" >&2
        failed=$((failed + 1))
    fi
else
    echo "summarise: no native results ($native_xml)" >&2
    failed=$((failed + 1))
fi

# --- testthat ----------------------------------------------------------------
if [ -r "$testthat_counts" ]; then
    read -r t_pass t_fail _rest < "$testthat_counts" || true
    if is_count "${t_pass:-}" && is_count "${t_fail:-}"; then
        passed=$((passed + t_pass))
        failed=$((failed + t_fail))
    else
        echo "summarise: cannot read $testthat_counts" >&2
        failed=$((failed + 1))
    fi
else
    echo "summarise: no testthat results ($testthat_counts)" >&2
    failed=$((failed + 1))
fi

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
