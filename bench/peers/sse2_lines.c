/* The floor: reads a file in 64 KB blocks and counts its line ends with
 * SSE2, looking at every byte once (16 a step), the least any reader that
 * must find every line of the same bytes has to do.  The ratios of
 * bench/run.sh are given against this one.
 *
 *   sse2_lines FILE
 *
 * The count keeps one byte counter per lane (pcmpeqb gives -1 per match,
 * subtracted), folded into 64-bit sums with psadbw before a lane can
 * overflow (every 255 steps). */
#include <emmintrin.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <unistd.h>

static uint64_t CountLineEnds(const unsigned char *p, size_t n) {
    const __m128i nl = _mm_set1_epi8('\n');
    const __m128i zero = _mm_setzero_si128();
    __m128i total = zero;
    size_t i = 0;
    while (i + 16 <= n) {
        __m128i lanes = zero;
        size_t steps = (n - i) / 16;
        if (steps > 255) steps = 255;
        for (size_t s = 0; s < steps; ++s, i += 16) {
            __m128i v = _mm_loadu_si128((const __m128i *)(p + i));
            lanes = _mm_sub_epi8(lanes, _mm_cmpeq_epi8(v, nl));
        }
        total = _mm_add_epi64(total, _mm_sad_epu8(lanes, zero));
    }
    uint64_t count = (uint64_t)_mm_cvtsi128_si32(total) + (uint64_t)_mm_cvtsi128_si32(_mm_srli_si128(total, 8));
    for (; i < n; ++i) count += p[i] == '\n';
    return count;
}

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: sse2_lines FILE\n");
        return 2;
    }
    int fd = open(argv[1], O_RDONLY);
    if (fd < 0) {
        perror(argv[1]);
        return 1;
    }
    static unsigned char block[64 * 1024];
    uint64_t lines = 0;
    ssize_t n;
    while ((n = read(fd, block, sizeof block)) > 0) lines += CountLineEnds(block, (size_t)n);
    close(fd);
    printf("lines %llu\n", (unsigned long long)lines);
    return n < 0 ? 1 : 0;
}
