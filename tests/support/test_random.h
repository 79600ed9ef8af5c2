// A small, fixed pseudo-random sequence for generated test inputs: the same
// seed gives the same mailbox on every build (native, 32-bit under Wine),
// so a failure can be replayed from its seed.  The salt keeps the inputs of
// one test file apart from another's for the same seeds.
#ifndef MBOX_TEST_RANDOM_H
#define MBOX_TEST_RANDOM_H

#include <cstdint>

namespace testsupport {

class XorShift {
public:
    XorShift(uint32_t seed, uint32_t salt) : state_(seed * 2654435761u + salt) {}
    // 0 to n - 1; n must not be 0.
    uint32_t Below(uint32_t n) {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return state_ % n;
    }

private:
    uint32_t state_;
};

}  // namespace testsupport

#endif
