// A declicker of the tests' own, served in process under the restoration library's class:
// it rebuilds the gap of each masked channel as a straight line between the frames on
// either side of it, and keeps what it was called with for the test to read.
#pragma once

#include <vector>

struct TestDeclickerCall {
    int calls = 0;
    long rate = 0;
    int channels = 0;
    long begin = 0, end = 0;
    unsigned long mask = 0;
    std::vector<float> input; // the array as it came, interleaved
};

// The library's record of its last Interpolate call (found with dlsym by the tests).
extern "C" TestDeclickerCall* TestDeclickerLastCall();
