#pragma once

#include "model/RZCase.h"

// A group of cases.
class RZCollectionCase : public RZCase
{
};
