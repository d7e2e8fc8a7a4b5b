// A plug-in that hangs in its entry point, after writing the id of the process that loaded
// it to the file HANG_PLUGIN_PID_FILE names: a test then knows the check is under way and
// whom to kill.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

// Inside namespace Vst2, as the host includes it: the entry point then has exactly the type
// the host calls it through (-fsanitize=function compares the types by name).
namespace Vst2 {
#include <pluginterfaces/vst2.x/aeffectx.h>
}

extern "C" __attribute__((visibility("default"))) Vst2::AEffect* VSTPluginMain(Vst2::audioMasterCallback)
{
    if (const char* file = std::getenv("HANG_PLUGIN_PID_FILE")) {
        // Written aside and renamed, so a reader never sees half a number.
        const std::string part = std::string(file) + ".part";
        if (FILE* f = std::fopen(part.c_str(), "w")) {
            std::fprintf(f, "%d\n", static_cast<int>(getpid()));
            std::fclose(f);
            std::rename(part.c_str(), file);
        }
    }
    for (;;)
        pause();
}
