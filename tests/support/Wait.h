#pragma once

#include <functional>

// Runs the event loop until done() holds or timeoutMs pass; returns done(). Unlike QTest::qWait
// and QTRY_*, it does not sleep between rounds of events, so a long exchange with the simulated
// switcher runs at its own pace.
bool waitFor(const std::function<bool()> &done, int timeoutMs = 5000);

// For a check that something does NOT happen: runs the event loop for ms, or until held() fails,
// and returns whether it held throughout. ms is the longest the thing could take to happen under
// the test's own (shortened) timings; nothing else bounds such a check.
bool holdsFor(const std::function<bool()> &held, int ms);
