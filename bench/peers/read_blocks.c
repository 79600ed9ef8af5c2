/* The cost of the reads alone: reads a file in 64 KB blocks into one buffer
 * and touches none of its bytes (the copy out of the page cache is all).
 *
 *   read_blocks FILE */
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: read_blocks FILE\n");
        return 2;
    }
    int fd = open(argv[1], O_RDONLY);
    if (fd < 0) {
        perror(argv[1]);
        return 1;
    }
    static char block[64 * 1024];
    unsigned long long bytes = 0;
    ssize_t n;
    while ((n = read(fd, block, sizeof block)) > 0) bytes += (unsigned long long)n;
    close(fd);
    printf("bytes %llu\n", bytes);
    return n < 0 ? 1 : 0;
}
