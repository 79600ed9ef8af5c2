// Inlining hints for the scan's hot paths: a common case kept small where
// it is called, its rare general case out of line.
//
// Easy to get wrong: MBOX_NOINLINE goes on a function's first declaration;
// without it GCC folds a once-called general path back into its caller,
// whose frame then costs every call (register saves, a larger stack).
#ifndef MBOXFILTER_CORE_INLINING_H
#define MBOXFILTER_CORE_INLINING_H

#if defined(__GNUC__)
#define MBOX_NOINLINE __attribute__((noinline))
#else
#define MBOX_NOINLINE
#endif

#endif
