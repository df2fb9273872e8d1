#pragma once

#include <QString>

namespace mivo::filter {

// Takes the allowed verdicts the queue rules kept on the connections tracked so far off them
// again: the label allowedLabel, and our bits of the connection mark when they say allowed
// (allowMark under markMask; other bits and other marks are left alone). Labels and marks outlive
// the rules: without this, a connection allowed under one configuration (an earlier session's)
// would stay allowed under the next, never decided again. Refusals stay: a flow refused once is
// never let through undecided (a filter restarted during its session knows no more names than it
// had). Through the kernel's connection-tracking netlink interface, in the calling thread's
// network namespace; needs the network administration capability. How many connections were
// changed, or -1 with the reason in error when the table could not be read.
int forgetConnectionVerdicts(QString* error = nullptr);

} // namespace mivo::filter
