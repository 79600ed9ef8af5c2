// A process heap for tests: counts requests and live blocks, can refuse
// any single request, never clears new blocks and always moves a resized
// block, so that code relying on either shows up.
#ifndef MBOXFILTER_TESTS_TEST_HEAP_H
#define MBOXFILTER_TESTS_TEST_HEAP_H

namespace testheap {

void Reset();                 // counters to zero, no refusal planned
void RefuseRequest(long n);   // the n-th request from now (1-based) is refused; 0: none
long Requests();              // allocations and resizes since Reset
long LiveBlocks();            // blocks held now
long Refusals();              // requests refused since Reset
unsigned long long LargestRequest();  // the largest size asked for since Reset
unsigned long long BytesRequested();  // the sizes of all requests since Reset, added up
long long BytesCopied();      // bytes moved by resizes since Reset (every resize moves its block)

}  // namespace testheap

#endif
