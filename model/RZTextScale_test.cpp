/*
 * Checks the scaled sizes, including halves rounded up (13 * 0.5 = 6.5 gives 7) and an unlisted
 * code, 250, that keeps the base size.
 */
#include "model/RZTextScale.h"

#include <gtest/gtest.h>

TEST(RZTextScale, SizeCodesScaleTheBaseSize)
{
    const struct {
        int code;
        double base;
        double size;
    } cases[] = { { 100, 18, 9 }, { 200, 18, 14 }, { 300, 18, 18 }, { 400, 18, 36 }, { 500, 18, 90 }, { 250, 18, 18 },
        { 200, 13, 10 }, { 100, 13, 7 } };
    for (const auto &c : cases)
        EXPECT_EQ(RZTextScaleFactorForSizeCode(c.code, c.base), c.size) << c.code << " " << c.base;
}
