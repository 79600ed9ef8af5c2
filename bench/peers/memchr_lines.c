/* A line-oriented peer: counts the lines of a file with one memchr call per
 * line over 64 KB reads, as a reader that stops at every line end does (once
 * called the floor; a count that looks at every byte, sse2_lines.c, is about
 * twice as fast on mail).
 *
 *   memchr_lines FILE */
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: memchr_lines FILE\n");
        return 2;
    }
    int fd = open(argv[1], O_RDONLY);
    if (fd < 0) {
        perror(argv[1]);
        return 1;
    }
    static char block[64 * 1024];
    unsigned long lines = 0;
    ssize_t n;
    while ((n = read(fd, block, sizeof block)) > 0) {
        const char *p = block, *end = block + n;
        while ((p = memchr(p, '\n', (size_t)(end - p))) != NULL) {
            ++lines;
            ++p;
        }
    }
    close(fd);
    printf("lines %lu\n", lines);
    return n < 0 ? 1 : 0;
}
