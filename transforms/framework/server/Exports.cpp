// The library's exports, as the object model's server loader looks them up.
#include "ServerModule.h"

HARMOLITH_COM_SERVER_EXPORTS(CZezevezovi5Module::Instance())
