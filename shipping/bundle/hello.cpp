// The bundle's program: greets through libgreet.so, then starts a child process (a shell)
// that says whether LD_LIBRARY_PATH reached it. A wrapper script's LD_LIBRARY_PATH is
// inherited by every program started from here on; a RUNPATH stays in this file.
#include <cstdio>
#include <cstdlib>

extern "C" void greet();

int main() {
    greet();
    std::fflush(stdout);    // the greeting first, also when the output is a pipe
    return std::system("echo \"child: LD_LIBRARY_PATH=${LD_LIBRARY_PATH:-(not set)}\"");
}
