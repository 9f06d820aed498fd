# Shared by every step of the lesson: the flags of mk/common.mk, and the link editor.
# The link commands are written out plainly (gcc -o ... objects archives), so that each
# shows the one option it is about. In a `make LINKER=...` tree the tree's linker links.

include ../../mk/common.mk

USE_LD := $(filter -fuse-ld=%,$(LINKFLAGS))
LINK := $(strip $(CC) $(USE_LD))
LINKXX := $(strip $(CXX) $(USE_LD))

# Objects: x86-64, debug information, no build path.
COMPILE := $(X86_64) $(BASEFLAGS)
