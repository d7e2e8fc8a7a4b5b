// System types the effect library's interfaces refer to. Streams, CAUUID and the task
// allocator come from the object-model layer; the property pages from its page
// declarations.
#pragma once

#include "com/com.h"

#include "com/ocidl.h"
