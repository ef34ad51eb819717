#pragma once

#include <QDir>
#include <QString>

// The service's token: what every HTTP call carries once the service listens beyond loopback.
// Made at random on the first start, kept in the state directory where only the service's user
// may read it.
namespace Token {

inline constexpr auto fileName = "token";

// The kept token, made first when there is none; empty, with why, when it can be neither read
// nor made.
QString load(const QDir &stateDir, QString *why);

} // namespace Token
