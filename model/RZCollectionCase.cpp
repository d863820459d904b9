#include "model/RZCollectionCase.h"
