// Calls the library's run_chain(), which calls its 1,000 functions one after another.
extern "C" void run_chain();

int main() {
    run_chain();
    return 0;
}
