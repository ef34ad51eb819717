#pragma once

class QWidget;

// For the start-up programs: once the first paint of any window has been delivered, prints
// "painted"; a second later prints "peak <kB>" (the process's peak resident memory) and quits.
void reportStartUp();
