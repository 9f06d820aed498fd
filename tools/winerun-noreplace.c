/*
 * Preloaded into the Wine processes that tools/winerun starts (built by it into the
 * prefix, see there): makes Wine's start-up reservation of the address space above the
 * emulator's limit fail at once, instead of after the emulator tried each piece.
 *
 * A 32-bit Wine without its preloader (Debian's) reserves everything from 0x7ffe0000 to
 * the top of the 4 GiB at start-up, with mmap(MAP_FIXED_NOREPLACE) on the whole range,
 * then on each half of a range that failed, down to pieces of 64 KiB: about 65,000 calls
 * where the range cannot be had. Under qemu-i386 with QEMU_RESERVED_VA=0x7fff0000 none of
 * it can: the guest has no memory there. qemu 7.2 does not honour MAP_FIXED_NOREPLACE; it
 * maps each request elsewhere, Wine unmaps it again, and each round trip costs qemu two
 * host mmap calls and the bookkeeping of every page of the request: about half of the
 * processor time of a small program (0.5 s of 1 s, measured on 2 cores).
 *
 * Here a MAP_FIXED_NOREPLACE request that starts at or above that limit fails with EEXIST,
 * what Wine makes of the emulator's answer anyway. Nothing else changes. The library
 * decides once, at load time: only where QEMU_RESERVED_VA names the limit and a probe of
 * one page at the limit is not given that address (the memory there is not the process's:
 * it runs under the emulator). On a kernel that runs 32-bit programs itself, the probe
 * gets its page and the library lets every call through.
 *
 * Built for i386 only; tools/winerun builds an empty library of the same name for x86-64,
 * so that the 64-bit programs on the way to Wine (timeout, the wine script's shell) find
 * one of their own class where LD_PRELOAD names $PLATFORM.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/mman.h>

#ifndef MAP_FIXED_NOREPLACE
#define MAP_FIXED_NOREPLACE 0x100000
#endif

typedef void *(*mmap64_fn)(void *, size_t, int, int, int, long long);

static mmap64_fn real_mmap64;
static uintptr_t limit;         /* 0: every call goes through */

__attribute__((constructor)) static void calibrate(void)
{
    const char *text = getenv("QEMU_RESERVED_VA");
    char *end;
    unsigned long long value;
    void *probe;

    real_mmap64 = (mmap64_fn)dlsym(RTLD_NEXT, "mmap64");
    if (!real_mmap64 || !text || !*text)
        return;
    errno = 0;
    value = strtoull(text, &end, 0);
    if (errno || *end || value == 0 || value >= 0xffff0000ull || value % 0x1000)
        return;
    probe = real_mmap64((void *)(uintptr_t)value, 0x1000, PROT_NONE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE,
                        -1, 0);
    if (probe == (void *)(uintptr_t)value) {
        munmap(probe, 0x1000);                  /* the memory is there: no emulator */
        return;
    }
    if (probe != MAP_FAILED)
        munmap(probe, 0x1000);                  /* given another address: qemu 7.2 */
    else if (errno == EEXIST)
        return;                                 /* taken, so it exists: leave it be */
    limit = (uintptr_t)value;
}

void *mmap64(void *addr, size_t length, int prot, int flags, int fd, long long offset)
{
    if (limit && (flags & MAP_FIXED_NOREPLACE) && (uintptr_t)addr >= limit) {
        errno = EEXIST;
        return MAP_FAILED;
    }
    if (!real_mmap64)
        real_mmap64 = (mmap64_fn)dlsym(RTLD_NEXT, "mmap64");
    return real_mmap64(addr, length, prot, flags, fd, offset);
}

/* The C library's own mmap takes the 32-bit offset as unsigned (up to 4 GiB) and maps as
 * mmap64 does. */
void *mmap(void *addr, size_t length, int prot, int flags, int fd, long offset)
{
    return mmap64(addr, length, prot, flags, fd, (long long)(unsigned long)offset);
}
