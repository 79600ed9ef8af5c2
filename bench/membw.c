/* Memory bandwidth beside a parallel listing: memcpy within memory, and
 * read() of a page-cached file, each on T threads; GB/s (10^9 bytes).
 *   membw FILE [THREADS]
 * Built and run by parallel_list.sh. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

static const char *path;
static long long size;
static int threads;

static double now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

#define CHUNK (64 << 20)
static void *copier(void *arg) {
    char *a = malloc(CHUNK), *b = malloc(CHUNK);
    memset(a, 1, CHUNK);
    memset(b, 2, CHUNK);
    for (int i = 0; i < 16; ++i) memcpy(i & 1 ? a : b, i & 1 ? b : a, CHUNK);
    free(a);
    free(b);
    return arg;
}

static void *reader(void *arg) {
    long k = (long)arg;
    int fd = open(path, O_RDONLY);
    long long part = size / threads, from = k * part, to = k == threads - 1 ? size : from + part;
    char *buf = malloc(1 << 20);
    while (from < to) {
        ssize_t n = pread(fd, buf, (size_t)(to - from < (1 << 20) ? to - from : (1 << 20)), from);
        if (n <= 0) break;
        from += n;
    }
    free(buf);
    close(fd);
    return NULL;
}

static double run(void *(*fn)(void *)) {
    pthread_t t[256];
    double start = now();
    for (long k = 0; k < threads; ++k) pthread_create(&t[k], NULL, fn, (void *)k);
    for (long k = 0; k < threads; ++k) pthread_join(t[k], NULL);
    return now() - start;
}

int main(int argc, char **argv) {
    if (argc < 2) return 2;
    path = argv[1];
    struct stat st;
    if (stat(path, &st) != 0) return 1;
    size = st.st_size;
    int counts[] = {1, argc > 2 ? atoi(argv[2]) : 8};
    for (int c = 0; c < 2; ++c) {
        threads = counts[c];
        double copy = run(copier), rd = run(reader);
        /* memcpy reads and writes each byte: counted once, as copied. */
        printf("threads %d: memcpy %.1f GB/s, read of the cached file %.1f GB/s\n", threads,
               threads * 16.0 * CHUNK / copy / 1e9, size / rd / 1e9);
    }
    return 0;
}
