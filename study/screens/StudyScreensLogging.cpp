/*
 * Defines the logging category declared for the study screens.
 */
#include "study/screens/StudyScreensLogging.h"

Q_LOGGING_CATEGORY(lcStudyScreens, "tavlora.study.screens")
