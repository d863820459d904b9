/*
 * Defines the log category that the case settings tables write their warnings to.
 */
#include "browse/screens/BrowseScreensLogging.h"

Q_LOGGING_CATEGORY(lcBrowseScreens, "tavlora.browse.screens")
