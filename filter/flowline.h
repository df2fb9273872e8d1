#pragma once

#include "filter/filterflow.h"

#include <QByteArray>
#include <QString>

#include <variant>

namespace mivo::filter {

// The line format of the local flow socket.
//
// A client sends one flow per line (UTF-8, ending in "\n"; a "\r" before it is ignored) as six
// fields separated by spaces or tabs, "-" standing for "none":
//
//   <kind> <remote host name> <URL> <endpoint host> <endpoint port> <source>
//
//   kind            "socket" for a socket flow (a program's connection), "other" for any other
//   remote host     the host name the program asked for, or "-"
//   URL             an absolute URL, or "-"
//   endpoint host   the remote address or name; with the port, or both "-" for no endpoint
//   endpoint port   decimal text as the system reports it ("443", "53", ...)
//   source          "pid=<process id>", "token=<64 hex digits>" (a 32-byte audit token), or "-"
//
// and reads back one line per flow line, in order: "allow", "drop", or "error: <reason>" for a
// line that is not a flow (the connection stays usable). Lines longer than maxFlowLineLength
// bytes are answered with an error and skipped.
//
// Example:
//   socket www.example.com https://www.example.com/ 93.184.216.34 443 pid=4242   -> drop
//   socket - - 9.9.9.9 53 -                                                    -> allow
inline constexpr qsizetype maxFlowLineLength = 8192;

// A parsed flow, or the reason the line is not one.
using FlowLineResult = std::variant<FilterFlow, QString>;

FlowLineResult parseFlowLine(const QByteArray& line);

// The answer text of a verdict, without the line feed.
QByteArray verdictText(FilterVerdict verdict);

} // namespace mivo::filter
