/* LADSPA plug-ins of the tests' own. 901: a mono gain whose output comes a fixed 100
 * frames late and that says so through its "latency" output. 902 to 904: plug-ins that
 * must not become filters (one input, two outputs; a port both input and output; bound to
 * real time). 905: a mono gain with a toggled "Invert" control. */
#include <ladspa.h>
#include <stdlib.h>
#include <string.h>

/* Sets both the length of the delay line and the figure reported on the latency port, so the two
   always agree. */
#define LATENCY 100

/* The four pointers lead to the host's memory and are set by Connect. Only line and at are the
   instance's own: a ring of past input and the slot holding the oldest sample, always 0 to 99. */
typedef struct {
    LADSPA_Data* gain;
    LADSPA_Data* latency;
    LADSPA_Data* in;
    LADSPA_Data* out;
    LADSPA_Data line[LATENCY];
    unsigned long at;
} GainLatency;

/* Zeroed memory leaves the ports null until they are connected, which Run checks for gain and
   latency. A failed calloc returns null, which LADSPA defines as a failed instantiation. */
static LADSPA_Handle Instantiate(const LADSPA_Descriptor* d, unsigned long rate)
{
    (void)d;
    (void)rate;
    return calloc(1, sizeof(GainLatency));
}

/* The numbers follow the order of kGainPorts and must change with it. Only the address is kept, so
   the host can change a control's value between runs without connecting again. */
static void Connect(LADSPA_Handle h, unsigned long port, LADSPA_Data* where)
{
    GainLatency* g = (GainLatency*)h;
    switch (port) {
    case 0: g->gain = where; break;
    case 1: g->latency = where; break;
    case 2: g->in = where; break;
    case 3: g->out = where; break;
    default: break;
    }
}

/* Empties the delay line, so a restarted stream does not begin with the last 100 samples of the
   one before. */
static void Activate(LADSPA_Handle h)
{
    GainLatency* g = (GainLatency*)h;
    memset(g->line, 0, sizeof g->line);
    g->at = 0;
}

static void Run(LADSPA_Handle h, unsigned long n)
{
    GainLatency* g = (GainLatency*)h;
    /* Read once per block, so a change to the control takes effect with the next call. An
       unconnected gain counts as 1. */
    const LADSPA_Data gain = g->gain ? *g->gain : 1.0f;
    for (unsigned long i = 0; i < n; ++i) {
        /* Taken before the output is written, because a LADSPA host may pass the same buffer for
           input and output. */
        const LADSPA_Data x = g->in[i];
        /* The slot is read before it is overwritten, so it yields the input of 100 frames earlier.
           A sample that enters slot 0 at frame 0 comes out at frame 100, when at has come round to
           0 again. */
        g->out[i] = g->line[g->at] * gain;
        g->line[g->at] = x;
        g->at = (g->at + 1) % LATENCY;
    }
    if (g->latency)
        *g->latency = LATENCY;
}

static void Cleanup(LADSPA_Handle h) { free(h); }

/* Descriptors, names and hints are parallel tables: entry n of each describes port n. */
static const LADSPA_PortDescriptor kGainPorts[] = {
    LADSPA_PORT_INPUT | LADSPA_PORT_CONTROL, LADSPA_PORT_OUTPUT | LADSPA_PORT_CONTROL,
    LADSPA_PORT_INPUT | LADSPA_PORT_AUDIO, LADSPA_PORT_OUTPUT | LADSPA_PORT_AUDIO};
static const char* const kGainNames[] = {"Gain", "latency", "Input", "Output"};
/* Only the gain has bounds and a default: it starts at 1 and runs from 0 to 4. */
static const LADSPA_PortRangeHint kGainHints[] = {
    {LADSPA_HINT_BOUNDED_BELOW | LADSPA_HINT_BOUNDED_ABOVE | LADSPA_HINT_DEFAULT_1, 0.0f, 4.0f},
    {0, 0.0f, 0.0f},
    {0, 0.0f, 0.0f},
    {0, 0.0f, 0.0f}};

/* One input and two outputs, so it does not fit the pattern of one instance per channel. */
static const LADSPA_PortDescriptor kSplitPorts[] = {LADSPA_PORT_INPUT | LADSPA_PORT_AUDIO,
                                                    LADSPA_PORT_OUTPUT | LADSPA_PORT_AUDIO,
                                                    LADSPA_PORT_OUTPUT | LADSPA_PORT_AUDIO};
static const char* const kSplitNames[] = {"Input", "Left", "Right"};
static const LADSPA_PortRangeHint kSplitHints[] = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}};

/* The first port claims both directions at once, which LADSPA does not allow; the last one has no
   flags at all. */
static const LADSPA_PortDescriptor kOddPorts[] = {LADSPA_PORT_INPUT | LADSPA_PORT_OUTPUT | LADSPA_PORT_CONTROL,
                                                  LADSPA_PORT_INPUT | LADSPA_PORT_AUDIO,
                                                  LADSPA_PORT_OUTPUT | LADSPA_PORT_AUDIO, 0};
static const char* const kOddNames[] = {"Both", "Input", "Output", "Output"};
static const LADSPA_PortRangeHint kOddHints[] = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}};

/* Holds the host's port addresses and no audio, so there is nothing to reset between streams. */
typedef struct {
    LADSPA_Data* invert;
    LADSPA_Data* gain;
    LADSPA_Data* in;
    LADSPA_Data* out;
} Invert;

static LADSPA_Handle InstantiateInvert(const LADSPA_Descriptor* d, unsigned long rate)
{
    (void)d;
    (void)rate;
    return calloc(1, sizeof(Invert));
}

/* Here port 1 is the gain, where Connect has the latency output, so the two functions cannot stand
   in for each other. */
static void ConnectInvert(LADSPA_Handle h, unsigned long port, LADSPA_Data* where)
{
    Invert* v = (Invert*)h;
    switch (port) {
    case 0: v->invert = where; break;
    case 1: v->gain = where; break;
    case 2: v->in = where; break;
    case 3: v->out = where; break;
    default: break;
    }
}

static void RunInvert(LADSPA_Handle h, unsigned long n)
{
    Invert* v = (Invert*)h;
    /* A toggled LADSPA control is on when above zero. Both controls are read directly, so they
       must be connected before the first run. */
    const LADSPA_Data gain = (*v->invert > 0.0f ? -1.0f : 1.0f) * *v->gain;
    for (unsigned long i = 0; i < n; ++i)
        v->out[i] = v->in[i] * gain;
}

static const LADSPA_PortDescriptor kInvertPorts[] = {
    LADSPA_PORT_INPUT | LADSPA_PORT_CONTROL, LADSPA_PORT_INPUT | LADSPA_PORT_CONTROL,
    LADSPA_PORT_INPUT | LADSPA_PORT_AUDIO, LADSPA_PORT_OUTPUT | LADSPA_PORT_AUDIO};
static const char* const kInvertNames[] = {"Invert", "Gain", "Input", "Output"};
static const LADSPA_PortRangeHint kInvertHints[] = {
    {LADSPA_HINT_TOGGLED | LADSPA_HINT_DEFAULT_0, 0.0f, 0.0f},
    {LADSPA_HINT_BOUNDED_BELOW | LADSPA_HINT_BOUNDED_ABOVE | LADSPA_HINT_DEFAULT_1, 0.0f, 4.0f},
    {0, 0.0f, 0.0f},
    {0, 0.0f, 0.0f}};

/* Static, because LADSPA descriptors must stay valid while the library is loaded. */
static LADSPA_Descriptor kDescriptors[5];

/* Gives every descriptor the functions that work on GainLatency. A plug-in with a different struct
   must replace all of those that touch it before the descriptor is handed out; Cleanup fits any
   struct made by a single calloc. */
static void Fill(LADSPA_Descriptor* d, unsigned long id, const char* label, const char* name,
                 LADSPA_Properties properties, unsigned long ports, const LADSPA_PortDescriptor* pd,
                 const char* const* names, const LADSPA_PortRangeHint* hints)
{
    d->UniqueID = id;
    d->Label = label;
    d->Properties = properties;
    d->Name = name;
    d->Maker = "Harmolith tests";
    d->Copyright = "None";
    d->PortCount = ports;
    d->PortDescriptors = pd;
    d->PortNames = names;
    d->PortRangeHints = hints;
    d->instantiate = Instantiate;
    d->connect_port = Connect;
    d->activate = Activate;
    d->run = Run;
    d->cleanup = Cleanup;
}

const LADSPA_Descriptor* ladspa_descriptor(unsigned long index)
{
    static int ready = 0;
    if (!ready) {
        Fill(&kDescriptors[0], 901, "harmolithGainLatency", "Gain with latency", LADSPA_PROPERTY_HARD_RT_CAPABLE, 4,
             kGainPorts, kGainNames, kGainHints);
        Fill(&kDescriptors[1], 902, "harmolithSplit", "Split", 0, 3, kSplitPorts, kSplitNames, kSplitHints);
        Fill(&kDescriptors[2], 903, "harmolithOdd", "Odd ports", 0, 4, kOddPorts, kOddNames, kOddHints);
        /* Has the ports of 901, which is accepted, so the refusal has to come from its properties. */
        Fill(&kDescriptors[3], 904, "harmolithRealtime", "Real time", LADSPA_PROPERTY_REALTIME, 4, kGainPorts,
             kGainNames, kGainHints);
        Fill(&kDescriptors[4], 905, "harmolithInvert", "Invert", 0, 4, kInvertPorts, kInvertNames, kInvertHints);
        kDescriptors[4].instantiate = InstantiateInvert;
        kDescriptors[4].connect_port = ConnectInvert;
        /* Activate would clear a delay line that the smaller Invert struct does not have. LADSPA
           allows NULL here. */
        kDescriptors[4].activate = NULL;
        kDescriptors[4].run = RunInvert;
        ready = 1;
    }
    /* NULL past the last index is what ends the host's count upwards from 0. */
    return index < 5 ? &kDescriptors[index] : NULL;
}
