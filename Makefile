# The suite of linking and loading demonstrations. `make help` lists the targets.

SUBSYSTEMS := baseline runtime_inspector export_control static_namespaces symbol_versions \
              overloads duplicate_symbols path_binding search_cache self_exec \
              static_linking link_errors lto thread_local call_binding startup abi_releases \
              dynamic_cost cxx_boundaries loader_choice shipping windows_registration \
              windows_imports

PYTHON := /usr/bin/python3

# Which demonstrations another processor's tree builds (mk/arch.mk says why the others not).
ARCH_FROM_TOP := yes
include mk/arch.mk
ifneq ($(TREE_ARCH),)
SUBSYSTEMS := $(ARCH_SUBSYSTEMS)
endif

# With LINKER=gold|lld|mold every goal is made in that linker's own tree (block at the end).
# The value is checked as text, before anything runs and without expanding it ($(value)):
# one of the three names and nothing else, so that neither a blank value (which would build
# the checkout's own tree with GNU ld) nor a value holding a command reaches a recipe.
ifneq ($(filter command line environment override,$(origin LINKER)),)
ifeq ($(filter-out gold lld mold,$(value LINKER))$(words $(value LINKER)),1)
ifneq (x$(value LINKER)x,x$(strip $(value LINKER))x)
$(error LINKER='$(value LINKER)': a linker's name without spaces; choose gold, lld or mold)
endif
else ifeq ($(value LINKER),bfd)
$(error LINKER=bfd: GNU ld links the checkout's own tree; leave LINKER out to use it)
else ifeq ($(strip $(value LINKER)),)
$(error LINKER is empty: choose gold, lld or mold, or leave LINKER out to link with GNU ld)
else
$(error LINKER=$(value LINKER): not a linker gcc can run with -fuse-ld=; choose gold, lld or mold)
endif
endif
LINKER_TREE := $(if $(LINKER),$(if $(wildcard .linker),,.linkers/$(LINKER)))
# With ARCH=aarch64|riscv64 likewise in that processor's tree (block at the end).
ARCH_TREE := $(if $(filter command line,$(origin ARCH)),$(if $(TREE_ARCH),,.archs/$(ARCH)))
ifeq ($(LINKER_TREE)$(ARCH_TREE),)
.PHONY: all help deps tour test clean check-build-tools $(SUBSYSTEMS)

all: $(SUBSYSTEMS)

# One row per target or tool, its explanation in one aligned column, within 80 columns.
help:
	@printf '%-21s %s\n' \
	  'make' 'build every demonstration' \
	  'make -C DIR' 'build one demonstration (DIR: e.g. path_binding)' \
	  'make deps' 'install what build, tour and tests need (as root)' \
	  'make tour' 'install, build, then walk through every demonstration' \
	  'make test' 'install, build, then run the tests side by side' \
	  'make clean' 'remove every build output' \
	  'make pictures' "render the primer's pictures (docs/*.svg)" \
	  'make LINKER=X' 'the goals in .linkers/X/, linked by X (gold, lld, mold)' \
	  'make compare-linkers' 'which checks hold with GNU ld, gold, lld and mold' \
	  'make clean-linkers' 'remove the per-linker trees' \
	  'make ARCH=X' 'the goals in .archs/X/, built for X (aarch64, riscv64)' \
	  'make compare-archs' 'which checks hold on i386/x86-64, AArch64, RISC-V' \
	  'make arch-table' 'docs/arch-table.md: six lessons on four processors' \
	  'make measure-cost' "dynamic_cost/measured-here.md: what linking costs here" \
	  'make clean-archs' 'remove the per-processor trees' \
	  'make explain FILE=F' "what the loader does with F, in the lessons' words" \
	  'make help' 'this list' \
	  'tools/tour [SECTION]' 'walk through the demonstrations (--help: how)' \
	  'tools/exercise list' 'the exercises (then show, start, check NAME)' \
	  'tools/addrmap' "draw segwalk's report as an SVG picture"

# Before any compiler runs: name a missing tool and point at `make deps`, rather than let
# the build stop with "No such file or directory ... Error 127". It writes nothing.
check-build-tools:
	@tools/check-tools build

$(SUBSYSTEMS): check-build-tools
	$(MAKE) -C $@

deps:
	@tools/install-deps

# `make test` and `make tour` work as the only command on a fresh machine.
# deps runs first, alone; the build after it may run in parallel.
tour: deps
	$(MAKE) all
	@tools/check-tools tour
	@tools/tour

# The tests run side by side, one worker per processor (PYTEST_JOBS=N sets another count);
# the tests of a module that share an expensive fixture of their own go to one worker
# (tests/conftest.py). Tests marked exclusive run first, alone, one after the other
# (status 5: there are none), so that the run ends with the whole suite's summary.
PYTEST_JOBS ?= auto

test: deps
	$(MAKE) all
	@tools/check-tools test
	$(PYTHON) -m pytest -q -m exclusive tests || [ $$? -eq 5 ]
	$(PYTHON) -m pytest -n $(PYTEST_JOBS) --dist loadgroup -m 'not exclusive' tests

clean:
	for d in $(SUBSYSTEMS); do $(MAKE) -C $$d clean || exit 1; done

# The primer's pictures (docs/): Graphviz sources rendered to SVG, and segwalk's address
# space drawn by tools/addrmap from the report recorded in docs/segwalk-report.txt. The
# SVGs are committed; `make pictures` renders them again after a source changed.
DOT_PICTURES := docs/search-order.svg docs/lazy-binding.svg docs/tls-blocks.svg \
                docs/lto-link.svg docs/imports.svg

.PHONY: pictures measure-cost explain
# What the loader does with any program or library (tools/explain; ARGS=--all, --why NAME).
# FILE and ARGS reach the shell as quoted words, never as shell text: FILE='$(id)' names
# a file of that name; ARGS is split at blanks alone (set -f: no wildcard expansion).
explain:
	@[ -n $(call shellword,$(value FILE)) ] || { echo 'make explain FILE=PROGRAM [ARGS="--why NAME"]: name the file to explain' >&2; exit 2; }
	@set -f; args=$(call shellword,$(value ARGS)); tools/explain $$args -- $(call shellword,$(value FILE))

# The whole measurement of what dynamic linking costs (the tests measure a few cases only).
measure-cost: check-build-tools
	$(MAKE) -C dynamic_cost measure

pictures: $(DOT_PICTURES) docs/address-space.svg
	$(MAKE) -C dynamic_cost charts

$(DOT_PICTURES): docs/%.svg: docs/%.dot tools/render-dot
	tools/render-dot $< $@

# Renamed over a regular file only (or where a link to one leads), never over a link or a
# device that stands in its place.
docs/address-space.svg: docs/segwalk-report.txt tools/addrmap
	@out=$$(realpath -m -- $@); if [ -e "$$out" ] && [ ! -f "$$out" ]; then \
	  echo "make: cannot write $@: it is not a regular file" >&2; exit 2; fi
	out=$$(realpath -m -- $@); $(PYTHON) tools/addrmap $< > "$$out.tmp" && \
	  mv -- "$$out.tmp" "$$out" || { rm -f -- "$$out.tmp"; exit 1; }
endif

# ---- The same build with another linker -----------------------------------------------
# make LINKER=gold|lld|mold [goal...]: the goal (all, test, tour, clean, a subsystem) is
# made in .linkers/<linker>/, a copy of the tracked files refreshed by tools/linker-tree,
# where every Linux deliverable is linked with -fuse-ld=<linker>. The checkout's own build
# is left as it is. Inside such a copy (its file .linker names the linker) goals run as usual.
# make compare-linkers: build with GNU ld, gold, lld and mold, each in a fresh tree under
# .linkers/, side by side; run the demonstrations' own tests against each build and print
# which checks hold with which linker (tools/compare-linkers).

ifneq ($(LINKER_TREE),)
ifneq ($(ARCH_TREE),)
$(error LINKER=$(LINKER) and ARCH=$(ARCH): one at a time; the processor trees are linked by GNU ld)
endif
LINKER_GOALS := $(or $(filter-out compare-linkers clean-linkers,$(MAKECMDGOALS)),all)
.PHONY: $(LINKER_GOALS) linker-tree
.NOTPARALLEL:
# --no-print-directory: with -C, make would otherwise pass -w down to every make run
# inside the tree, the tests' own included, and they read make's output.
$(LINKER_GOALS): linker-tree
	$(MAKE) --no-print-directory -C $(LINKER_TREE) $@
linker-tree:
	@tools/linker-tree $(LINKER) >/dev/null
endif

.PHONY: compare-linkers clean-linkers
compare-linkers:
	@tools/compare-linkers

clean-linkers:
	rm -rf .linkers

# ---- The same build for another processor ---------------------------------------------
# make ARCH=aarch64|riscv64 [goal...]: first tools/install-arch-deps installs that
# processor's cross compiler and static emulator (only now: `make deps` never does), then
# the goal (all, test, tour, clean, a subsystem) is made in .archs/<arch>/, a copy of the
# tracked files refreshed by tools/arch-tree, where mk/arch.mk builds the demonstrations
# listed there with the cross compiler. The checkout's own build is left as it is.
# make compare-archs: build each processor's tree, run the suite's tests against it and
# print which checks hold on which processor (tools/compare-archs).
# make arch-table: docs/arch-table.md, the same six lessons on four processors, made from
# small probes built by each compiler (tools/arch-table).

# (mk/arch.mk has checked ARCH's value as text: one of $(ARCHS), nothing else.)
ifneq ($(ARCH_TREE),)
ARCH_GOALS := $(or $(filter-out compare-archs clean-archs arch-table,$(MAKECMDGOALS)),all)
.PHONY: $(ARCH_GOALS) arch-tree
.NOTPARALLEL:
.DEFAULT_GOAL := $(firstword $(ARCH_GOALS))
$(ARCH_GOALS): arch-tree
	$(MAKE) --no-print-directory -C $(ARCH_TREE) $@
arch-tree:
	@tools/install-arch-deps $(ARCH)
	@tools/arch-tree $(ARCH) >/dev/null
endif

.PHONY: compare-archs clean-archs arch-table
compare-archs:
	@tools/compare-archs

arch-table:
	$(PYTHON) tools/arch-table --write docs/arch-table.md

clean-archs:
	rm -rf .archs
