// Our VST 2.4 header against Debian's fst headers, an independent reading of the ABI.
// fst is incomplete by its own account: names it marks unknown carry values from 100000 up
// and are skipped; where its layout differs from the published one, the published one
// decides and the assertion below says which.
#include <gtest/gtest.h>

#include <cstddef>

namespace ours {
#include <pluginterfaces/vst2.x/aeffectx.h>
}
// Our magic numbers are macros, as published; fst spells some as enumerators of the same
// names, so keep ours as constants and take the macros away before including fst.
constexpr int ourEffectMagic = kEffectMagic;
// Filled while the macros still exist; after the #undef lines below, the names can no longer be
// used for our values. The order matters, because the assertions near the end go by index:
// program, parameter list, bank, then the two chunk forms.
constexpr int ourProgramMagics[] = {cMagic, fMagic, bankMagic, chunkPresetMagic, chunkBankMagic};
#undef kEffectMagic
#undef cMagic
#undef fMagic
#undef bankMagic
#undef chunkPresetMagic
#undef chunkBankMagic
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
namespace fst {
#include <pluginterfaces/fst/fst.h>
}

// Another aeffectx.h found first would not define this macro, and compilation would stop here
// instead of comparing the wrong header with fst.
static_assert(HARMOLITH_VST2_ABI == 1, "our VST 2.4 header must come first on the include path");

// Compares one constant by name. A value of 100000 or more on fst's side passes without a
// comparison, but the name still has to exist in both headers. The casts let constants of
// different enumeration types be compared. The semicolon is part of the macro, so its uses have
// none.
#define SAME_VALUE(name)                                                                                               \
    static_assert(static_cast<long long>(fst::name) >= 100000 ||                                                       \
                      static_cast<long long>(fst::name) == static_cast<long long>(ours::name),                         \
                  #name);
// The order of this list has no effect; each line stands alone, and a failure names the constant.
// Names whose published value differs from fst's stay out of it and are asserted with literal
// numbers below.
SAME_VALUE(audioMasterAutomate)
SAME_VALUE(audioMasterBeginEdit)
SAME_VALUE(audioMasterCanDo)
SAME_VALUE(audioMasterCloseFileSelector)
SAME_VALUE(audioMasterCloseWindow)
SAME_VALUE(audioMasterCurrentId)
SAME_VALUE(audioMasterEditFile)
SAME_VALUE(audioMasterEndEdit)
SAME_VALUE(audioMasterGetAutomationState)
SAME_VALUE(audioMasterGetBlockSize)
SAME_VALUE(audioMasterGetChunkFile)
SAME_VALUE(audioMasterGetCurrentProcessLevel)
SAME_VALUE(audioMasterGetDirectory)
SAME_VALUE(audioMasterGetInputLatency)
SAME_VALUE(audioMasterGetInputSpeakerArrangement)
SAME_VALUE(audioMasterGetLanguage)
SAME_VALUE(audioMasterGetNextPlug)
SAME_VALUE(audioMasterGetNumAutomatableParameters)
SAME_VALUE(audioMasterGetOutputLatency)
SAME_VALUE(audioMasterGetOutputSpeakerArrangement)
SAME_VALUE(audioMasterGetParameterQuantization)
SAME_VALUE(audioMasterGetPreviousPlug)
SAME_VALUE(audioMasterGetProductString)
SAME_VALUE(audioMasterGetSampleRate)
SAME_VALUE(audioMasterGetTime)
SAME_VALUE(audioMasterGetVendorString)
SAME_VALUE(audioMasterGetVendorVersion)
SAME_VALUE(audioMasterIOChanged)
SAME_VALUE(audioMasterIdle)
SAME_VALUE(audioMasterNeedIdle)
SAME_VALUE(audioMasterOfflineGetCurrentMetaPass)
SAME_VALUE(audioMasterOfflineGetCurrentPass)
SAME_VALUE(audioMasterOfflineRead)
SAME_VALUE(audioMasterOfflineStart)
SAME_VALUE(audioMasterOfflineWrite)
SAME_VALUE(audioMasterOpenFileSelector)
SAME_VALUE(audioMasterOpenWindow)
SAME_VALUE(audioMasterPinConnected)
SAME_VALUE(audioMasterProcessEvents)
SAME_VALUE(audioMasterSetIcon)
SAME_VALUE(audioMasterSetOutputSampleRate)
SAME_VALUE(audioMasterSetTime)
SAME_VALUE(audioMasterSizeWindow)
SAME_VALUE(audioMasterTempoAt)
SAME_VALUE(audioMasterUpdateDisplay)
SAME_VALUE(audioMasterVendorSpecific)
SAME_VALUE(audioMasterVersion)
SAME_VALUE(audioMasterWantMidi)
SAME_VALUE(audioMasterWillReplaceOrAccumulate)
SAME_VALUE(effBeginSetProgram)
SAME_VALUE(effCanBeAutomated)
SAME_VALUE(effCanDo)
SAME_VALUE(effClose)
SAME_VALUE(effConnectInput)
SAME_VALUE(effConnectOutput)
SAME_VALUE(effEditClose)
SAME_VALUE(effEditDraw)
SAME_VALUE(effEditGetRect)
SAME_VALUE(effEditIdle)
SAME_VALUE(effEditMouse)
SAME_VALUE(effEditOpen)
SAME_VALUE(effEditSleep)
SAME_VALUE(effEditTop)
SAME_VALUE(effEndSetProgram)
SAME_VALUE(effFlagsCanDoubleReplacing)
SAME_VALUE(effFlagsCanReplacing)
SAME_VALUE(effFlagsHasEditor)
SAME_VALUE(effFlagsIsSynth)
SAME_VALUE(effFlagsNoSoundInStop)
SAME_VALUE(effFlagsProgramChunks)
SAME_VALUE(effGetChunk)
SAME_VALUE(effGetCurrentMidiProgram)
SAME_VALUE(effGetEffectName)
SAME_VALUE(effGetInputProperties)
SAME_VALUE(effGetNumMidiInputChannels)
SAME_VALUE(effGetNumMidiOutputChannels)
SAME_VALUE(effGetOutputProperties)
SAME_VALUE(effGetParamDisplay)
SAME_VALUE(effGetParamLabel)
SAME_VALUE(effGetParamName)
SAME_VALUE(effGetPlugCategory)
SAME_VALUE(effGetProductString)
SAME_VALUE(effGetProgram)
SAME_VALUE(effGetProgramName)
SAME_VALUE(effGetProgramNameIndexed)
SAME_VALUE(effGetSpeakerArrangement)
SAME_VALUE(effGetTailSize)
SAME_VALUE(effGetVendorString)
SAME_VALUE(effGetVendorVersion)
SAME_VALUE(effGetVstVersion)
SAME_VALUE(effIdentify)
SAME_VALUE(effIdle)
SAME_VALUE(effKeysRequired)
SAME_VALUE(effMainsChanged)
SAME_VALUE(effOpen)
SAME_VALUE(effProcessEvents)
SAME_VALUE(effSetBlockSize)
SAME_VALUE(effSetBypass)
SAME_VALUE(effSetChunk)
SAME_VALUE(effSetProcessPrecision)
SAME_VALUE(effSetProgram)
SAME_VALUE(effSetProgramName)
SAME_VALUE(effSetSampleRate)
SAME_VALUE(effSetSpeakerArrangement)
SAME_VALUE(effSetTotalSampleToProcess)
SAME_VALUE(effShellGetNextPlugin)
SAME_VALUE(effStartProcess)
SAME_VALUE(effStopProcess)
SAME_VALUE(effString2Parameter)
SAME_VALUE(effVendorSpecific)
SAME_VALUE(kPlugCategAnalysis)
SAME_VALUE(kPlugCategEffect)
SAME_VALUE(kPlugCategGenerator)
SAME_VALUE(kPlugCategMastering)
SAME_VALUE(kPlugCategMaxCount)
SAME_VALUE(kPlugCategOfflineProcess)
SAME_VALUE(kPlugCategRestoration)
SAME_VALUE(kPlugCategRoomFx)
SAME_VALUE(kPlugCategShell)
SAME_VALUE(kPlugCategSpacializer)
SAME_VALUE(kPlugCategSynth)
SAME_VALUE(kPlugCategUnknown)
SAME_VALUE(kPlugSurroundFx)
SAME_VALUE(kSpeakerArr102)
SAME_VALUE(kSpeakerArr30Cine)
SAME_VALUE(kSpeakerArr30Music)
SAME_VALUE(kSpeakerArr31Cine)
SAME_VALUE(kSpeakerArr31Music)
SAME_VALUE(kSpeakerArr40Cine)
SAME_VALUE(kSpeakerArr40Music)
SAME_VALUE(kSpeakerArr41Cine)
SAME_VALUE(kSpeakerArr41Music)
SAME_VALUE(kSpeakerArr50)
SAME_VALUE(kSpeakerArr51)
SAME_VALUE(kSpeakerArr60Cine)
SAME_VALUE(kSpeakerArr60Music)
SAME_VALUE(kSpeakerArr61Cine)
SAME_VALUE(kSpeakerArr61Music)
SAME_VALUE(kSpeakerArr70Cine)
SAME_VALUE(kSpeakerArr70Music)
SAME_VALUE(kSpeakerArr71Cine)
SAME_VALUE(kSpeakerArr71Music)
SAME_VALUE(kSpeakerArr80Cine)
SAME_VALUE(kSpeakerArr80Music)
SAME_VALUE(kSpeakerArr81Cine)
SAME_VALUE(kSpeakerArr81Music)
SAME_VALUE(kSpeakerArrEmpty)
SAME_VALUE(kSpeakerArrMono)
SAME_VALUE(kSpeakerArrStereo)
SAME_VALUE(kSpeakerArrStereoCLfe)
SAME_VALUE(kSpeakerArrStereoCenter)
SAME_VALUE(kSpeakerArrStereoSide)
SAME_VALUE(kSpeakerArrStereoSurround)
SAME_VALUE(kSpeakerArrUserDefined)
SAME_VALUE(kSpeakerC)
SAME_VALUE(kSpeakerL)
SAME_VALUE(kSpeakerLc)
SAME_VALUE(kSpeakerLfe)
SAME_VALUE(kSpeakerLfe2)
SAME_VALUE(kSpeakerLs)
SAME_VALUE(kSpeakerM)
SAME_VALUE(kSpeakerR)
SAME_VALUE(kSpeakerRc)
SAME_VALUE(kSpeakerRs)
SAME_VALUE(kSpeakerS)
SAME_VALUE(kSpeakerSl)
SAME_VALUE(kSpeakerSr)
SAME_VALUE(kSpeakerTfc)
SAME_VALUE(kSpeakerTfl)
SAME_VALUE(kSpeakerTfr)
SAME_VALUE(kSpeakerTm)
SAME_VALUE(kSpeakerTrc)
SAME_VALUE(kSpeakerTrl)
SAME_VALUE(kSpeakerTrr)
SAME_VALUE(kSpeakerUndefined)
SAME_VALUE(kVstAutomationUnsupported)
SAME_VALUE(kVstBarsValid)
SAME_VALUE(kVstClockValid)
SAME_VALUE(kVstCyclePosValid)
SAME_VALUE(kVstMaxLabelLen)
SAME_VALUE(kVstMaxParamStrLen)
SAME_VALUE(kVstMaxShortLabelLen)
SAME_VALUE(kVstMidiType)
SAME_VALUE(kVstNanosValid)
SAME_VALUE(kVstPpqPosValid)
SAME_VALUE(kVstProcessLevelOffline)
SAME_VALUE(kVstProcessLevelRealtime)
SAME_VALUE(kVstProcessLevelUnknown)
SAME_VALUE(kVstProcessLevelUser)
SAME_VALUE(kVstSmpte239fps)
SAME_VALUE(kVstSmpte249fps)
SAME_VALUE(kVstSmpte24fps)
SAME_VALUE(kVstSmpte25fps)
SAME_VALUE(kVstSmpte2997dfps)
SAME_VALUE(kVstSmpte2997fps)
SAME_VALUE(kVstSmpte30dfps)
SAME_VALUE(kVstSmpte30fps)
SAME_VALUE(kVstSmpte599fps)
SAME_VALUE(kVstSmpte60fps)
SAME_VALUE(kVstSmpteFilm16mm)
SAME_VALUE(kVstSmpteFilm35mm)
SAME_VALUE(kVstSmpteValid)
SAME_VALUE(kVstSysExType)
SAME_VALUE(kVstTempoValid)
SAME_VALUE(kVstTimeSigValid)
SAME_VALUE(kVstTransportChanged)
SAME_VALUE(kVstTransportCycleActive)
SAME_VALUE(kVstTransportPlaying)
SAME_VALUE(kVstTransportRecording)
// fst writes 0 for flags it has not identified (the automation flags of the time record)
// and guesses larger string buffers (vendor and product 128, program name 25); the
// published values are these.
static_assert(ours::kVstAutomationWriting == 64 && ours::kVstAutomationReading == 128);
// The test plug-ins keep program names in a field of this length plus one, 25 bytes, so another
// value would also change the layout of their chunks.
static_assert(ours::kVstMaxVendorStrLen == 64 && ours::kVstMaxProductStrLen == 64 && ours::kVstMaxProgNameLen == 24);
#pragma GCC diagnostic pop

// Compares where a field starts, not its type or width. A field of the wrong width shows when the
// next one moves, and the last one needs the sizeof assertions. The two field names are separate
// because the headers do not always agree on them. Unlike SAME_VALUE, this macro leaves the
// semicolon to its user.
#define SAME_OFFSET(ourType, fstType, ourField, fstField)                                                              \
    static_assert(offsetof(ours::ourType, ourField) == offsetof(fst::fstType, fstField), #ourType "::" #ourField)

// The effect record: fst agrees on every field it names.
SAME_OFFSET(AEffect, t_fstEffect, magic, magic);
// The offsets rest on 8-byte pointers: the 4-byte magic is followed by 4 bytes of padding, so
// dispatcher is at 8 and the next procedures at 16, 24 and 32. The sizes asserted below hold for
// 64-bit builds only.
SAME_OFFSET(AEffect, t_fstEffect, dispatcher, dispatcher);
SAME_OFFSET(AEffect, t_fstEffect, process, process);
SAME_OFFSET(AEffect, t_fstEffect, setParameter, setParameter);
SAME_OFFSET(AEffect, t_fstEffect, getParameter, getParameter);
// The counts share one type, so the compiler would not notice two of them swapped; their offsets
// do. They run from 40 in steps of 4.
SAME_OFFSET(AEffect, t_fstEffect, numPrograms, numPrograms);
SAME_OFFSET(AEffect, t_fstEffect, numParams, numParams);
SAME_OFFSET(AEffect, t_fstEffect, numInputs, numInputs);
SAME_OFFSET(AEffect, t_fstEffect, numOutputs, numOutputs);
SAME_OFFSET(AEffect, t_fstEffect, flags, flags);
// The flags end at 60, and the pointer-sized reserved fields are aligned to 64 and 72.
SAME_OFFSET(AEffect, t_fstEffect, resvd1, resvd1);
SAME_OFFSET(AEffect, t_fstEffect, resvd2, resvd2);
SAME_OFFSET(AEffect, t_fstEffect, initialDelay, initialDelay);
// Two 32-bit fields without an assertion of their own lie between initialDelay at 80 and this one
// at 92. If either had the wrong size, this line would fail.
SAME_OFFSET(AEffect, t_fstEffect, ioRatio, float1);
// The plug-in's own pointer, through which the test plug-ins find their instance again in each
// procedure.
SAME_OFFSET(AEffect, t_fstEffect, object, object);
SAME_OFFSET(AEffect, t_fstEffect, user, user);
// Offset 112, after the two pointers at 96 and 104; the test at the end checks the same number.
SAME_OFFSET(AEffect, t_fstEffect, uniqueID, uniqueID);
SAME_OFFSET(AEffect, t_fstEffect, version, version);
// The procedures at 120 and 128 end the part both headers describe, at 136; with the 56 reserved
// bytes that makes 192.
SAME_OFFSET(AEffect, t_fstEffect, processReplacing, processReplacing);
SAME_OFFSET(AEffect, t_fstEffect, processDoubleReplacing, processDoubleReplacing);
// fst stops after processDoubleReplacing; the published record reserves 56 more bytes.
static_assert(sizeof(fst::t_fstEffect) == 136 && sizeof(ours::AEffect) == 192);

// Four 16-bit fields in the order top, left, bottom, right, not the more common left first. The
// test plug-in's rectangle is initialised by position and depends on it.
SAME_OFFSET(ERect, t_fstRectangle, top, top);
SAME_OFFSET(ERect, t_fstRectangle, left, left);
SAME_OFFSET(ERect, t_fstRectangle, bottom, bottom);
SAME_OFFSET(ERect, t_fstRectangle, right, right);
// Equal offsets would not show a wider last field; equal sizes do.
static_assert(sizeof(ours::ERect) == sizeof(fst::t_fstRectangle));

// These four 32-bit fields open every kind of event. A receiver reads type through this record
// before it knows which one it has, so they must lie at 0, 4, 8 and 12.
SAME_OFFSET(VstEvent, t_fstEvent, type, type);
SAME_OFFSET(VstEvent, t_fstEvent, byteSize, byteSize);
SAME_OFFSET(VstEvent, t_fstEvent, deltaFrames, deltaFrames);
SAME_OFFSET(VstEvent, t_fstEvent, flags, flags);
// The event pointers follow a pointer-sized reserved field and start at 16. The published array
// has two entries, hence the 32 bytes asserted further down.
SAME_OFFSET(VstEvents, t_fstEvents, numEvents, numEvents);
SAME_OFFSET(VstEvents, t_fstEvents, events, events);
// The data starts at 24 in both headers: 16 bytes of common fields and 8 that they divide
// differently. With 4 data bytes and the 4 chars after them the event has 32.
SAME_OFFSET(VstMidiEvent, t_fstMidiEvent, midiData, midiData);
// fst guesses 16-bit fields between the header and midiData; the published event has
// two 32-bit fields there (noteLength, noteOffset) and four chars after midiData.
static_assert(sizeof(ours::VstMidiEvent) == 32);
// A 32-bit dump length follows the common fields at 16; with its padding, this pointer-sized field
// starts at 24, the dump pointer at 32 and the last field at 40.
SAME_OFFSET(VstMidiSysexEvent, t_fstSysexEvent, resvd1, resvd1);
SAME_OFFSET(VstMidiSysexEvent, t_fstSysexEvent, sysexDump, sysexDump);
SAME_OFFSET(VstMidiSysexEvent, t_fstSysexEvent, resvd2, resvd2);
static_assert(sizeof(ours::VstMidiSysexEvent) == sizeof(fst::t_fstSysexEvent));

// Eight doubles in a row, from 0 to 56. As they have one type, an exchange such as tempo for
// ppqPos would compile unnoticed elsewhere.
SAME_OFFSET(VstTimeInfo, t_fstTimeInfo, samplePos, samplePos);
SAME_OFFSET(VstTimeInfo, t_fstTimeInfo, sampleRate, sampleRate);
SAME_OFFSET(VstTimeInfo, t_fstTimeInfo, nanoSeconds, nanoSeconds);
SAME_OFFSET(VstTimeInfo, t_fstTimeInfo, ppqPos, ppqPos);
SAME_OFFSET(VstTimeInfo, t_fstTimeInfo, tempo, tempo);
SAME_OFFSET(VstTimeInfo, t_fstTimeInfo, barStartPos, barStartPos);
SAME_OFFSET(VstTimeInfo, t_fstTimeInfo, cycleStartPos, cycleStartPos);
SAME_OFFSET(VstTimeInfo, t_fstTimeInfo, cycleEndPos, cycleEndPos);
// The first 32-bit field after the doubles, at 64, with the denominator at 68.
SAME_OFFSET(VstTimeInfo, t_fstTimeInfo, timeSigNumerator, timeSigNumerator);
SAME_OFFSET(VstTimeInfo, t_fstTimeInfo, timeSigDenominator, timeSigDenominator);
// At 80 in both headers, so the two fields before it, which differ in meaning, still take the same
// 8 bytes.
SAME_OFFSET(VstTimeInfo, t_fstTimeInfo, samplesToNextClock, samplesToNextClock);
SAME_OFFSET(VstTimeInfo, t_fstTimeInfo, flags, flags);
// fst puts two made-up fields at 72 and the SMPTE fields after flags; the published
// record has smpteOffset at 72 and smpteFrameRate at 76 and ends at 88.
static_assert(offsetof(ours::VstTimeInfo, smpteOffset) == 72 && offsetof(ours::VstTimeInfo, smpteFrameRate) == 76);
// The sizes differ, so each is compared with its own number. Pinning fst's as well makes a changed
// fst header show up here.
static_assert(sizeof(ours::VstTimeInfo) == 88 && sizeof(fst::t_fstTimeInfo) == 96);

// A 64-byte label puts flags at 64, arrangementType at 68 and the 8-byte shortLabel at 72, which
// ends at 80.
SAME_OFFSET(VstPinProperties, t_fstPinProperties, label, label);
SAME_OFFSET(VstPinProperties, t_fstPinProperties, flags, flags);
SAME_OFFSET(VstPinProperties, t_fstPinProperties, arrangementType, arrangementType);
SAME_OFFSET(VstPinProperties, t_fstPinProperties, shortLabel, shortLabel);
// The published record reserves 48 bytes after shortLabel; fst ends there.
static_assert(sizeof(ours::VstPinProperties) == 128 && sizeof(fst::t_fstPinProperties) == 80);

// Three floats and a reserved 32-bit field come before the name at 16; its 64 bytes put type at
// 80.
SAME_OFFSET(VstSpeakerProperties, t_fstSpeakerProperties, azimuth, azimuth);
SAME_OFFSET(VstSpeakerProperties, t_fstSpeakerProperties, elevation, elevation);
SAME_OFFSET(VstSpeakerProperties, t_fstSpeakerProperties, radius, radius);
SAME_OFFSET(VstSpeakerProperties, t_fstSpeakerProperties, name, name);
SAME_OFFSET(VstSpeakerProperties, t_fstSpeakerProperties, type, type);
// The 28 reserved bytes after type count too, because the arrangement below holds these records
// back to back.
static_assert(sizeof(ours::VstSpeakerProperties) == 112 && sizeof(fst::t_fstSpeakerProperties) == 112);
// Two 32-bit fields, then the speakers from offset 8.
SAME_OFFSET(VstSpeakerArrangement, t_fstSpeakerArrangement, type, type);
SAME_OFFSET(VstSpeakerArrangement, t_fstSpeakerArrangement, numChannels, numChannels);
SAME_OFFSET(VstSpeakerArrangement, t_fstSpeakerArrangement, speakers, speakers);
// fst declares the speakers as a flexible array (8 bytes in all); the published
// arrangement holds 8 entries, and JUCE allocates and copies it at that size, so a
// flexible array there corrupts the heap.
static_assert(sizeof(fst::t_fstSpeakerArrangement) == 8);
// 904 bytes in all: code that allocates an arrangement by sizeof gets room for eight speakers, and
// more channels need a larger block.
static_assert(sizeof(ours::VstSpeakerArrangement) == 8 + 8 * 112);

// Published sizes fst does not describe.
static_assert(sizeof(ours::VstEvent) == 32 && sizeof(ours::VstEvents) == 32);
// A key code is a 32-bit character and two single bytes, 6 bytes padded to 8.
static_assert(sizeof(ours::VstParameterProperties) == 152 && sizeof(ours::VstKeyCode) == 8);
// The bytes of the magic spell 'VstP'. The version is also what a test plug-in answers to
// effGetVstVersion, and the least it accepts from a host.
static_assert(ourEffectMagic == 0x56737450 && kVstVersion == 2400);
// In the order of the array these spell 'CcnK', 'FxCk', 'FxBk', 'FPCh' and 'FBCh', the marks of
// program and bank files.
static_assert(ourProgramMagics[0] == 0x43636E4B && ourProgramMagics[1] == 0x4678436B &&
              ourProgramMagics[2] == 0x4678426B && ourProgramMagics[3] == 0x46504368 &&
              ourProgramMagics[4] == 0x46424368);
// Literal numbers hold even where fst marks a name unknown and SAME_VALUE would skip it.
static_assert(ours::effGetNumMidiOutputChannels == 79 && ours::audioMasterGetInputSpeakerArrangement == 49);

TEST(Vst2Abi, HeaderIsOursAndMatchesThePublishedLayout)
{
    // Everything above is checked at compile time; this records that it was compiled.
    EXPECT_EQ(HARMOLITH_VST2_ABI, 1);
    // The one layout check that also runs. The literal is unsigned like the result of offsetof,
    // which avoids a comparison of mixed signs.
    EXPECT_EQ(offsetof(ours::AEffect, uniqueID), 112u);
}
