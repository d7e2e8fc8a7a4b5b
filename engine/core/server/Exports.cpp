// The exports of the engine's server library.
#include "QuillonModule.h"

HARMOLITH_COM_SERVER_EXPORTS(engine::CQuillonModule::Instance())
