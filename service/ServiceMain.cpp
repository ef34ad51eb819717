#include "service/ServiceMain.h"

#include <QCoreApplication>
#include <cstdio>

int serviceMain(const QStringList &arguments, const char *version)
{
    if (arguments.contains(QStringLiteral("--version"))) {
        std::printf("tavreld %s\n", version);
        return 0;
    }
    return QCoreApplication::exec();
}
