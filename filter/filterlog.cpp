/*
 * Defines the filter's log category, with debug messages off by default.
 */
#include "filter/filterlog.h"

Q_LOGGING_CATEGORY(filterLog, "com.dorvanest.mivo.filter", QtInfoMsg)
