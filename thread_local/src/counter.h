// A thread-local counter in a shared library: every thread that touches it has its own.
// __thread is the GNU spelling of C++'s thread_local for a variable without a constructor;
// it keeps the listings free of the wrapper functions that C++ adds around thread_local.
#ifndef TLS_COUNTER_H
#define TLS_COUNTER_H

extern "C" {
extern __thread int tls_counter;
int tls_bump(void);
}

#endif
