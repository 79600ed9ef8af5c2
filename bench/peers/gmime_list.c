/* The GMime 3 peer: lists every message of a mailbox with its decoded
 * subject, sender and date, as the filter's listing does, and prints the
 * number of messages and a checksum of the listed text.
 *
 *   gmime_list MAILBOX
 *
 * The mailbox is read through a GMime file stream and parsed in mbox mode;
 * only the headers are decoded, bodies are skipped by the parser. */
#include <gmime/gmime.h>
#include <stdio.h>
#include <string.h>

static unsigned long Sum(unsigned long sum, const char *text) {
    if (text == NULL) return sum;
    for (; *text; ++text) sum = sum * 31u + (unsigned char)*text;
    return sum;
}

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: gmime_list MAILBOX\n");
        return 2;
    }
    g_mime_init();
    GError *error = NULL;
    GMimeStream *stream = g_mime_stream_fs_open(argv[1], 0 /* O_RDONLY */, 0, &error);
    if (stream == NULL) {
        fprintf(stderr, "gmime_list: cannot open %s\n", argv[1]);
        return 1;
    }
    GMimeParser *parser = g_mime_parser_new_with_stream(stream);
    g_mime_parser_set_format(parser, GMIME_FORMAT_MBOX);
    unsigned long messages = 0, sum = 0;
    while (!g_mime_parser_eos(parser)) {
        GMimeMessage *message = g_mime_parser_construct_message(parser, NULL);
        if (message == NULL) break;
        const char *subject = g_mime_message_get_subject(message);
        InternetAddressList *from = g_mime_message_get_from(message);
        char *sender = from != NULL ? internet_address_list_to_string(from, NULL, FALSE) : NULL;
        GDateTime *date = g_mime_message_get_date(message);
        char *dateText = date != NULL ? g_mime_utils_header_format_date(date) : NULL;
        sum = Sum(Sum(Sum(sum, subject), sender), dateText);
        g_free(sender);
        g_free(dateText);
        g_object_unref(message);
        ++messages;
    }
    g_object_unref(parser);
    g_object_unref(stream);
    printf("messages %lu checksum %lx\n", messages, sum);
    return 0;
}
