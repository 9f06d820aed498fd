/* Tells a running wineserver that the prefix's boot is done, for as long as the server runs.
 *
 * Every Wine program started from Linux (not by another Windows program) looks for the
 * event \KernelObjects\__wineboot_event. If the event is there, the program waits until it is
 * set and goes on; if not, it creates the event and starts "wineboot.exe --init" first, which
 * tools/winerun has disabled: a whole second Wine process that fails to load, and under
 * qemu-i386 about half of the time of every program. A normal Wine session keeps the event
 * through services.exe, which tools/winerun disables too.
 *
 * This program creates the event as a permanent object, already set: it outlives this
 * program and stays until the server ends. It prints nothing. Exit status 0 when the
 * permanent event is there (made now or earlier); 1 when another program created the event
 * (not permanent) and held it for the whole time this program waited; 2 on any other error.
 * Either way the programs that follow run correctly: they are only faster after a 0.
 *
 * Built by tools/winerun with the i686 mingw-w64 compiler, into the Wine prefix.
 */

#include <windows.h>

typedef LONG status_t;

typedef struct {
    USHORT length;
    USHORT maximum_length;
    WCHAR *buffer;
} unicode_string;

typedef struct {
    ULONG length;
    HANDLE root_directory;
    unicode_string *object_name;
    ULONG attributes;
    void *security_descriptor;
    void *security_quality_of_service;
} object_attributes;

typedef struct {
    ULONG attributes;
    ACCESS_MASK granted_access;
    ULONG handle_count;
    ULONG pointer_count;
    ULONG unused[7];
    LARGE_INTEGER create_time;
} object_basic_information;

typedef status_t (NTAPI *create_event_fn)(HANDLE *, ACCESS_MASK, object_attributes *, int,
                                          BOOLEAN);
typedef status_t (NTAPI *query_object_fn)(HANDLE, int, void *, ULONG, ULONG *);

#define OBJ_PERMANENT_ 0x10
#define OBJ_OPENIF_ 0x80
#define NOTIFICATION_EVENT 0               /* stays set until reset, like Wine's own */
#define STATUS_OBJECT_NAME_EXISTS_ ((status_t)0x40000000)
#define OBJECT_BASIC_INFORMATION_CLASS 0

int main(void)
{
    static WCHAR name_text[] = L"\\KernelObjects\\__wineboot_event";
    unicode_string name = {sizeof(name_text) - sizeof(WCHAR), sizeof(name_text), name_text};
    object_attributes attributes = {sizeof(attributes), NULL, &name,
                                    OBJ_OPENIF_ | OBJ_PERMANENT_, NULL, NULL};
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    create_event_fn create_event =
        ntdll ? (create_event_fn)(void (*)(void))GetProcAddress(ntdll, "NtCreateEvent") : NULL;
    query_object_fn query_object =
        ntdll ? (query_object_fn)(void (*)(void))GetProcAddress(ntdll, "NtQueryObject") : NULL;
    if (!create_event || !query_object)
        return 2;

    /* An event that is there already is either the permanent one of an earlier run (then
     * this program holds its only handle) or one that a program created while it started
     * (it holds a handle too). Wine makes an object permanent only when it creates it: wait
     * for that program to let go of its event (it does once the event is set), then create
     * it here; at most five seconds. */
    for (int attempt = 0; attempt < 100; ++attempt) {
        HANDLE event;
        object_basic_information info;
        status_t status = create_event(&event, EVENT_ALL_ACCESS, &attributes,
                                       NOTIFICATION_EVENT, TRUE);
        if (status < 0)
            return 2;
        SetEvent(event);
        int made_or_found = status != STATUS_OBJECT_NAME_EXISTS_ ||
            (query_object(event, OBJECT_BASIC_INFORMATION_CLASS, &info, sizeof(info), NULL) >= 0
             && info.handle_count == 1);
        CloseHandle(event);
        if (made_or_found)
            return 0;
        Sleep(50);
    }
    return 1;
}
