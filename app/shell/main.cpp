#include <QCoreApplication>
#include <QTextStream>

#include "core/applog.h"

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("dorvanest"));
    QCoreApplication::setApplicationName(QStringLiteral("Mivo"));
    QTextStream(stdout) << "Mivo: the focus core, the filter program and the look are built; "
                           "the menu-bar application itself is not written yet.\n";
    return 0;
}
