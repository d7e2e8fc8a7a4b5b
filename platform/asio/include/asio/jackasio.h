// The JACK driver: its class (also the IID of its IASIO) and what tests and the benchmark ask
// of it beyond the driver interface.
//
// Settings, read whenever the driver opens its JACK client (REG_SZ and REG_DWORD values under
// HKEY_CURRENT_USER "Software\Vornwerk\Common\ASIO\JACK"):
//   "ClientName"  the JACK client name to ask for ("Harmolith"); JACK may give another
//   "Server"      the JACK server name (empty: JACK_DEFAULT_SERVER, else JACK's default)
//   "Inputs"      capture ports, 0 to 256 (2)
//   "Outputs"     playback ports, 0 to 256 (2)
//   "SampleType"  the sample type the channels present, 0 to 27 (19, Float32LSB)
//   "AutoConnect" 1: connect the ports to the physical ports when buffers are created (1)
// A value out of range gives the default.
#pragma once

#include "asio/asio.h"

// {FBC074B4-902F-4A62-BC85-FEFA6D723F74}
inline constexpr CLSID CLSID_JackASIO = {0xFBC074B4, 0x902F, 0x4A62, {0xBC, 0x85, 0xFE, 0xFA, 0x6D, 0x72, 0x3F, 0x74}};

// {42C726F1-E598-456A-BEC4-06C2E99A1E79}
inline constexpr IID IID_IJackASIODiagnostics = {
    0x42C726F1, 0xE598, 0x456A, {0xBE, 0xC4, 0x06, 0xC2, 0xE9, 0x9A, 0x1E, 0x79}};

struct IJackASIODiagnostics : public IUnknown {
    // The system handle the last init was given.
    STDMETHOD(GetSystemHandle)(void** handle) PURE;
    // Server xruns seen since the client was opened.
    STDMETHOD(GetXrunCount)(LONG* count) PURE;
    // The client name JACK gave (empty without a client); size in bytes with the terminator.
    STDMETHOD(GetClientName)(char* name, LONG size) PURE;
    // CPU time of this process's JACK thread spent in the last process callbacks, in
    // nanoseconds, one entry per period, most recent last; at most `capacity` entries.
    STDMETHOD(GetCallbackTimes)(LONGLONG* times, LONG capacity, LONG* count) PURE;
};

HARMOLITH_DECLARE_IID(IJackASIODiagnostics, IID_IJackASIODiagnostics)

// The driver's registration name under HKEY_LOCAL_MACHINE "software\asio".
inline constexpr const char16_t* kJackASIODriverKey = u"software\\asio\\JACK";
inline constexpr const char16_t* kJackASIOSettingsKey = u"Software\\Vornwerk\\Common\\ASIO\\JACK";
