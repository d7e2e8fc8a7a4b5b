/* A LADSPA library that describes no plug-in. */
#include <ladspa.h>
#include <stddef.h>

const LADSPA_Descriptor* ladspa_descriptor(unsigned long index)
{
    (void)index;
    return NULL;
}
