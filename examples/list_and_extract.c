/* Lists a mailbox with dates and copies one message: list_and_extract MBOX [N OUT] */
#include <stdio.h>
#include <stdlib.h>
#include <mboxfilter/mboxhost.h>

/* Called by the scan for each row. Sender and subject may be null and the date may be absent, so
   each has a substitute text. */
static int MBOX_CALL row(void *arg, const mboxhost_row *r) {
    (void)arg;
    printf("%llu\t%s\t%s\t%s\n", (unsigned long long)r->number, r->has_time ? r->date_iso : "-",
           r->sender ? r->sender : "(none)", r->subject ? r->subject : "(no subject)");
    return 0;
}

int main(int argc, char **argv) {
    mboxhost_mailbox *box = NULL;
    uint64_t n;
    int status;
    if (argc != 2 && argc != 4) return fprintf(stderr, "usage: %s MBOX [N OUT]\n", argv[0]), 2;
    status = mboxhost_open(argv[1], NULL, &box);
    /* Each step runs only if the one before succeeded, so status keeps the first failure. */
    if (status == MBOXHOST_OK) status = mboxhost_scan(box, row, NULL);
    if (status == MBOXHOST_OK && argc == 4) {
        n = strtoull(argv[2], NULL, 10);
        /* Passes n as an array of one message number. */
        status = mboxhost_copy_to_file(box, &n, 1, argv[3], MBOXHOST_REPLACE);
    }
    /* A failed open can leave box null, so the text then comes from the status alone. The message
       is printed before the mailbox is closed. */
    if (status != MBOXHOST_OK)
        fprintf(stderr, "%s: %s\n", argv[1], box ? mboxhost_error(box) : mboxhost_status_text(status));
    mboxhost_close(box);
    return status == MBOXHOST_OK ? 0 : 1;
}
