#!/bin/sh
# Installs what building and testing quenmora needs, skipping whatever is
# already present. Silent when nothing is missing.
#
# R packages come from Debian (r-cran-*) when apt-get is usable and R itself is
# Debian's; anything still missing afterwards is installed from the repository
# R is configured with.
# System tools (cmake, GoogleTest, valgrind, and qpdf for the checks of the
# vignette's PDF sizes) come from Debian only.

set -u

export DEBIAN_FRONTEND=noninteractive

R_PACKAGES="Rcpp RcppEigen testthat glasso glassoFast roxygen2 bench future future.apply progressr igraph knitr rmarkdown psychTools huge lavaan"
# The repository R is configured with (getOption("repos")), unless
# QUENMORA_CRAN_REPO names another.
CRAN_REPO="${QUENMORA_CRAN_REPO:-}"
RSCRIPT="${RSCRIPT:-Rscript}"

say() { printf 'deps: %s\n' "$*"; }
warn() { printf 'deps: %s\n' "$*" >&2; }

# --- privileges and apt ------------------------------------------------------

SUDO=""
APT_USABLE=0
if command -v apt-get >/dev/null 2>&1; then
    if [ "$(id -u)" -eq 0 ]; then
        APT_USABLE=1
    elif command -v sudo >/dev/null 2>&1 && sudo -n true >/dev/null 2>&1; then
        SUDO="sudo -n"
        APT_USABLE=1
    fi
fi

APT_UPDATED=0
apt_install() {
    [ "$APT_USABLE" -eq 1 ] || return 1
    if [ "$APT_UPDATED" -eq 0 ]; then
        say "apt-get update"
        $SUDO env DEBIAN_FRONTEND=noninteractive apt-get update -qq || return 1
        APT_UPDATED=1
    fi
    say "apt-get install $*"
    $SUDO env DEBIAN_FRONTEND=noninteractive \
        apt-get install -y -qq --no-install-recommends "$@"
}

deb_installed() {
    command -v dpkg-query >/dev/null 2>&1 || return 1
    dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'ok installed'
}

# --- system tools --------------------------------------------------------------

gtest_present() {
    deb_installed libgtest-dev && return 0
    for d in /usr/lib/x86_64-linux-gnu/cmake/GTest /usr/lib/cmake/GTest \
             /usr/local/lib/cmake/GTest /usr/local/lib64/cmake/GTest; do
        [ -d "$d" ] && return 0
    done
    return 1
}

sys_missing=""
command -v cmake >/dev/null 2>&1 || sys_missing="$sys_missing cmake"
gtest_present || sys_missing="$sys_missing libgtest-dev"
command -v valgrind >/dev/null 2>&1 || sys_missing="$sys_missing valgrind"
command -v qpdf >/dev/null 2>&1 || sys_missing="$sys_missing qpdf"

if [ -n "$sys_missing" ]; then
    # shellcheck disable=SC2086
    if ! apt_install $sys_missing; then
        warn "could not install:$sys_missing (needs apt-get as root or passwordless sudo);"
        warn "the native tests cannot be built without them"
    fi
fi

# --- R packages ------------------------------------------------------------------

missing_r_packages() {
    # shellcheck disable=SC2086
    "$RSCRIPT" -e '
        p <- commandArgs(TRUE)
        have <- vapply(p, function(x) nzchar(system.file(package = x)), logical(1))
        cat(p[!have])
    ' $R_PACKAGES
}

missing="$(missing_r_packages)" || { warn "cannot run $RSCRIPT"; exit 1; }
[ -z "$missing" ] && exit 0

# Debian's r-cran-* builds only suit Debian's own R.
if [ "$APT_USABLE" -eq 1 ] && deb_installed r-base-core \
        && [ "$(R RHOME 2>/dev/null)" = "/usr/lib/R" ]; then
    debs=""
    for p in $missing; do
        debs="$debs r-cran-$(printf '%s' "$p" | tr '[:upper:]' '[:lower:]')"
    done
    # shellcheck disable=SC2086
    if ! apt_install $debs; then
        # One unknown name makes the whole request fail: retry one by one.
        for d in $debs; do
            apt_install "$d" || warn "apt-get could not install $d"
        done
    fi
    missing="$(missing_r_packages)" || exit 1
fi

if [ -n "$missing" ]; then
    say "installing from the R repository: $missing"
    # shellcheck disable=SC2086
    "$RSCRIPT" -e '
        args <- commandArgs(TRUE)
        repo <- args[1]
        pkgs <- args[-1]
        if (!nzchar(repo)) {
            repo <- getOption("repos")
            if (length(repo) == 0 || any(repo == "@CRAN@"))
                stop("R has no package repository configured: set options(repos = ...) ",
                     "in .Rprofile, or QUENMORA_CRAN_REPO")
        }
        lib <- .libPaths()[1]
        if (file.access(lib, 2) != 0) {
            lib <- Sys.getenv("R_LIBS_USER")
            dir.create(lib, recursive = TRUE, showWarnings = FALSE)
            .libPaths(c(lib, .libPaths()))
        }
        install.packages(pkgs, lib = lib, repos = repo,
                         Ncpus = max(1L, parallel::detectCores()))
    ' "$CRAN_REPO" $missing
    missing="$(missing_r_packages)" || exit 1
fi

if [ -n "$missing" ]; then
    warn "still missing R packages: $missing"
    exit 1
fi
exit 0
