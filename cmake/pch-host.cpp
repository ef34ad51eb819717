// Compiles nothing of its own: the target around it builds the precompiled header.
