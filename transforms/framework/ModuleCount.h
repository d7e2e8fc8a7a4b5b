// The library's count of live objects and server locks (DllCanUnloadNow reads it).
#pragma once

void ModuleLock();
void ModuleUnlock();
long ModuleLockCount();
