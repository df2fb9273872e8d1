#pragma once

#include <QString>

namespace mivo::filter {

// Takes the verdicts the queue rules kept on the connections tracked so far off them again: the
// labels allowedLabel, refusedLabel and roomLabel, and our bits of the connection mark when they
// hold a verdict (allowMark or dropMark under markMask; other bits and other marks are left
// alone). Labels and marks outlive the rules: without this, a connection decided under one
// configuration (an earlier session's) would keep that verdict under the next, never decided
// again. Through the kernel's connection-tracking netlink interface, in the calling thread's
// network namespace; needs the network administration capability. How many connections were
// changed, or -1 with the reason in error when the table could not be read.
int forgetConnectionVerdicts(QString* error = nullptr);

} // namespace mivo::filter
