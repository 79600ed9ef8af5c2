/* The floor: counts the lines of a file with memchr over 64 KB reads, the
 * least any line-oriented reader of the same bytes must do.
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
