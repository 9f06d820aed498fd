# Shared by every case of the atlas: the flags of mk/common.mk, and the link editor that
# the commands run.
#
# Each case's Makefile builds the fixed version by default (`make`), and holds the broken
# command as the target `broken` (`make broken`), which a learner types to see the message.
# The broken and the fixed command differ by the fix alone, so both are written out plainly
# (gcc -o ... objects libraries), without the suite's usual link options.
#
# WITH=bfd|gold|lld|mold runs the commands with that link editor (link_errors/linkers runs
# every broken command with each of the four). Without it, the tree's own linker links:
# GNU ld, or the one of a `make LINKER=...` tree. WITH=bfd leaves gcc's default in place,
# so that GNU ld names itself as a learner sees it, "/usr/bin/ld".

include ../../mk/common.mk

USE_LD := $(if $(WITH),$(if $(filter bfd,$(WITH)),,-fuse-ld=$(WITH)),$(filter -fuse-ld=%,$(LINKFLAGS)))

# Objects: debug information (the messages then name source lines), no build path.
COMPILE := $(BASEFLAGS)

# The compiler driver as it links: gcc, and the link editor chosen above.
LINK := $(strip $(CC) $(USE_LD))
LINKXX := $(strip $(CXX) $(USE_LD))
