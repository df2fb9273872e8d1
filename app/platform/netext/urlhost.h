#pragma once

#include <QString>
#include <QStringView>

namespace mivo {

// The host of an absolute URL exactly as the URL writes it: the text between "//" and the first
// "/", "?" or "#", without a user part ("user:password@") or a port, and without the brackets
// of an IPv6 address. Nothing is converted: a name in the ASCII form of an international name
// ("xn--...") stays in that form and one in Unicode stays in Unicode, and the case is kept.
// Empty when the text is not an absolute URL with an authority ("scheme://...").
QString urlHost(QStringView url);

} // namespace mivo
