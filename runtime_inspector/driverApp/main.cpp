// segwalk: a program that uses two shared libraries in the two ways the platform offers.
// libdemo1.so is a NEEDED entry, mapped by the loader before main runs; libdemo2.so is
// opened by name with dlopen and its entry point looked up by name with dlsym. The number of
// arguments then decides what happens:
//   segwalk          nothing more
//   segwalk x        wait for one character on standard input, so that the process and its
//                    modules can be examined from outside (/proc/PID/maps)
//   segwalk x y      list every loaded module with its program headers
//   segwalk x y z..  nothing more
#include <dlfcn.h>
#include <link.h>
#include <stdint.h>
#include <stdio.h>

#include "sharedLib1Functions.h"
#include "sharedLib2Functions.h"

// The report functions are file-local (static), and declared with C language linkage so that
// the static symbol table holds them under their plain names. They never enter the dynamic
// symbol table. A later definition keeps the linkage of its first declaration.
extern "C"
{
    static const char *segment_type_to_string(uint32_t type);
    static const char *flags_to_string(uint32_t flags);
    static int header_handler(struct dl_phdr_info *info, size_t size, void *data);
}

// The text for a program-header type. Only these exact values have a name; everything else,
// the rest of the OS-specific and processor-specific ranges included, is "???".
static const char *segment_type_to_string(uint32_t type)
{
    switch (type)
    {
    case PT_NULL:
        return "Unused";
    case PT_LOAD:
        return "Loadable Program Segment";
    case PT_DYNAMIC:
        return "Dynamic linking information";
    case PT_INTERP:
        return "Program interpreter";
    case PT_NOTE:
        return "Auxiliary information";
    case PT_SHLIB:
        return "Reserved";
    case PT_PHDR:
        return "Entry for header table itself";
    case PT_TLS:
        return "Thread-local storage segment";
    case PT_LOOS:
        return "Start of OS-specific";
    case PT_GNU_EH_FRAME:
        return "GCC .eh_frame_hdr segment";
    case PT_GNU_STACK:
        return "Indicates stack executability";
    case PT_GNU_RELRO:
        return "Read-only after relocation";
    case PT_SUNWBSS:
        return "Sun Specific segment";
    case PT_SUNWSTACK:
        return "Sun Stack segment";
    default:
        return "???";
    }
}

// The text for a program-header flags value (execute 1, write 2, read 4). The whole value
// is matched: 0, and any value with a bit above the three permission bits, is "???".
static const char *flags_to_string(uint32_t flags)
{
    switch (flags)
    {
    case PF_X:
        return "--x";
    case PF_W:
        return "-w-";
    case PF_W | PF_X:
        return "-wx";
    case PF_R:
        return "r--";
    case PF_R | PF_X:
        return "r-x";
    case PF_R | PF_W:
        return "rw-";
    case PF_R | PF_W | PF_X:
        return "rwx";
    default:
        return "???";
    }
}

// Called by dl_iterate_phdr once per loaded module: a heading line, two lines per program
// header, then an empty line. Returning 0 lets the iteration go on to the next module.
static int header_handler(struct dl_phdr_info *info, size_t size, void *data)
{
    (void)size;
    (void)data;

    printf("name=%s (%d segments) address=%p\n", info->dlpi_name,
           static_cast<int>(info->dlpi_phnum),
           reinterpret_cast<void *>(static_cast<uintptr_t>(info->dlpi_addr)));

    for (int j = 0; j < static_cast<int>(info->dlpi_phnum); j++)
    {
        const Elf32_Phdr *pHeader = &info->dlpi_phdr[j];
        // The run-time address is the load base plus the link-time address, as a 32-bit
        // sum: both are unsigned, so it wraps rather than overflows.
        uint32_t nAddress = static_cast<uint32_t>(info->dlpi_addr) + pHeader->p_vaddr;

        printf("\t\t header %2d: address=%10p\n", j,
               reinterpret_cast<void *>(static_cast<uintptr_t>(nAddress)));
        printf("\t\t\t type=0x%X (%s),\n\t\t\t flags=0x%X (%s)\n", pHeader->p_type,
               segment_type_to_string(pHeader->p_type), pHeader->p_flags,
               flags_to_string(pHeader->p_flags));
    }
    putchar('\n');
    return 0;
}

int main(int argc, char *argv[])
{
    (void)argv;

    sharedLib1Function(argc);

    // No directory in the name: the loader searches for it, through the program's DT_RPATH
    // (../sharedLib1, ../sharedLib2) before LD_LIBRARY_PATH.
    void *pLibHandle = dlopen("libdemo2.so", RTLD_NOW | RTLD_GLOBAL);
    if (pLibHandle == NULL)
    {
        printf("Failed loading libdemo2.so, error = %s\n", dlerror());
        return -1;
    }

    PFUNC pFunc = reinterpret_cast<PFUNC>(dlsym(pLibHandle, "sharedLib2Function"));
    if (pFunc == NULL)
    {
        puts("Failed identifying the symbol \"sharedLib2Function\"");
        dlclose(pLibHandle);
        return -1;
    }

    pFunc(argc);

    if (argc == 2)
    {
        getchar();
    }
    if (argc == 3)
    {
        dl_iterate_phdr(header_handler, NULL);
    }

    // libdemo2.so stays open until the process ends.
    return 0;
}
