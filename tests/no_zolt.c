/* A shared library that loads but has no ZOLT, for the host's error path. */
void zolt_is_not_here(void) {}
