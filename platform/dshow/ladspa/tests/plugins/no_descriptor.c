/* A shared library without the LADSPA entry point. */
int harmolith_not_a_plugin(void) { return 0; }
