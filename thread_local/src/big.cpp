// A library with 1 MiB of thread-local storage. Built in the initial-exec model, the loader
// must place it in the static TLS block that every thread got at start-up; opened with
// dlopen after start-up, it only fits into the small reserve left there.
extern "C" {
__thread char tls_big[1 << 20];

int tls_big_size(void)
{
    tls_big[sizeof tls_big - 1] = 1;
    return sizeof tls_big;
}
}
