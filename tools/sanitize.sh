#!/bin/sh
# Builds the native tests and the R package with -fsanitize=address,undefined
# and runs both suites; any sanitizer report ends the run with an error.
#
# The package is built from a copy of the sources (so no instrumented object
# is left in src/) and installed into build/sanitize/lib. R itself is not
# instrumented: the ASan runtime is preloaded, and leak detection is off
# because R does not free everything at exit by design.

set -u
cd "$(dirname "$0")/.." || exit 1

R="${R:-R}"
RSCRIPT="${RSCRIPT:-Rscript}"
JOBS="${JOBS:-2}"
out="build/sanitize"
status=0

UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
ASAN_OPTIONS="detect_leaks=0:abort_on_error=1"
export UBSAN_OPTIONS ASAN_OPTIONS

# --- native suite ------------------------------------------------------------
eigen="$("$RSCRIPT" -e 'cat(system.file("include", package = "RcppEigen"))')"
cmake -S tests/native -B "$out/native" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DQUENMORA_SANITIZE=ON -DEIGEN_INCLUDE_DIR="$eigen" >/dev/null || exit 1
cmake --build "$out/native" -j "$JOBS" >/dev/null || exit 1
echo "sanitize: native suite"
"$out/native/quenmora_native_tests" --gtest_brief=1 || status=1

# --- package and testthat suite ------------------------------------------------
rm -rf "$out/pkg" "$out/lib"
mkdir -p "$out/pkg" "$out/lib"
for f in DESCRIPTION NAMESPACE R src man inst; do
    [ -e "$f" ] && cp -R "$f" "$out/pkg/"
done
find "$out/pkg/src" \( -name '*.o' -o -name '*.so' \) -type f -delete
R_MAKEVARS_USER="$(pwd)/tools/sanitize.mk" \
    "$R" CMD INSTALL --no-multiarch --no-test-load -l "$out/lib" "$out/pkg" \
    >"$out/install.log" 2>&1 || { cat "$out/install.log"; exit 1; }

asan="$(gcc -print-file-name=libasan.so)"
case "$asan" in
    /*) ;;
    *) echo "sanitize: libasan.so not found" >&2; exit 1 ;;
esac
echo "sanitize: testthat suite (package built with ASan + UBSan)"
NOT_CRAN=true LD_PRELOAD="$asan" R_LIBS="$(pwd)/$out/lib" \
    "$RSCRIPT" tools/testthat-summary.R sanitize || status=1

[ "$status" -eq 0 ] && echo "sanitize: no error" || echo "sanitize: FAILED"
exit "$status"
