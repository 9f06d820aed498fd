// Two threads count in the library's thread-local counter and in the program's own
// thread-local variable; each sees only its own copies, and the main thread's stay 0.
#include <pthread.h>
#include <stdio.h>

#include "counter.h"

// The program's own: it is in the program's TLS block, at an offset the link fixes.
static __thread int own_steps;

struct Seen {
    int steps;      // how often the thread counts
    int counter;    // tls_counter as the thread sees it after both have counted
    int own;        // own_steps as the thread sees it
};

static Seen seen[2] = {{3, 0, 0}, {5, 0, 0}};
static pthread_barrier_t both_counted;

static void *count(void *arg)
{
    Seen *mine = static_cast<Seen *>(arg);
    for (int i = 0; i < mine->steps; i++) {
        tls_bump();
        own_steps++;
    }
    // Both threads have counted before either reads: neither sees the other's steps.
    pthread_barrier_wait(&both_counted);
    mine->counter = tls_counter;
    mine->own = own_steps;
    return nullptr;
}

int main()
{
    pthread_t threads[2];
    pthread_barrier_init(&both_counted, nullptr, 2);
    for (int t = 0; t < 2; t++) {
        if (pthread_create(&threads[t], nullptr, count, &seen[t]) != 0) {
            fprintf(stderr, "tlsthreads: cannot start a thread\n");
            return 1;
        }
    }
    for (int t = 0; t < 2; t++)
        pthread_join(threads[t], nullptr);
    for (int t = 0; t < 2; t++)
        printf("thread %d counted %d times: tls_counter = %d, own_steps = %d\n",
               t + 1, seen[t].steps, seen[t].counter, seen[t].own);
    printf("main thread counted 0 times: tls_counter = %d, own_steps = %d\n",
           tls_counter, own_steps);
    return 0;
}
