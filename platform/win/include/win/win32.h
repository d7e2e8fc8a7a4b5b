// Everything of platform/win at once, for code written against the Win32 headers.
#pragma once

#include "win/cstring.h"
#include "win/endian.h"
#include "win/errors.h"
#include "win/filemapping.h"
#include "win/files.h"
#include "win/lasterror.h"
#include "win/module.h"
#include "win/path.h"
#include "win/random.h"
#include "win/resources.h"
#include "win/strings.h"
#include "win/threads.h"
#include "win/types.h"
