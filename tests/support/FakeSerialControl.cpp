#include "tests/support/FakeSerialControl.h"

#include "moc_FakeSerialControl.cpp"
