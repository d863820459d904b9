#pragma once

// The point size of a facet's text-size code (100 "Extra Small", 200 "Small", 300 "Standard",
// 400 "Large", 500 "Extra Large"; any other counts as standard) for a base size, rounded to
// whole points.
double RZTextScaleFactorForSizeCode(int sizeCode, double baseSize);
