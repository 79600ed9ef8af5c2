/*
 * Reads the version resource of installed Windows binaries through the
 * version API (GetFileVersionInfo, VerQueryValue) and compares it with the
 * project version: the fixed file and product versions, and the strings
 * FileVersion, ProductVersion, ProductName, FileDescription and
 * OriginalFilename (which must be the file's own name).
 *
 *   version_resource_check VERSION FILE...
 * Exit status 0 when every file agrees; each disagreement is one line.
 */
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Summed over all files and turned into the exit status by main, so one bad file does not keep the
   rest from being checked. */
static int failures;

/* A null found is printed as "(missing)", but wanted goes straight to printf and must not be null. */
static void Fail(const char *file, const char *what, const char *found, const char *wanted) {
    printf("%s: %s is '%s', expected '%s'\n", file, what, found != NULL ? found : "(missing)", wanted);
    failures++;
}

/* Looks only in the string table for US English and Unicode (040904B0); strings stored under
   another language count as missing. The result points into info, so it must not be used after
   that block is freed. */
static const char *StringValue(void *info, const char *name) {
    char path[128];
    char *value = NULL;
    UINT length = 0;
    snprintf(path, sizeof path, "\\StringFileInfo\\040904B0\\%s", name);
    if (!VerQueryValueA(info, path, (void **)&value, &length) || length == 0) return NULL;
    return value;
}

static void CheckFile(const char *file, unsigned major, unsigned minor, unsigned patch, const char *version) {
    DWORD ignored = 0;
    DWORD size = GetFileVersionInfoSizeA(file, &ignored);
    void *info;
    VS_FIXEDFILEINFO *fixed = NULL;
    UINT length = 0;
    const char *base = file;
    const char *p;
    const char *value;
    /* Both kinds of slash end a directory, so "out/bin\a.dll" gives "a.dll". A path without either
       is its own base name. */
    for (p = file; *p != '\0'; p++)
        if (*p == '/' || *p == '\\') base = p + 1;

    if (size == 0) {
        Fail(file, "the version resource", NULL, "present");
        return;
    }
    info = malloc(size);
    if (info == NULL || !GetFileVersionInfoA(file, 0, size, info)) {
        Fail(file, "GetFileVersionInfo", "failed", "success");
        /* Also reached when malloc failed; free accepts the null pointer. */
        free(info);
        return;
    }
    if (!VerQueryValueA(info, "\\", (void **)&fixed, &length) || length < sizeof *fixed) {
        Fail(file, "VS_FIXEDFILEINFO", NULL, "present");
    } else {
        /* Each half packs two 16-bit parts: 1.2.3 becomes ms 0x00010002 and ls 0x00030000. The
           fourth part must therefore be 0, and no part may exceed 65535. */
        DWORD ms = (major << 16) | minor, ls = patch << 16;
        char found[64];
        snprintf(found, sizeof found, "%lu.%lu.%lu.%lu", (unsigned long)HIWORD(fixed->dwFileVersionMS),
                 (unsigned long)LOWORD(fixed->dwFileVersionMS), (unsigned long)HIWORD(fixed->dwFileVersionLS),
                 (unsigned long)LOWORD(fixed->dwFileVersionLS));
        if (fixed->dwFileVersionMS != ms || fixed->dwFileVersionLS != ls) Fail(file, "the fixed file version", found, version);
        snprintf(found, sizeof found, "%lu.%lu.%lu.%lu", (unsigned long)HIWORD(fixed->dwProductVersionMS),
                 (unsigned long)LOWORD(fixed->dwProductVersionMS), (unsigned long)HIWORD(fixed->dwProductVersionLS),
                 (unsigned long)LOWORD(fixed->dwProductVersionLS));
        if (fixed->dwProductVersionMS != ms || fixed->dwProductVersionLS != ls)
            Fail(file, "the fixed product version", found, version);
    }
    value = StringValue(info, "FileVersion");
    if (value == NULL || strcmp(value, version) != 0) Fail(file, "FileVersion", value, version);
    value = StringValue(info, "ProductVersion");
    if (value == NULL || strcmp(value, version) != 0) Fail(file, "ProductVersion", value, version);
    value = StringValue(info, "ProductName");
    if (value == NULL || strcmp(value, "mboxfilter") != 0) Fail(file, "ProductName", value, "mboxfilter");
    value = StringValue(info, "OriginalFilename");
    /* Compared without regard to case, as Windows treats file names. */
    if (value == NULL || _stricmp(value, base) != 0) Fail(file, "OriginalFilename", value, base);
    value = StringValue(info, "FileDescription");
    if (value == NULL || value[0] == '\0') Fail(file, "FileDescription", value, "a description");
    else printf("%s: %s %s\n", base, value, version);
    /* Only now, because fixed and each value point into this block. */
    free(info);
}

int main(int argc, char **argv) {
    unsigned major = 0, minor = 0, patch = 0;
    int i;
    /* Text after the third number is accepted here, but it remains part of argv[1] and so of what
       the version strings must equal. Wrong usage answers 2, a disagreement 1. */
    if (argc < 3 || sscanf(argv[1], "%u.%u.%u", &major, &minor, &patch) != 3) {
        fprintf(stderr, "usage: version_resource_check MAJOR.MINOR.PATCH FILE...\n");
        return 2;
    }
    for (i = 2; i < argc; i++) CheckFile(argv[i], major, minor, patch, argv[1]);
    return failures != 0;
}
