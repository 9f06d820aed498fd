// Prints what the kernel handed this process in its auxiliary vector, and where the
// program and its interpreter were mapped. Each value is compared with what the program
// knows of itself (its own ELF header, its own _start), so that a start through the
// loader (ld.so ./program) shows which file the kernel actually mapped.
#include <link.h>
#include <stdio.h>
#include <string.h>
#include <sys/auxv.h>

// Defined by the linker: this program's ELF header, first byte of its first mapping.
extern "C" const ElfW(Ehdr) __ehdr_start;
// The program's entry point, from the C library's start-up file.
extern "C" void _start(void);

namespace {

struct Object {
    unsigned long base;
    const char *name;
};

// The interpreter is the object whose name is this program's PT_INTERP; dl_iterate_phdr
// lists every loaded object with the address it was mapped at.
const char *interp_name() {
    const char *first = reinterpret_cast<const char *>(&__ehdr_start);
    const ElfW(Phdr) *ph = reinterpret_cast<const ElfW(Phdr) *>(first + __ehdr_start.e_phoff);
    // The load bias: where the header is, less the address the file gives it.
    unsigned long bias = 0;
    for (int i = 0; i < __ehdr_start.e_phnum; ++i)
        if (ph[i].p_type == PT_LOAD) {
            bias = reinterpret_cast<unsigned long>(first) - ph[i].p_vaddr;
            break;
        }
    for (int i = 0; i < __ehdr_start.e_phnum; ++i)
        if (ph[i].p_type == PT_INTERP)
            return reinterpret_cast<const char *>(bias + ph[i].p_vaddr);
    return nullptr;
}

int find_interp(struct dl_phdr_info *info, size_t, void *data) {
    Object *interp = static_cast<Object *>(data);
    if (info->dlpi_name && strcmp(info->dlpi_name, interp->name) == 0) {
        interp->base = info->dlpi_addr;
        return 1;
    }
    return 0;
}

// The file mapped at an address, from /proc/self/maps.
void print_mapping(const char *what, unsigned long addr, bool basename_only) {
    FILE *maps = fopen("/proc/self/maps", "r");
    char line[512];
    while (maps && fgets(line, sizeof line, maps)) {
        unsigned long start, end;
        char perms[8];
        int path_at = 0;
        if (sscanf(line, "%lx-%lx %7s %*s %*s %*s %n", &start, &end, perms, &path_at) < 3)
            continue;
        if (addr < start || addr >= end)
            continue;
        char *path = line + path_at;
        path[strcspn(path, "\n")] = '\0';
        const char *shown = path;
        if (basename_only && strrchr(path, '/'))
            shown = strrchr(path, '/') + 1;
        printf("  %-12s %#-14lx %s\n", what, start, shown);
        break;
    }
    if (maps)
        fclose(maps);
}

// The vector as the kernel wrote it: /proc/self/auxv. A loader started as a program
// (ld.so ./program) maps the program itself and then rewrites AT_PHDR, AT_ENTRY and
// AT_EXECFN in the process's copy, which getauxval() reads.
unsigned long kernel_value(unsigned long type) {
    FILE *f = fopen("/proc/self/auxv", "rb");
    ElfW(auxv_t) entry;
    unsigned long value = 0;
    while (f && fread(&entry, sizeof entry, 1, f) == 1 && entry.a_type != AT_NULL)
        if (entry.a_type == type) {
            value = entry.a_un.a_val;
            break;
        }
    if (f)
        fclose(f);
    return value;
}

void row(const char *name, unsigned long type, const char *note) {
    printf("  %-15s %#-16lx %#-16lx %s\n", name, kernel_value(type), getauxval(type), note);
}

}  // namespace

int main() {
    const char *first = reinterpret_cast<const char *>(&__ehdr_start);
    unsigned long own_phdr = reinterpret_cast<unsigned long>(first + __ehdr_start.e_phoff);
    unsigned long own_entry = reinterpret_cast<unsigned long>(&_start);

    puts("auxiliary vector  from the kernel  after the loader");
    // AT_RANDOM is always there: without it, /proc/self/auxv did not give the vector (an
    // emulator may read it where it put it, after the loader has moved it).
    bool lost = kernel_value(AT_RANDOM) == 0;
    unsigned long phdr = kernel_value(AT_PHDR), entry = kernel_value(AT_ENTRY);
    row("AT_PHDR", AT_PHDR, lost               ? "not in /proc/self/auxv"
                            : phdr == own_phdr ? "this program's headers"
                                               : "another file's headers");
    row("AT_ENTRY", AT_ENTRY, lost                 ? "not in /proc/self/auxv"
                              : entry == own_entry ? "this program's _start"
                                                   : "another file's entry");
    row("AT_BASE", AT_BASE, lost ? "not in /proc/self/auxv"
                            : kernel_value(AT_BASE) ? "the interpreter" : "no interpreter");
    row("AT_SYSINFO_EHDR", AT_SYSINFO_EHDR, lost ? "not in /proc/self/auxv"
                            : kernel_value(AT_SYSINFO_EHDR) ? "the vDSO" : "no vDSO");
    row("AT_RANDOM", AT_RANDOM, "16 random bytes");
    const char *kernel_fn = reinterpret_cast<const char *>(kernel_value(AT_EXECFN));
    const char *now_fn = reinterpret_cast<const char *>(getauxval(AT_EXECFN));
    if (kernel_fn && now_fn && strcmp(kernel_fn, now_fn) != 0)
        printf("  %-15s %s -> %s\n", "AT_EXECFN", kernel_fn, now_fn);
    else
        printf("  %-15s %s\n", "AT_EXECFN", now_fn ? now_fn : "(none)");

    Object interp = {0, interp_name()};
    if (interp.name)
        dl_iterate_phdr(find_interp, &interp);

    puts("mapped at:");
    print_mapping("program", reinterpret_cast<unsigned long>(first), true);
    if (interp.base)
        print_mapping("interpreter", interp.base, false);
    else
        printf("  %-12s %s\n", "interpreter", "none");
    return 0;
}
