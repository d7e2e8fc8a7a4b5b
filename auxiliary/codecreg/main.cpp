// Wendmoor: writes the MP3 codec driver entry of the audio compression manager under
// HKEY_LOCAL_MACHINE. "-mp3reg" writes it (0, or 255 when the key cannot be opened or
// the value not written); any other first argument does nothing (0); none, 255.
#include <signal.h>

#include <cstring>

#include "shared/Registry.h"

namespace {

constexpr int kFailed = 255; // the exit status of -1

int RegisterMp3Codec()
{
    CRegistry key;
    if (key.Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Drivers32", false) !=
        ERROR_SUCCESS)
        return kFailed;
    // The length written counts the terminating zero. A write that fails after the key
    // opened is a failure too (the codec stays unregistered): the value is read back.
    key.WriteString(u"msacm.l3acm", u"l3codecp.acm");
    return key.ReadString(u"msacm.l3acm", u"") == u"l3codecp.acm" ? 0 : kFailed;
}

} // namespace

int main(int argc, char** argv)
{
    // A registry write past a file-size limit fails (status 255) instead of ending the program.
    ::signal(SIGXFSZ, SIG_IGN);
    if (argc < 2)
        return kFailed;
    if (std::strcmp(argv[1], "-mp3reg") == 0)
        return RegisterMp3Codec();
    return 0;
}
