/*
 * A host linked with the filter (and, with WITH_HOSTUTIL, with the host
 * utility library): it calls the entry points directly, checks that the
 * table VwGetRtns fills holds working routines, that the version header
 * came with the package, and sets and reads back option 112.
 *
 *   linked_host VERSION      exit status 0 when everything agrees
 */
#include <stdio.h>
#include <string.h>

#include <mboxfilter/mboxfilter.h>
#include <mboxfilter/version.h>
#ifdef WITH_HOSTUTIL
#include <mboxfilter/hostutil.h>
#endif

static int failures;

static void Check(int ok, const char *what) {
    if (!ok) {
        printf("linked_host: %s\n", what);
        failures++;
    }
}

int main(int argc, char **argv) {
    void *table[MBOX_ENTRY_TABLE_SIZE];
    VwDoSpecialFn fromTable;
    VwGetInfoFn infoFromTable;
    uint16_t fileType = 0;
    MBOXBuffer buffer;
    MBOXProc *proc;

    Check(argc == 2 && strcmp(argv[1], MBOXFILTER_VERSION_STRING) == 0, "the version header is not this package's");
    memset(table, 0, sizeof table);
    VwGetRtns(table, MBOX_VERSION_NULL_23_33);
    memcpy(&fromTable, &table[MBOX_ENTRY_DO_SPECIAL], sizeof fromTable);
    memcpy(&infoFromTable, &table[MBOX_ENTRY_GET_INFO], sizeof infoFromTable);
    /* Linked through an import library, &VwGetInfo may be a stub of this
     * program's own: the table's routines are compared by what they do. */
    Check(fromTable != NULL, "table position 18 (VwDoSpecial) is empty");
    Check(infoFromTable != NULL && infoFromTable(&fileType, MBOX_INFO_FILE_TYPE) == 1 && fileType == 1817,
          "table position 5 is not VwGetInfo");
    fileType = 0;
    Check(VwGetInfo(&fileType, MBOX_INFO_FILE_TYPE) == 1 && fileType == 1817, "VwGetInfo(7) is not 1817");

    memset(&buffer, 0, sizeof buffer);
    Check(AllocateMBOXBuffer(&buffer, 64) != 0 && buffer.capacity >= 64, "AllocateMBOXBuffer failed");
    FreeMBOXBuffer(&buffer);
    Check(buffer.block == NULL, "FreeMBOXBuffer left the block");

    proc = VwAllocProc();
    Check(proc != NULL, "VwAllocProc failed");
    VwFreeProc(proc);

#ifdef WITH_HOSTUTIL
    {
        uint32_t kb[4] = {64, 0, 0, 0}, back[4] = {0, 0, 0, 0}, size = sizeof back;
        Check(UTSetGlobalOption(MBOX_OPTION_BUFFER_KB, kb, sizeof kb) == 0, "UTSetGlobalOption failed");
        Check(UTGetGlobalOption(MBOX_OPTION_BUFFER_KB, back, &size) == 0 && back[0] == 64, "option 112 did not come back");
    }
#endif
    if (failures == 0) printf("linked_host: mboxfilter %s\n", MBOXFILTER_VERSION_STRING);
    return failures != 0;
}
