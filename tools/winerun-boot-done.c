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
 * program and stays until the server ends. It prints nothing. Exit status 0 when the event is
 * there; 1 when it could not be made permanent, because another program created it (not
 * permanent) and held it for the whole time this program waited; 2 on any other error.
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

typedef status_t (NTAPI *create_event_fn)(HANDLE *, ACCESS_MASK, object_attributes *, int,
                                          BOOLEAN);

#define OBJ_PERMANENT_ 0x10
#define OBJ_OPENIF_ 0x80
#define NOTIFICATION_EVENT 0               /* stays set until reset, like Wine's own */
#define STATUS_OBJECT_NAME_EXISTS_ ((status_t)0x40000000)

int main(void)
{
    static WCHAR name_text[] = L"\\KernelObjects\\__wineboot_event";
    unicode_string name = {sizeof(name_text) - sizeof(WCHAR), sizeof(name_text), name_text};
    object_attributes attributes = {sizeof(attributes), NULL, &name,
                                    OBJ_OPENIF_ | OBJ_PERMANENT_, NULL, NULL};
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    create_event_fn create_event =
        ntdll ? (create_event_fn)(void (*)(void))GetProcAddress(ntdll, "NtCreateEvent") : NULL;
    if (!create_event)
        return 2;

    /* An event that another program created while it started is not permanent, and Wine
     * makes an object permanent only when it creates it: wait for that program to let go of
     * it (it does once the event is set), then create it ourselves. An event that is still
     * there after five seconds is taken to be the permanent one of an earlier run of this
     * program. */
    for (int attempt = 0; attempt < 100; ++attempt) {
        HANDLE event;
        status_t status = create_event(&event, EVENT_ALL_ACCESS, &attributes,
                                       NOTIFICATION_EVENT, TRUE);
        if (status < 0)
            return 2;
        SetEvent(event);
        CloseHandle(event);
        if (status != STATUS_OBJECT_NAME_EXISTS_)
            return 0;
        Sleep(50);
    }
    return 1;
}
