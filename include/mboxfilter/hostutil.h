/*
 * The host utility library as the filter sees it: global options and the
 * lead-byte test of double-byte character sets.  The stand-in shipped with
 * the project also lets a host set option values before it loads the filter.
 */
#ifndef MBOXFILTER_HOSTUTIL_H
#define MBOXFILTER_HOSTUTIL_H

#include <stdint.h>

#include "mboxfilter.h"

#if defined(HOSTUTIL_BUILDING) && !defined(_WIN32)
#define UT_EXPORT __attribute__((visibility("default")))
#else
#define UT_EXPORT
#endif

#define UT_API(type) MBOX_EXTERN_C UT_EXPORT type MBOX_CALL

/* Largest option value the stand-in keeps, in bytes. */
#define UT_OPTION_VALUE_MAX 16u

#ifdef __cplusplus
extern "C" {
#endif

/* 0 when the option's value was delivered; *size holds the room on entry
 * and the delivered size on return. */
UT_API(int32_t) UTGetGlobalOption(uint32_t option, void *value, uint32_t *size);

/* Nonzero when byte begins a two-byte character of charSet. */
UT_API(int32_t) UTIsLeadByte(uint32_t charSet, uint32_t byte);

/* Stand-in only: give an option a value (size 0 removes it).  0 on success. */
UT_API(int32_t) UTSetGlobalOption(uint32_t option, const void *value, uint32_t size);

#ifdef __cplusplus
}
#endif

#endif
