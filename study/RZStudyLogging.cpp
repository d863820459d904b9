/*
 * Defines the study code's logging category, which Qt's filter rules can switch on or off by its
 * name.
 */
#include "study/RZStudyLogging.h"

Q_LOGGING_CATEGORY(lcStudy, "tavlora.study")
