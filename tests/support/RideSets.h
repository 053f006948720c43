#pragma once

#include "core/KeyTables.h"

#include <gtest/gtest.h>

namespace vt::test
{
/** The ride set of the named keys; a name that is no ride key fails the test. */
inline RideMask ridesOf (std::initializer_list<const char*> keys)
{
    RideMask m;
    for (const char* k : keys)
    {
        EXPECT_GE (rideBitOf (k), 0) << k;
        m = m.with (rideBitOf (k));
    }
    return m;
}

inline juce::StringArray defaultOrderKeys() { return juce::StringArray (kDefaultOrder.data(), kNumOrderKeys); }
} // namespace vt::test
