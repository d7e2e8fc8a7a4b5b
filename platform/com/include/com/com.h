// Everything of the object model a component normally needs.
#pragma once

#include "com/automation.h"
#include "com/errorinfo.h"
#include "com/persist.h"
#include "com/runtime.h"
#include "com/stream.h"
#include "com/typelib.h"
#include "com/unknown.h"
