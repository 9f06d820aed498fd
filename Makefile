# The suite of linking and loading demonstrations. `make help` lists the targets.

SUBSYSTEMS := baseline runtime_inspector export_control static_namespaces symbol_versions \
              overloads duplicate_symbols path_binding search_cache self_exec \
              windows_registration

PYTHON := /usr/bin/python3

# Which demonstrations another processor's tree builds (mk/arch.mk says why the others not).
ARCH_FROM_TOP := yes
include mk/arch.mk
ifneq ($(TREE_ARCH),)
SUBSYSTEMS := $(ARCH_SUBSYSTEMS)
endif

# With LINKER=gold|lld|mold every goal is made in that linker's own tree (block at the end).
LINKER_TREE := $(if $(LINKER),$(if $(wildcard .linker),,.linkers/$(LINKER)))
# With ARCH=aarch64|riscv64 likewise in that processor's tree (block at the end).
ARCH_TREE := $(if $(filter command line,$(origin ARCH)),$(if $(TREE_ARCH),,.archs/$(ARCH)))
ifeq ($(LINKER_TREE)$(ARCH_TREE),)
.PHONY: all help deps tour test clean check-build-tools $(SUBSYSTEMS)

all: $(SUBSYSTEMS)

help:
	@echo 'make              build every demonstration'
	@echo 'make -C DIR       build one demonstration (DIR: its top directory, e.g. path_binding)'
	@echo 'make deps         install what the build, the tour and the tests need (as root; idempotent)'
	@echo 'make tour         install, build, then walk through every demonstration (tools/tour)'
	@echo 'make test         install, build, then run the tests (/usr/bin/python3 -m pytest tests)'
	@echo 'make clean        remove every build output'
	@echo 'make pictures     render the primer'"'"'s pictures (docs/*.svg) from their sources'
	@echo 'make LINKER=X     the same goals in .linkers/X/, linked by X (gold, lld or mold)'
	@echo 'make compare-linkers  which checks hold with GNU ld, gold, lld and mold'
	@echo 'make clean-linkers    remove the per-linker trees'
	@echo 'make ARCH=X       the same goals in .archs/X/, built for X: aarch64 or riscv64'
	@echo 'make compare-archs    which checks hold on i386/x86-64, AArch64 and RISC-V'
	@echo 'make arch-table   docs/arch-table.md: six lessons on four processors, from probes'
	@echo 'make clean-archs  remove the per-processor trees'
	@echo 'make help         this list'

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

test: deps
	$(MAKE) all
	@tools/check-tools test
	$(PYTHON) -m pytest tests

clean:
	for d in $(SUBSYSTEMS); do $(MAKE) -C $$d clean || exit 1; done

# The primer's pictures (docs/): Graphviz sources rendered to SVG, and segwalk's address
# space drawn by tools/addrmap from the report recorded in docs/segwalk-report.txt. The
# SVGs are committed; `make pictures` renders them again after a source changed.
DOT_PICTURES := docs/search-order.svg docs/lazy-binding.svg

.PHONY: pictures
pictures: $(DOT_PICTURES) docs/address-space.svg

$(DOT_PICTURES): docs/%.svg: docs/%.dot tools/render-dot
	tools/render-dot $< $@

docs/address-space.svg: docs/segwalk-report.txt tools/addrmap
	$(PYTHON) tools/addrmap $< > $@.tmp && mv $@.tmp $@
endif

# ---- The same build with another linker -----------------------------------------------
# make LINKER=gold|lld|mold [goal...]: the goal (all, test, tour, clean, a subsystem) is
# made in .linkers/<linker>/, a copy of the tracked files refreshed by tools/linker-tree,
# where every Linux deliverable is linked with -fuse-ld=<linker>. The checkout's own build
# is left as it is. Inside such a copy (its file .linker names the linker) goals run as usual.
# make compare-linkers: build with GNU ld, gold, lld and mold, run the tests against each
# build and print which checks hold with which linker (tools/compare-linkers).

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

ifneq ($(ARCH_TREE),)
ifeq ($(filter $(ARCH),$(ARCHS)),)
$(error ARCH=$(ARCH): choose one of $(ARCHS))
endif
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
