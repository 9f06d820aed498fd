# Flags shared by every Linux deliverable of the suite. Each subsystem Makefile includes
# this file and spells out its own rules, so that `make -C <subsystem>` echoes every
# command with every flag that gives a built file its properties.

# Top of the checkout: build paths below it are mapped to "." in the debug information,
# so two builds in two directories give the same bytes.
COMMON_MK := $(lastword $(MAKEFILE_LIST))
TOP := $(abspath $(dir $(COMMON_MK))/..)

# The compiler splits -ffile-prefix-map at its first "=": a checkout path holding one
# could not be mapped, and the build path would land in every file.
ifneq (,$(findstring =,$(TOP)))
$(error the checkout's path "$(TOP)" contains "=", which -ffile-prefix-map cannot map; \
        move the checkout to a path without it)
endif

# $(call shellword,TEXT): TEXT as one shell word, in single quotes (a quote in it written
# as '\''), so that a path with spaces or quotes, as a home directory may have, reaches a
# command as one argument.
shellword = '$(subst ','\'',$(1))'

# Maps the build paths below the checkout to "." (each subsystem is built from its own
# directory, so the compiler records absolute paths below TOP).
PREFIXMAP := $(call shellword,-ffile-prefix-map=$(TOP)=.)

CXX     := g++
CC      := gcc

# No optimisation, DWARF version 2, and no build path recorded anywhere.
DEBUGFLAGS := -gdwarf-2
BASEFLAGS  := -O0 $(DEBUGFLAGS) -Wall -Wextra $(PREFIXMAP)

# Code generation per target. Programs are linked at a fixed address (-fno-pie / -no-pie:
# gcc builds position-independent executables unless told otherwise); library code is
# position-independent (-fPIC) unless a demonstration is about the opposite.
I386      := -m32
X86_64    := -m64
PROGCODE  := -fno-pie
LIBCODE   := -fPIC

# In a tree made for another processor (.arch/<arch>/), its cross compiler in place of
# g++ and gcc, and no -m32 or -m64 (mk/arch.mk; outside such a tree it changes nothing).
# Included by the path this file was included by (relative, as every Makefile here names
# it), not through TOP: a checkout's path may hold a space, which include would split.
include $(dir $(COMMON_MK))arch.mk

# Link options for every Linux deliverable: the GNU hash table only, a non-executable stack,
# a read-only-after-relocation segment, a build-id note and lazy binding through the PLT.
LINKFLAGS := -Wl,--hash-style=gnu -Wl,-z,noexecstack -Wl,-z,relro -Wl,--build-id \
             -Wl,-z,lazy

# The linker: GNU ld (bfd) unless LINKER names another, which gcc then runs in its place
# (-fuse-ld=). A build with another linker lives in its own copy of the tree,
# .linkers/<linker>/, made by `make LINKER=<linker>` at the top; the file .linker at the
# top of such a copy names its linker, so a make anywhere in it uses that one and no other.
TREE_LINKER := $(if $(wildcard $(TOP)/.linker),$(strip $(file <$(TOP)/.linker)))
LINKER ?= $(TREE_LINKER)
ifneq ($(LINKER),$(TREE_LINKER))
$(error LINKER=$(LINKER): this tree is linked by $(or $(TREE_LINKER),GNU ld) only; run `make LINKER=$(LINKER)` at the top of the checkout, it builds in .linkers/$(LINKER)/)
endif
ifneq ($(LINKER),)
ifeq ($(filter bfd gold lld mold,$(LINKER)),)
$(error LINKER=$(LINKER): not a linker gcc can run with -fuse-ld=; choose bfd, gold, lld or mold)
endif
ifeq ($(findstring /,$(shell $(CC) -print-prog-name=ld.$(LINKER)) $(shell command -v ld.$(LINKER))),)
$(error LINKER=$(LINKER): gcc -fuse-ld=$(LINKER) runs ld.$(LINKER), which is not installed (make deps installs it))
endif
# GNU ld's tree links as the checkout's own build does, with gcc's default linker (GNU ld,
# run as ld): -fuse-ld=bfd would run it as ld.bfd, and every message it prints would then
# begin with that name instead of the one the texts quote.
ifneq ($(LINKER),bfd)
LINKFLAGS += -fuse-ld=$(LINKER)
endif
endif

# A program at a fixed address, and a shared object.
PROGLINK := -no-pie $(LINKFLAGS)
LIBLINK  := -shared $(LINKFLAGS)

# gcc links libstdc++ and libm only when asked; g++ always does. Programs whose only
# system library is libc.so.6 are linked with gcc.
.DELETE_ON_ERROR:

# Every target depends on the makefiles read to make it: the lesson's own Makefile, this
# file and the files included (make's MAKEFILE_LIST, read when the rules are run, so files
# included after this one count too). A flag changed in any of them rebuilds what it
# affects. make adds these to each rule's prerequisites but not to $^, so recipes that link
# $^ are unchanged; dependency files (.d), which builds rewrite, are left out.
.EXTRA_PREREQS = $(filter-out %.d,$(MAKEFILE_LIST))
