#pragma once

// Setting the process's local time zone in tests. Header-only.

#include <QByteArray>

#include <ctime>

namespace mivo::test {

// Sets the process's local time zone (TZ) to `zone` for the life of the object, and puts back
// the one before it afterwards.
class LocalZone {
public:
    explicit LocalZone(const char* zone) : old_(qgetenv("TZ"))
    {
        qputenv("TZ", zone);
        tzset();
    }
    ~LocalZone()
    {
        if (old_.isNull())
            qunsetenv("TZ");
        else
            qputenv("TZ", old_);
        tzset();
    }
    LocalZone(const LocalZone&) = delete;
    LocalZone& operator=(const LocalZone&) = delete;

private:
    QByteArray old_;
};

} // namespace mivo::test
