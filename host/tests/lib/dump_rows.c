/*
 * For corpus_check.py: a mailbox's rows through libmboxhost, one line per
 * row, each field "-" (NULL) or "<length>:<bytes>" (number, start, date as
 * written, date_iso, sender, subject), and with an output file, every
 * message copied to it in order by one mboxhost_copy_to_file.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include <mboxfilter/mboxhost.h>

static void field(const char *text, size_t length) {
    if (text == NULL) {
        fputs("-", stdout);
        return;
    }
    printf("%lu:", (unsigned long)length);
    fwrite(text, 1, length, stdout);
}

static int MBOX_CALL row(void *arg, const mboxhost_row *r) {
    char number[64];
    (void)arg;
    sprintf(number, "%llu", (unsigned long long)r->number);
    field(number, strlen(number));
    sprintf(number, "%lld", (long long)r->start);
    field(number, strlen(number));
    field(r->date_text, r->date_text_length);
    field(r->date_iso, strlen(r->date_iso));
    field(r->sender, r->sender_length);
    field(r->subject, r->subject_length);
    fputs("\n", stdout);
    return 0;
}

int main(int argc, char **argv) {
    mboxhost_mailbox *box = NULL;
    int status;
    if (argc != 2 && argc != 3) return 2;
#ifdef _WIN32
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    status = mboxhost_open(argv[1], NULL, &box);
    if (status == MBOXHOST_OK) status = mboxhost_scan(box, row, NULL);
    if (status == MBOXHOST_OK && argc == 3) {
        uint64_t count = mboxhost_count(box), i;
        uint64_t *numbers = (uint64_t *)malloc(sizeof *numbers * (count ? count : 1));
        for (i = 0; i < count; ++i) numbers[i] = i;
        status = mboxhost_copy_to_file(box, numbers, (size_t)count, argv[2], MBOXHOST_REPLACE);
        free(numbers);
    }
    if (status != MBOXHOST_OK) fprintf(stderr, "%s\n", box ? mboxhost_error(box) : mboxhost_status_text(status));
    mboxhost_close(box);
    return status == MBOXHOST_OK ? 0 : 1;
}
