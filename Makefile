# Development tasks for quenmora. Everything installs itself: `make test` and
# `make demo` work on a fresh Debian machine with R (as root, or with sudo).

R       ?= R
RSCRIPT ?= Rscript
JOBS    ?= 2

BUILD_DIR  := build
NATIVE_DIR := $(BUILD_DIR)/native
NATIVE_XML := $(BUILD_DIR)/native-results.xml
COUNTS     := $(BUILD_DIR)/testthat-counts.txt

CHECK_ENV := _R_CHECK_CRAN_INCOMING_REMOTE_=false R_STRIP_SHARED_LIB="strip --strip-debug" \
             _R_CHECK_CRAN_INCOMING_=false \
             _R_CHECK_SYSTEM_CLOCK_=FALSE

.PHONY: all deps install native testthat test demo check bench simulate memcheck sanitize clean

all: install

## deps: install missing R packages, cmake and GoogleTest
deps:
	@sh tools/deps.sh

## install: build and install the R package (stale objects removed first)
install: deps
	@if [ -d src ]; then \
	  find src \( -name '*.o' -o -name '*.so' -o -name '*.dll' \) -type f -delete; \
	fi
	$(R) CMD INSTALL --no-multiarch .

## native: build the GoogleTest suite for the C++ core and run it
native: deps
	@$(MAKE) --no-print-directory native-run

## testthat: run the testthat suite against the installed package
testthat: install
	@$(MAKE) --no-print-directory testthat-run

## test: install, then native and testthat suites; prints "N passed, M failed"
test: deps install
	@rm -f $(NATIVE_XML) $(COUNTS)
	@status=0; \
	$(MAKE) --no-print-directory native-run || status=1; \
	$(MAKE) --no-print-directory testthat-run || status=1; \
	sh tools/summarise-tests.sh || status=1; \
	exit $$status

## demo: install and run tools/demo.R
demo: deps install
	$(RSCRIPT) tools/demo.R

## check: R CMD build + R CMD check --as-cran in build/; fails on errors or warnings
check: deps
	@mkdir -p $(BUILD_DIR)
	@rm -rf $(BUILD_DIR)/quenmora_*.tar.gz $(BUILD_DIR)/quenmora.Rcheck
	cd $(BUILD_DIR) && $(R) CMD build ..
	cd $(BUILD_DIR) && $(CHECK_ENV) $(R) CMD check --as-cran --no-manual --install-args=--strip quenmora_*.tar.gz
	@if grep -q '^Status:.*WARNING' $(BUILD_DIR)/quenmora.Rcheck/00check.log; then \
	  echo "R CMD check reported warnings"; exit 1; \
	fi

## bench: install, run the benchmark suite (bench/screening.R, bench/solver.R,
## bench/newton*.R, bench/glassofast.R, bench/scale-path.R at 2p = 1600 (the
## 2p = 4000 runs by hand: hours), bench/threads.R, bench/rank.R,
## bench/stability.R, then bench/run.R); writes bench/results.md,
## bench/screening.md, bench/solver.md, the tables of bench/newton.md,
## bench/glassofast.md, bench/scale-path.md, bench/threads.md, bench/rank.md and
## bench/stability.md (the last only when bootnet is installed:
## install.packages("bootnet"))
bench: deps install
	$(RSCRIPT) bench/screening.R
	$(RSCRIPT) bench/solver.R
	$(RSCRIPT) bench/newton.R
	$(RSCRIPT) bench/newton-memory.R glasso
	$(RSCRIPT) bench/newton-memory.R quenmora
	$(RSCRIPT) bench/newton-stars.R
	$(RSCRIPT) bench/glassofast.R
	$(RSCRIPT) bench/scale-path.R quenmora 1600
	$(RSCRIPT) bench/scale-path.R glassoFast 1600
	$(RSCRIPT) bench/scale-path.R report
	$(RSCRIPT) bench/threads.R
	$(RSCRIPT) bench/rank.R
	$(RSCRIPT) bench/stability.R
	$(RSCRIPT) bench/run.R

## simulate: the simulations behind the statistical methods (several hours
## on two cores); writes bench/inference.md, bench/invariance.md,
## bench/comparison.md (with NetworkComparisonTest installed),
## bench/partial-cor-difference.md and bench/latent.md
simulate: deps install
	$(RSCRIPT) bench/inference.R
	$(RSCRIPT) bench/invariance.R
	$(RSCRIPT) bench/comparison.R
	$(RSCRIPT) bench/partial-cor-difference.R
	$(RSCRIPT) bench/latent.R

## memcheck: the testthat suite inside R under valgrind (--leak-check=full)
memcheck: install
	@sh tools/memcheck.sh

## sanitize: native and testthat suites with -fsanitize=address,undefined
sanitize: deps
	@sh tools/sanitize.sh

clean:
	rm -rf $(BUILD_DIR) quenmora.Rcheck quenmora_*.tar.gz
	@if [ -d src ]; then \
	  find src \( -name '*.o' -o -name '*.so' -o -name '*.dll' \) -type f -delete; \
	fi

# --- helpers without prerequisites (used by the targets above) ---------------

.PHONY: native-run testthat-run

native-run:
	@mkdir -p $(NATIVE_DIR)
	@rm -f $(NATIVE_XML)
	cmake -S tests/native -B $(NATIVE_DIR) \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DEIGEN_INCLUDE_DIR="$$($(RSCRIPT) -e 'cat(system.file("include", package = "RcppEigen"))')"
	cmake --build $(NATIVE_DIR) -j $(JOBS)
	$(NATIVE_DIR)/quenmora_native_tests --gtest_output=xml:$(CURDIR)/$(NATIVE_XML)

testthat-run:
	@mkdir -p $(BUILD_DIR)
	$(RSCRIPT) tools/run-testthat.R
