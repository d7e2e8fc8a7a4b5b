// The editor's entry: the framework runs the application object.
#include <signal.h>
#include <unistd.h>

#include <cstdio>

#include "HarmolithApp.h"
#include "document/AudioDoc.h"

CHarmolithApp theApp;

int main(int argc, char** argv)
{
    // A write past a file-size limit fails with its error (the save says why) instead of
    // ending the program with the user's work.
    ::signal(SIGXFSZ, SIG_IGN);
    const int code = AfxWinMain(argc, argv);
    // A task that never returned still runs on its thread inside a plug-in: the process ends
    // here, before the libraries that thread runs in are unloaded under it.
    if (CAudioDoc::HasAbandonedTask()) {
        std::fflush(nullptr);
        ::_exit(code);
    }
    return code;
}
