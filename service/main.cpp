/*
 * Sets up the Qt core application, names it and its version, then returns serviceMain's result.
 */
#include "service/ServiceMain.h"

#include <QCoreApplication>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tavreld"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TAVREL_VERSION));
    return serviceMain(QCoreApplication::arguments(), TAVREL_VERSION);
}
