/*
 * Defines the log category under which the graphics helpers warn.
 */
#include "platform/graphics/GraphicsLogging.h"

Q_LOGGING_CATEGORY(lcGraphics, "tavlora.graphics")
