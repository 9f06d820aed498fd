# The demonstrations on another processor: which are built for AArch64 and RISC-V, why the
# others are not, and the cross compiler that builds them. Included by mk/common.mk (every
# subsystem Makefile) and by the top Makefile.
#
# `make ARCH=aarch64|riscv64 [goal]` at the top makes the goal in .archs/<arch>/, a copy of
# the tracked files refreshed by tools/arch-tree; the file .arch at the top of such a copy
# names its processor, and this file then swaps the compiler for the cross compiler. The
# checkout's own build is never touched: outside such a copy this file sets nothing.

ARCH_TOP := $(abspath $(dir $(lastword $(MAKEFILE_LIST)))/..)

# $(call shellword,TEXT): TEXT as one shell word (as in mk/common.mk, which the top Makefile
# does not include): the cache directory of the cross tool chain lies below HOME or
# XDG_CACHE_HOME, which may hold a space or a quote.
shellword = '$(subst ','\'',$(1))'

# The processors a tree can be made for, and each one's GNU triplet.
ARCHS := aarch64 riscv64

# ---- Which demonstrations are built for which processor, and why ---------------------
# Built for every processor: what they show lives in the loader and the link editor, not
# in the instruction set (NEEDED, SONAME, RPATH and RUNPATH resolved against the working
# directory, symbol versions, visibility and version scripts, interposition of a duplicate
# symbol, the search cache; the static link's archives, weak, common and COMDAT symbols and
# dropped sections; a library's binding of its own calls, DEEPBIND and dlmopen; the
# auxiliary vector, constructor order, RELRO and BIND_NOW). Their i386 and x86-64 programs
# both become programs of the tree's processor, 64-bit on both AArch64 and RISC-V; where a
# check reads what is the processor's by nature, the tests take its value from a table.
ARCH_SUBSYSTEMS := baseline export_control symbol_versions overloads duplicate_symbols \
                   search_cache static_linking call_binding startup

# Left out, each with its reason (tools/compare-archs and the tests print these lines).
ARCH_LEFT_OUT := runtime_inspector static_namespaces path_binding self_exec \
                 windows_registration windows_imports link_errors lto thread_local \
                 abi_releases dynamic_cost cxx_boundaries loader_choice shipping
ARCH_WHY.loader_choice := its resolver chooses by an x86 feature (AVX2), its libraries are \
  built for x86-64's levels (glibc-hwcaps/x86-64-vN), and its sanitizer cases are x86-64's
ARCH_WHY.shipping := its cases name i386's and x86-64's loaders and library directories \
  (musl's loader in PT_INTERP, glibc's NSS modules), and its cross-release programs are \
  the Debian 13 root's x86-64 programs
ARCH_WHY.runtime_inspector := segwalk is an i386 program in its source: it reads each \
  module's program headers as Elf32_Phdr and adds addresses as 32-bit numbers
ARCH_WHY.static_namespaces := its libraries are linked from code that is not position \
  independent, kept by text relocations (-z notext); the AArch64 and RISC-V link editors \
  refuse such a link (the text relocation row of docs/arch-table.md shows their error)
ARCH_WHY.path_binding := libmarbet's static part is the i386 text relocation and the \
  x86-64 large code model; AArch64 and RISC-V link editors refuse absolute relocations in a \
  shared object's code (the text relocation row of docs/arch-table.md)
ARCH_WHY.self_exec := the library names the x86-64 loader, /lib64/ld-linux-x86-64.so.2, in \
  its own .interp section: a source tied to one processor's loader
ARCH_WHY.windows_registration := a Windows PE32 program for i386, run under Wine: no \
  AArch64 or RISC-V Windows tool chain or Wine here
ARCH_WHY.windows_imports := a Windows PE32 program and its DLLs for i386, run under Wine: \
  no AArch64 or RISC-V Windows tool chain or Wine here
ARCH_WHY.dynamic_cost := the counts are taken with valgrind on x86-64, and nolibc.S is \
  x86-64 assembly
ARCH_WHY.link_errors := its tests hold each broken command's message to the README's \
  table, which link_errors/linkers makes with /usr/bin/ld, gold, lld and mold for i386 and \
  x86-64 (x86-64's R_X86_64_32 refused where i386 keeps a text relocation); the cross \
  tool chains have their own GNU ld and, for AArch64 alone, gold
ARCH_WHY.lto := it compares GNU ld, gold, lld and mold on x86-64 (lto/linkers), and \
  its ticker's trampoline is x86-64 assembly (jmp)
ARCH_WHY.thread_local := its builds are x86's TLS dialects by name (i386/ and x86_64/, \
  -mtls-dialect=gnu2 and its descriptors, the i386 and x86-64 code sequences); AArch64's \
  and RISC-V's TLS relocations and sequences are compared in docs/arch-table.md
ARCH_WHY.cxx_boundaries := its libc++ builds are Debian's x86-64 libc++ (clang++ \
  -stdlib=libc++), which the AArch64 and RISC-V cross tool chains do not have, and its \
  texts compare libstdc++ and libc++ side by side
ARCH_WHY.abi_releases := it compares x86-64 builds of two Debian releases, the second \
  built in the Debian 13 root, an x86-64 system with no AArch64 or RISC-V tool chain

# Steps of a built lesson that one processor's tree leaves out (the rest of the lesson is
# built and tested there), each with its reason; the step's Makefile and the tests read
# ARCH_LEFT_OUT_STEPS.<arch>.
ARCH_LEFT_OUT_STEPS.aarch64 :=
ARCH_LEFT_OUT_STEPS.riscv64 := static_linking/05_gc_icf/icf startup/auxv_staticpie
ARCH_WHY.static_linking/05_gc_icf/icf := --icf is offered by lld alone here (GNU ld has \
  none), and Debian 12's lld 14 refuses RISC-V code that needs linker relaxation \
  (R_RISCV_ALIGN in glibc's Scrt1.o)
ARCH_WHY.startup/auxv_staticpie := glibc 2.36 builds no static position-independent \
  programs for RISC-V: its C library has no rcrt1.o, the start-up file -static-pie links

# ---- Inside a processor's tree ---------------------------------------------------------
# $(file <) reads the path as one name (a missing file gives nothing): $(wildcard) would
# split a checkout path that holds a space.
TREE_ARCH := $(strip $(file <$(ARCH_TOP)/.arch))

# Only ARCH given on make's command line counts: an ARCH left in the environment by some
# other build must not change this one. Its value is checked as text, before anything
# expands it ($(value)): one of the processors' names and nothing else, so that a value
# holding a command ($(shell ...), or ";..." that a recipe would run, even under make -n)
# stops here, and a value holding a right name among others is not taken for it.
ifeq ($(origin ARCH),command line)
ifeq ($(strip $(value ARCH)),)
$(error ARCH is empty: choose one of $(ARCHS), or leave ARCH out to build for this machine)
else ifneq ($(filter-out $(ARCHS),$(value ARCH))$(words $(value ARCH)),1)
$(error ARCH='$(value ARCH)': not a processor this suite builds for; choose one of $(ARCHS))
else ifneq (x$(value ARCH)x,x$(strip $(value ARCH))x)
$(error ARCH='$(value ARCH)': a processor's name without spaces; choose one of $(ARCHS))
endif
# The top Makefile sends ARCH=<arch> to the tree; a make below the top of the checkout is
# pointed there.
ifneq ($(ARCH),$(TREE_ARCH))
ifeq ($(ARCH_FROM_TOP),)
$(error ARCH=$(ARCH): this tree is built for $(or $(TREE_ARCH),this machine) only; run `make ARCH=$(ARCH)` at the top of the checkout, it builds in .archs/$(ARCH)/)
endif
endif
endif

ifneq ($(TREE_ARCH),)
ARCH_TRIPLET := $(TREE_ARCH)-linux-gnu
# Debian's cross tool chain of the host's GCC version, unpacked by tools/install-arch-deps
# into a directory of its own (a gcc cross compiler package cannot be installed beside
# gcc-multilib, which the i386 build needs). --sysroot makes its link editor read the C
# library there; the prefix map records its headers under their installed names
# (/usr/<triplet>/include/...), not under this machine's cache directory.
ARCH_GCCV := $(firstword $(subst ., ,$(shell gcc -dumpversion)))
# tools/arch-tree records where it is in .arch-toolchain, so that a make started with
# another HOME (or none, as the tests start it) finds the same one.
# (Read as it is, not stripped: $(strip) would fold two spaces in the path into one.)
ARCH_ROOT := $(or $(file <$(ARCH_TOP)/.arch-toolchain),\
                  $(or $(XDG_CACHE_HOME),$(HOME)/.cache)/linkdemo/cross/$(TREE_ARCH)/root)
ARCH_BIN  := $(ARCH_ROOT)/usr/bin/$(ARCH_TRIPLET)-
ARCH_SYSROOT := --sysroot=$(call shellword,$(ARCH_ROOT)) \
                $(call shellword,-ffile-prefix-map=$(ARCH_ROOT)/=/)
# Both the i386 and the x86-64 deliverables become 64-bit programs of the tree's
# processor: neither AArch64 nor RISC-V gcc takes -m32 or -m64.
CXX    := $(call shellword,$(ARCH_BIN)g++-$(ARCH_GCCV)) $(ARCH_SYSROOT)
CC     := $(call shellword,$(ARCH_BIN)gcc-$(ARCH_GCCV)) $(ARCH_SYSROOT)
I386   :=
X86_64 :=
ARCH_LEFT_OUT_STEPS := $(ARCH_LEFT_OUT_STEPS.$(TREE_ARCH))
# (test -x, not $(wildcard): the cache path may hold a space.)
ifneq ($(shell test -x $(call shellword,$(ARCH_BIN)g++-$(ARCH_GCCV)) && echo yes),yes)
$(error $(ARCH_BIN)g++-$(ARCH_GCCV) is not there: run `make ARCH=$(TREE_ARCH)` at the top of the checkout, or tools/install-arch-deps $(TREE_ARCH))
endif
endif
