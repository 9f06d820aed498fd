// Looks a user up by name through the C library's name services (getpwnam), as `id NAME`
// does: /etc/nsswitch.conf says which services answer, and a service other than the files
// built into the C library is a module, libnss_SERVICE.so.2, loaded at run time.
#include <cstdio>
#include <pwd.h>

int main(int argc, char **argv) {
    const char *name = argc > 1 ? argv[1] : "root";
    struct passwd *pw = getpwnam(name);
    if (pw == nullptr) {
        std::printf("%s: no such user\n", name);
        return 1;
    }
    std::printf("%s: uid %u, home %s\n", pw->pw_name, unsigned(pw->pw_uid), pw->pw_dir);
    return 0;
}
