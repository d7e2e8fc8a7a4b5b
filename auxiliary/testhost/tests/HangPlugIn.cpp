// A plug-in that hangs in its entry point, after writing the id of the process that loaded
// it to the file HANG_PLUGIN_PID_FILE names: a test then knows the check is under way and
// whom to kill.
#include <pluginterfaces/vst2.x/aeffectx.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" __attribute__((visibility("default"))) AEffect* VSTPluginMain(audioMasterCallback)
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
