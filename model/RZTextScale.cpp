#include "model/RZTextScale.h"

#include <cmath>

double RZTextScaleFactorForSizeCode(int sizeCode, double baseSize)
{
    double factor = 1;
    switch (sizeCode) {
    case 100:
        factor = 0.5;
        break;
    case 200:
        factor = 0.75;
        break;
    case 400:
        factor = 2;
        break;
    case 500:
        factor = 5;
        break;
    default:
        break;
    }
    // Narrowed to single precision before rounding, as sizes always were.
    return std::round(float(baseSize * factor));
}
