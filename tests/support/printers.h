#pragma once

// Lets GoogleTest print Qt values readably in failures ("text" rather than the bytes of the
// object). Every test program has these: they are part of the tests' precompiled header.

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <cstdio>
#include <ostream>
#include <string_view>

namespace mivo::test {

// In double quotes, with quotes, backslashes and control bytes escaped; other bytes (UTF-8) as
// they are.
inline void printQuoted(std::string_view bytes, std::ostream* os)
{
    *os << '"';
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            *os << '\\' << c;
        } else if (c == '\n') {
            *os << "\\n";
        } else if (c == '\r') {
            *os << "\\r";
        } else if (c == '\t') {
            *os << "\\t";
        } else if (byte < 0x20 || byte == 0x7f) {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
            *os << escaped;
        } else {
            *os << c;
        }
    }
    *os << '"';
}

} // namespace mivo::test

inline void PrintTo(const QString& text, std::ostream* os)
{
    if (text.isNull()) {
        *os << "null QString";
        return;
    }
    const QByteArray utf8 = text.toUtf8();
    mivo::test::printQuoted(std::string_view(utf8.constData(), size_t(utf8.size())), os);
}

inline void PrintTo(const QByteArray& bytes, std::ostream* os)
{
    if (bytes.isNull()) {
        *os << "null QByteArray";
        return;
    }
    mivo::test::printQuoted(std::string_view(bytes.constData(), size_t(bytes.size())), os);
}

inline void PrintTo(const QDateTime& date, std::ostream* os)
{
    *os << date.toString(Qt::ISODateWithMs).toStdString();
}
