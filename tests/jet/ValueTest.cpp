#include "core/Value.h"

#include <gtest/gtest.h>

using corvane::Decimal;

TEST(DecimalTest, FormatsScaleSignAndWideMagnitudes) {
    struct Case {
        bool negative;
        std::uint8_t scale;
        std::array<std::uint32_t, 3> magnitude;
        const char* expected;
    };
    const Case cases[] = {
        {false, 0, {0, 0, 0}, "0"},
        {true, 0, {0, 0, 0}, "0"},
        {false, 2, {12345, 0, 0}, "123.45"},
        {true, 4, {5, 0, 0}, "-0.0005"},
        {false, 0, {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu}, "79228162514264337593543950335"},
        {false, 28, {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu}, "7.9228162514264337593543950335"},
    };
    for (const auto& c : cases) {
        Decimal d;
        d.negative = c.negative;
        d.scale = c.scale;
        d.magnitude = c.magnitude;
        EXPECT_EQ(d.toString(), c.expected);
    }
}
