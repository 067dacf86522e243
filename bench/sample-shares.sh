#!/bin/sh
# Share of CPU time by part of an outer iteration, from perf's cpu-clock
# sampling (no hardware counters needed) of R processes running
# bench/sample-run.R. Shares within one process are steadier than timings
# on a shared machine: every part is slowed alike by other jobs.
#
#   sh bench/sample-shares.sh [n:max_iter:repetitions ...]   (default 200:1000:2 400:25:1)
#
# Eigensolver = LAPACK and BLAS (or Eigen's tridiagonal solver); product =
# Eigen's matrix product kernels; inner = the inner ADMM and its vector
# helpers; rest = the package's other code. Ratio = total / eigensolver.
set -eu
cases=${*:-"200:1000:2 400:25:1"}
dir=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
echo "| n | eigensolver | product | inner ADMM | rest | ratio |"
echo "| --- | --- | --- | --- | --- | --- |"
for case in $cases; do
  n=${case%%:*}
  rest=${case#*:}
  iter=${rest%%:*}
  reps=${rest##*:}
  perf record -q -F 4000 -e cpu-clock -o "$work/perf.$n" -- \
    Rscript "$dir/sample-run.R" "$n" "$iter" "$reps" > /dev/null 2>&1
  perf report -i "$work/perf.$n" --no-children --sort dso,symbol 2>/dev/null |
    grep -v '^#' | grep '%' |
    awk -v n="$n" '
      { pct = $1 + 0; dso = $2; sym = ""; for (i = 4; i <= NF; i++) sym = sym " " $i
        if (dso ~ /blas|lapack/ || sym ~ /SelfAdjointEigenSolver|tridiagonal|Householder/) eig += pct
        else if (sym ~ /admm_inner|mat2vec|vec2mat|F_by_vec/) inner += pct
        else if (sym ~ /gebp|gemm_pack|general_matrix_matrix|triangular|selfadjoint/) prod += pct
        else if (dso ~ /quenmora/) other += pct }
      END { t = eig + prod + inner + other
            printf "| %d | %.1f%% | %.1f%% | %.1f%% | %.1f%% | %.3f |\n",
                   n, 100 * eig / t, 100 * prod / t, 100 * inner / t, 100 * other / t, t / eig }'
done
