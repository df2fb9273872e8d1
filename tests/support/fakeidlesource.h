#pragma once

#include "platform/idlesource.h"

namespace mivo::test {

// An idle source whose answer the test sets: the seconds since the last input event.
class FakeIdleSource final : public IdleSource {
public:
    double secondsSinceLastInput() override
    {
        ++queries;
        return seconds;
    }

    double seconds = 0.0;
    int queries = 0;
};

} // namespace mivo::test
