// The editor's entry: the framework runs the application object.
#include <unistd.h>

#include <cstdio>

#include "HarmolithApp.h"
#include "document/AudioDoc.h"

CHarmolithApp theApp;

int main(int argc, char** argv)
{
    const int code = AfxWinMain(argc, argv);
    // A task that never returned still runs on its thread inside a plug-in: the process ends
    // here, before the libraries that thread runs in are unloaded under it.
    if (CAudioDoc::HasAbandonedTask()) {
        std::fflush(nullptr);
        ::_exit(code);
    }
    return code;
}
