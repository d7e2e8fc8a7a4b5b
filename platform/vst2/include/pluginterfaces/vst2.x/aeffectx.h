// The VST 2.x extensions of the plug-in ABI: further opcodes, events, time information,
// pin, parameter and speaker descriptions. Written for this suite from the published
// interface description; see aeffect.h for the conventions.
#ifndef HARMOLITH_VST2_AEFFECTX_H
#define HARMOLITH_VST2_AEFFECTX_H

#include "aeffect.h"

// Extends the base ABI with the numbers and records that host and plug-in exchange through the
// dispatcher and the audioMaster callback. The opcode enums count on from those in aeffect.h, and
// most records travel as plain memory behind the ptr argument. Both sides are built separately, so
// enumerator order, field order, array lengths and natural alignment are the contract: inserting
// or reordering an entry shifts what follows it. Flag fields in several records tell the reader
// which other fields hold values.
#define kVstVersion 2400

// Plug-in to host, continued after AudioMasterOpcodes.
enum AudioMasterOpcodesX {
    // The + 2 leaves number 5 unused: audioMasterPinConnected is 4, so this is 6. The rest count
    // up from here, which makes audioMasterSizeWindow 15 and audioMasterUpdateDisplay 42.
    audioMasterWantMidi = audioMasterPinConnected + 2,
    audioMasterGetTime,
    audioMasterProcessEvents,
    audioMasterSetTime,
    audioMasterTempoAt,
    audioMasterGetNumAutomatableParameters,
    audioMasterGetParameterQuantization,
    audioMasterIOChanged,
    audioMasterNeedIdle,
    audioMasterSizeWindow,
    audioMasterGetSampleRate,
    audioMasterGetBlockSize,
    audioMasterGetInputLatency,
    audioMasterGetOutputLatency,
    audioMasterGetPreviousPlug,
    audioMasterGetNextPlug,
    audioMasterWillReplaceOrAccumulate,
    audioMasterGetCurrentProcessLevel,
    audioMasterGetAutomationState,
    audioMasterOfflineStart,
    audioMasterOfflineRead,
    audioMasterOfflineWrite,
    audioMasterOfflineGetCurrentPass,
    audioMasterOfflineGetCurrentMetaPass,
    audioMasterSetOutputSampleRate,
    audioMasterGetOutputSpeakerArrangement,
    audioMasterGetVendorString,
    audioMasterGetProductString,
    audioMasterGetVendorVersion,
    audioMasterVendorSpecific,
    audioMasterSetIcon,
    audioMasterCanDo,
    audioMasterGetLanguage,
    audioMasterOpenWindow,
    audioMasterCloseWindow,
    audioMasterGetDirectory,
    audioMasterUpdateDisplay,
    audioMasterBeginEdit,
    audioMasterEndEdit,
    audioMasterOpenFileSelector,
    audioMasterCloseFileSelector,
    audioMasterEditFile,
    audioMasterGetChunkFile,
    audioMasterGetInputSpeakerArrangement
};

// Host to plug-in, continued after AEffectOpcodes.
enum AEffectXOpcodes {
    // effNumOpcodes is the count of the base opcodes, 25, and so the first free number. Counting
    // on gives effGetEffectName 45 and effShellGetNextPlugin 70.
    effProcessEvents = effNumOpcodes,
    effCanBeAutomated,
    effString2Parameter,
    effGetNumProgramCategories,
    effGetProgramNameIndexed,
    effCopyProgram,
    effConnectInput,
    effConnectOutput,
    effGetInputProperties,
    effGetOutputProperties,
    effGetPlugCategory,
    effGetCurrentPosition,
    effGetDestinationBuffer,
    effOfflineNotify,
    effOfflinePrepare,
    effOfflineRun,
    effProcessVarIo,
    effSetSpeakerArrangement,
    effSetBlockSizeAndSampleRate,
    effSetBypass,
    effGetEffectName,
    effGetErrorText,
    effGetVendorString,
    effGetProductString,
    effGetVendorVersion,
    effVendorSpecific,
    effCanDo,
    effGetTailSize,
    effIdle,
    effGetIcon,
    effSetViewPosition,
    effGetParameterProperties,
    effKeysRequired,
    effGetVstVersion,
    effEditKeyDown,
    effEditKeyUp,
    effSetEditKnobMode,
    effGetMidiProgramName,
    effGetCurrentMidiProgram,
    effGetMidiProgramCategory,
    effHasMidiProgramsChanged,
    effGetMidiKeyName,
    effBeginSetProgram,
    effEndSetProgram,
    effGetSpeakerArrangement,
    effShellGetNextPlugin,
    effStartProcess,
    effStopProcess,
    effSetTotalSampleToProcess,
    effSetPanLaw,
    effBeginLoadBank,
    effBeginLoadProgram,
    effSetProcessPrecision,
    effGetNumMidiInputChannels,
    effGetNumMidiOutputChannels
};

// Some of these lengths size arrays in the records below, such as the labels of pins and
// parameters, so changing one changes the binary layout too.
enum VstStringConstantsX {
    kVstMaxNameLen = 64,
    kVstMaxLabelLen = 64,
    kVstMaxShortLabelLen = 8,
    kVstMaxCategLabelLen = 24,
    kVstMaxFileNameLen = 100
};

// Events (effProcessEvents, audioMasterProcessEvents).
struct VstEvent {
    // Tells which record the pointer really leads to. The event records share these first four
    // fields, so they can be read before the cast.
    VstInt32 type;
    VstInt32 byteSize; // of the event less the first two fields
    VstInt32 deltaFrames;
    VstInt32 flags;
    char data[16];
};

enum VstEventTypes {
    kVstMidiType = 1,
    kVstAudioType,
    kVstVideoType,
    kVstParameterType,
    kVstTriggerType,
    kVstSysExType
};

// A header of variable length: the array is declared with two entries but continues to numEvents.
// The pointers start at byte 16, after padding and reserved, so ten events need 16 + 10 * 8 = 96
// bytes, not sizeof.
struct VstEvents {
    VstInt32 numEvents;
    VstIntPtr reserved;
    struct VstEvent* events[2]; // numEvents entries
};

// Overlays VstEvent exactly: 16 bytes of common fields and 16 of its own, 32 in all. By the rule
// for byteSize that makes 24.
struct VstMidiEvent {
    VstInt32 type;
    VstInt32 byteSize;
    VstInt32 deltaFrames;
    VstInt32 flags;
    VstInt32 noteLength;
    VstInt32 noteOffset;
    char midiData[4];
    char detune;
    char noteOffVelocity;
    char reserved1;
    char reserved2;
};

enum VstMidiEventFlags { kVstMidiEventIsRealtime = 1 << 0 };

// Larger than VstEvent, 48 bytes against 32, since padding follows dumpBytes and two reserved
// fields surround the pointer. Copying it as a VstEvent would cut off sysexDump.
struct VstMidiSysexEvent {
    VstInt32 type;
    VstInt32 byteSize;
    VstInt32 deltaFrames;
    VstInt32 flags;
    VstInt32 dumpBytes;
    VstIntPtr resvd1;
    // Points to dumpBytes bytes outside the record, so a copy of the event still shares the data.
    char* sysexDump;
    VstIntPtr resvd2;
};

// Transport and time (audioMasterGetTime).
struct VstTimeInfo {
    double samplePos;
    double sampleRate;
    double nanoSeconds;
    double ppqPos;
    double tempo;
    double barStartPos;
    double cycleStartPos;
    double cycleEndPos;
    VstInt32 timeSigNumerator;
    VstInt32 timeSigDenominator;
    VstInt32 smpteOffset;
    VstInt32 smpteFrameRate;
    VstInt32 samplesToNextClock;
    // VstTimeInfoFlags: transport state in the low bits, and from kVstNanosValid up, which of the
    // optional fields above are filled in. samplePos and sampleRate have no such bit.
    VstInt32 flags;
};

enum VstTimeInfoFlags {
    kVstTransportChanged = 1,
    kVstTransportPlaying = 1 << 1,
    kVstTransportCycleActive = 1 << 2,
    kVstTransportRecording = 1 << 3,
    // Bits 4 and 5 are skipped, so this is 64, not 16.
    kVstAutomationWriting = 1 << 6,
    kVstAutomationReading = 1 << 7,
    kVstNanosValid = 1 << 8,
    kVstPpqPosValid = 1 << 9,
    kVstTempoValid = 1 << 10,
    kVstBarsValid = 1 << 11,
    kVstCyclePosValid = 1 << 12,
    kVstTimeSigValid = 1 << 13,
    kVstSmpteValid = 1 << 14,
    kVstClockValid = 1 << 15
};

// These are codes, not rates, with a gap: 8 and 9 are unassigned, so the enum can't index a dense
// table.
enum VstSmpteFrameRate {
    kVstSmpte24fps = 0,
    kVstSmpte25fps = 1,
    kVstSmpte2997fps = 2,
    kVstSmpte30fps = 3,
    kVstSmpte2997dfps = 4,
    kVstSmpte30dfps = 5,
    kVstSmpteFilm16mm = 6,
    kVstSmpteFilm35mm = 7,
    kVstSmpte239fps = 10,
    kVstSmpte249fps = 11,
    kVstSmpte599fps = 12,
    kVstSmpte60fps = 13
};

enum VstProcessLevels {
    kVstProcessLevelUnknown = 0,
    kVstProcessLevelUser,
    kVstProcessLevelRealtime,
    kVstProcessLevelPrefetch,
    kVstProcessLevelOffline
};

// Plain values, not bits: read is 2, write is 3 and read-write is 4, so testing with a mask would
// give wrong answers.
enum VstAutomationStates {
    kVstAutomationUnsupported = 0,
    kVstAutomationOff,
    kVstAutomationRead,
    kVstAutomationWrite,
    kVstAutomationReadWrite
};

// Selects between the float and double processing procedures of AEffect; a plug-in announces the
// double one with effFlagsCanDoubleReplacing.
enum VstProcessPrecision { kVstProcessPrecision32 = 0, kVstProcessPrecision64 };

// Pins (effGetInputProperties, effGetOutputProperties).
struct VstPinProperties {
    char label[kVstMaxLabelLen];
    VstInt32 flags;
    VstInt32 arrangementType;
    char shortLabel[kVstMaxShortLabelLen];
    char future[48];
};

enum VstPinPropertiesFlags { kVstPinIsActive = 1 << 0, kVstPinIsStereo = 1 << 1, kVstPinUseSpeaker = 1 << 2 };

enum VstPlugCategory {
    kPlugCategUnknown = 0,
    kPlugCategEffect,
    kPlugCategSynth,
    kPlugCategAnalysis,
    kPlugCategMastering,
    kPlugCategSpacializer,
    kPlugCategRoomFx,
    kPlugSurroundFx,
    kPlugCategRestoration,
    kPlugCategOfflineProcess,
    // Value 10: a file that holds several effects, whose ids the host walks with
    // effShellGetNextPlugin.
    kPlugCategShell,
    kPlugCategGenerator,
    // The number of categories, 12, not a category itself.
    kPlugCategMaxCount
};

// Parameters (effGetParameterProperties).
struct VstParameterProperties {
    float stepFloat;
    float smallStepFloat;
    float largeStepFloat;
    char label[kVstMaxLabelLen];
    // VstParameterFlags: which of the step, range, display index and category fields apply. The
    // others should not be read as values.
    VstInt32 flags;
    VstInt32 minInteger;
    VstInt32 maxInteger;
    VstInt32 stepInteger;
    VstInt32 largeStepInteger;
    char shortLabel[kVstMaxShortLabelLen];
    VstInt16 displayIndex;
    VstInt16 category;
    VstInt16 numParametersInCategory;
    VstInt16 reserved;
    char categoryLabel[kVstMaxCategLabelLen];
    char future[16];
};

enum VstParameterFlags {
    kVstParameterIsSwitch = 1 << 0,
    kVstParameterUsesIntegerMinMax = 1 << 1,
    kVstParameterUsesFloatStep = 1 << 2,
    kVstParameterUsesIntStep = 1 << 3,
    kVstParameterSupportsDisplayIndex = 1 << 4,
    kVstParameterSupportsDisplayCategory = 1 << 5,
    kVstParameterCanRamp = 1 << 6
};

// Speakers (effSetSpeakerArrangement, effGetSpeakerArrangement). The published
// arrangement holds eight speaker entries; hosts allocate it at that size, so it is
// declared at that size here, not as an open-ended array.
struct VstSpeakerProperties {
    float azimuth;
    float elevation;
    float radius;
    float reserved;
    char name[kVstMaxNameLen];
    VstInt32 type;
    char future[28];
};

// Takes 8 + 8 * 112 = 904 bytes. numChannels may be no more than 8 for this declaration; a larger
// layout such as kSpeakerArr102 has more channels than the array has entries.
struct VstSpeakerArrangement {
    VstInt32 type;
    VstInt32 numChannels;
    struct VstSpeakerProperties speakers[8];
};

enum VstSpeakerType {
    kSpeakerUndefined = 0x7fffffff,
    // The explicit 0 restarts the count; without it the enumerator after 0x7fffffff would not fit
    // in an int.
    kSpeakerM = 0,
    kSpeakerL,
    kSpeakerR,
    kSpeakerC,
    kSpeakerLfe,
    kSpeakerLs,
    kSpeakerRs,
    kSpeakerLc,
    kSpeakerRc,
    kSpeakerS,
    // A second name for 9, so the next one, kSpeakerSl, is 10. A switch can't list both names as
    // cases.
    kSpeakerCs = kSpeakerS,
    kSpeakerSl,
    kSpeakerSr,
    kSpeakerTm,
    kSpeakerTfl,
    kSpeakerTfc,
    kSpeakerTfr,
    kSpeakerTrl,
    kSpeakerTrc,
    kSpeakerTrr,
    kSpeakerLfe2
};

enum VstSpeakerArrangementType {
    // The two negative values are special cases, so the type must be range-checked on both sides
    // before it indexes a table.
    kSpeakerArrUserDefined = -2,
    kSpeakerArrEmpty = -1,
    kSpeakerArrMono = 0,
    kSpeakerArrStereo,
    kSpeakerArrStereoSurround,
    kSpeakerArrStereoCenter,
    kSpeakerArrStereoSide,
    kSpeakerArrStereoCLfe,
    kSpeakerArr30Cine,
    kSpeakerArr30Music,
    kSpeakerArr31Cine,
    kSpeakerArr31Music,
    kSpeakerArr40Cine,
    kSpeakerArr40Music,
    kSpeakerArr41Cine,
    kSpeakerArr41Music,
    kSpeakerArr50,
    kSpeakerArr51,
    kSpeakerArr60Cine,
    kSpeakerArr60Music,
    kSpeakerArr61Cine,
    kSpeakerArr61Music,
    kSpeakerArr70Cine,
    kSpeakerArr70Music,
    kSpeakerArr71Cine,
    kSpeakerArr71Music,
    kSpeakerArr80Cine,
    kSpeakerArr80Music,
    kSpeakerArr81Cine,
    kSpeakerArr81Music,
    kSpeakerArr102,
    // Counts the layouts from kSpeakerArrMono on, 29, without the two negative ones.
    kNumSpeakerArr
};

// Keys (effEditKeyDown, effEditKeyUp).
struct VstKeyCode {
    VstInt32 character;
    unsigned char virt;
    unsigned char modifier;
};

// Bits to be combined in VstKeyCode::modifier: shift with control is 1 | 8 = 9.
enum VstModifierKey {
    MODIFIER_SHIFT = 1 << 0,
    MODIFIER_ALTERNATE = 1 << 1,
    MODIFIER_COMMAND = 1 << 2,
    MODIFIER_CONTROL = 1 << 3
};

// Program and bank files (.fxp, .fxb): every field big-endian on disk.
#define cMagic CCONST('C', 'c', 'n', 'K')
// The second tag of the file, after cMagic, tells its kind: this one and bankMagic hold parameter
// values, for a program and a bank. CCONST puts the first letter in the top byte, so a tag read on
// x86-64 must be byte-swapped before it is compared.
#define fMagic CCONST('F', 'x', 'C', 'k')
#define bankMagic CCONST('F', 'x', 'B', 'k')
// This and chunkBankMagic mark the files that hold the plug-in's own opaque chunk instead of
// parameter values.
#define chunkPresetMagic CCONST('F', 'P', 'C', 'h')
#define chunkBankMagic CCONST('F', 'B', 'C', 'h')

#endif
