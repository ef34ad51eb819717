#include "core/link/SerialControl.h"

// The signals of the interface; every backend shares them.
#include "moc_SerialControl.cpp"
