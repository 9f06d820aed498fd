// Where this program's call to getpid goes, before and after the first call, and whether
// the slot that holds the address can still be written once the program runs. The slot is
// found as the loader finds it: through the program's own dynamic section, in the
// relocation that names getpid (JUMP_SLOT: a PLT slot, bound lazily unless BIND_NOW;
// GLOB_DAT: a GOT entry, filled in before the program starts).
#include <dlfcn.h>
#include <link.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

extern "C" const ElfW(Ehdr) __ehdr_start;
extern "C" char _end[];
extern ElfW(Dyn) _DYNAMIC[];

// The relocation types of a PLT slot and of a GOT entry, and the names printed for them
// (the type's name less its processor's prefix): R_X86_64_JUMP_SLOT and R_386_JMP_SLOT are
// 7, the GLOB_DAT of both 6; AArch64's are 1026 and 1025. RISC-V has no GLOB_DAT: a GOT
// entry takes its plain 64-bit type, R_RISCV_64 (2); its JUMP_SLOT is 5.
#if defined(__aarch64__)
#define SLOT_TYPE 1026
#define GOT_TYPE 1025
#define GOT_NAME "GLOB_DAT"
#elif defined(__riscv)
#define SLOT_TYPE 5
#define GOT_TYPE 2
#define GOT_NAME "64"
#else
#define SLOT_TYPE 7
#define GOT_TYPE 6
#define GOT_NAME "GLOB_DAT"
#endif

#if defined(__x86_64__) || defined(__aarch64__) || defined(__riscv)
typedef ElfW(Rela) Reloc;
#define RELOC_TABLE DT_RELA
#define RELOC_SIZE DT_RELASZ
#define RELOC_SYM(info) ELF64_R_SYM(info)
#define RELOC_TYPE(info) ELF64_R_TYPE(info)
#else
typedef ElfW(Rel) Reloc;
#define RELOC_TABLE DT_REL
#define RELOC_SIZE DT_RELSZ
#define RELOC_SYM(info) ELF32_R_SYM(info)
#define RELOC_TYPE(info) ELF32_R_TYPE(info)
#endif

namespace {

// The dynamic section's addresses: this program is linked at a fixed address, so they are
// the run-time addresses as they stand.
unsigned long dyn(long tag) {
    for (ElfW(Dyn) *d = _DYNAMIC; d->d_tag != DT_NULL; ++d)
        if (d->d_tag == tag)
            return d->d_un.d_ptr;
    return 0;
}

struct Slot {
    void **where;
    const char *kind;
};

Slot find_slot(const char *name, const Reloc *table, unsigned long size) {
    const ElfW(Sym) *symbols = reinterpret_cast<const ElfW(Sym) *>(dyn(DT_SYMTAB));
    const char *strings = reinterpret_cast<const char *>(dyn(DT_STRTAB));
    for (unsigned long i = 0; table && i < size / sizeof(Reloc); ++i) {
        if (strcmp(strings + symbols[RELOC_SYM(table[i].r_info)].st_name, name) != 0)
            continue;
        unsigned type = RELOC_TYPE(table[i].r_info);
        return {reinterpret_cast<void **>(table[i].r_offset),
                type == SLOT_TYPE ? "JUMP_SLOT" : type == GOT_TYPE ? GOT_NAME : "other"};
    }
    return {nullptr, nullptr};
}

// The permissions of the page that holds an address, from /proc/self/maps.
void permissions(const void *addr, char *perms) {
    unsigned long a = reinterpret_cast<unsigned long>(addr);
    FILE *maps = fopen("/proc/self/maps", "r");
    char line[512];
    strcpy(perms, "?");
    while (maps && fgets(line, sizeof line, maps)) {
        unsigned long start, end;
        if (sscanf(line, "%lx-%lx %4s", &start, &end, perms) == 3 && a >= start && a < end)
            break;
        strcpy(perms, "?");
    }
    if (maps)
        fclose(maps);
}

// Which file an address points into.
const char *target(const void *addr) {
    const char *first = reinterpret_cast<const char *>(&__ehdr_start);
    const char *p = static_cast<const char *>(addr);
    if (p >= first && p < _end)
        return "this program (its PLT: not bound yet)";
    Dl_info info;
    if (dladdr(addr, &info) && info.dli_fname) {
        const char *slash = strrchr(info.dli_fname, '/');
        return slash ? slash + 1 : info.dli_fname;
    }
    return "unknown";
}

}  // namespace

int main() {
    Slot slot = find_slot("getpid", reinterpret_cast<const Reloc *>(dyn(DT_JMPREL)),
                          dyn(DT_PLTRELSZ));
    if (!slot.where)
        slot = find_slot("getpid", reinterpret_cast<const Reloc *>(dyn(RELOC_TABLE)),
                         dyn(RELOC_SIZE));
    if (!slot.where) {
        puts("no relocation names getpid");
        return 1;
    }
    char perms[8];
    permissions(slot.where, perms);
    printf("getpid's slot: %s at %p, page %s\n", slot.kind, static_cast<void *>(slot.where),
           perms);
    printf("before the first call: %s\n", target(*slot.where));
    if (getpid() <= 0)
        return 1;
    printf("after the first call:  %s\n", target(*slot.where));
    return 0;
}
