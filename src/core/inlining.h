// Inlining hints for the scan's hot paths: a common case kept small where
// it is called, its rare general case out of line.
//
// Easy to get wrong: MBOX_NOINLINE goes on a function's first declaration;
// without it GCC folds a once-called general path back into its caller,
// whose frame then costs every call (register saves, a larger stack).
// MBOX_ALWAYS_INLINE keeps a loop inside its one caller where GCC's
// estimate of its size would make it a call with its state in memory.
#ifndef MBOXFILTER_CORE_INLINING_H
#define MBOXFILTER_CORE_INLINING_H

#if defined(__GNUC__)
#define MBOX_NOINLINE __attribute__((noinline))
#define MBOX_ALWAYS_INLINE inline __attribute__((always_inline))
#else
#define MBOX_NOINLINE
#define MBOX_ALWAYS_INLINE inline
#endif

#endif
