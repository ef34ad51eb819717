#pragma once

#include <functional>

// Runs the event loop until done() holds or timeoutMs pass; returns done(). Unlike QTest::qWait
// and QTRY_*, it does not sleep between rounds of events, so a long exchange with the simulated
// switcher runs at its own pace.
bool waitFor(const std::function<bool()> &done, int timeoutMs = 5000);
