#pragma once

#include <QStringList>

// tavreld's whole run: reads its options and configuration, runs the switchers they name until
// it is told to stop, and returns the exit status.
int serviceMain(const QStringList &arguments, const char *version);
