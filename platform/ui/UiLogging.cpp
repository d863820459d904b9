/*
 * Defines lcUi, the Qt logging category whose name filter rules match.
 */
#include "platform/ui/UiLogging.h"

Q_LOGGING_CATEGORY(lcUi, "tavlora.ui")
