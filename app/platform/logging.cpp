#include "platform/logging.h"

Q_LOGGING_CATEGORY(mivoAppLog, "com.dorvanest.mivo.app", QtInfoMsg)
