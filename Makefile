# The suite of linking and loading demonstrations.
#   make         build every demonstration
#   make deps    install what the build, the tour and the tests need (idempotent)
#   make tour    build, then walk through every demonstration
#   make test    build, then run the test suite
#   make clean   remove every build output

SUBSYSTEMS := baseline runtime_inspector export_control static_namespaces symbol_versions \
              overloads duplicate_symbols path_binding search_cache self_exec \
              windows_registration

PYTHON := /usr/bin/python3

.PHONY: all deps tour test clean $(SUBSYSTEMS)

all: $(SUBSYSTEMS)

$(SUBSYSTEMS):
	$(MAKE) -C $@

deps:
	@tools/install-deps

# `make test` and `make tour` work as the only command on a fresh machine.
# deps runs first, alone; the build after it may run in parallel.
tour: deps
	$(MAKE) all
	@tools/tour

test: deps
	$(MAKE) all
	$(PYTHON) -m pytest tests

clean:
	for d in $(SUBSYSTEMS); do $(MAKE) -C $$d clean || exit 1; done
