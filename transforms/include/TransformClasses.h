// Every class the effect library serves, with the size of its parameter block (the
// bytes GetMaxSettingsLength reports and stored presets and chains hold). Shared by
// the library, the editor and the bridge filters; the CLSIDs come from Zezevezovi5.h.
#pragma once

#include "Zezevezovi5.h"

// Gives code that holds only a CLSID the name, role and parameter block size of the class behind
// it. FindTransformClass walks the constant table kTransformClasses and hands back the matching
// row, so the data lives in one place and its users keep pointers into it. A row's role comes from
// this enum, and only the Transform rows carry a block size. Nothing here is created or changed at
// run time, so no call order or locking is needed. The table must stay in step with the classes
// themselves: adding a class or resizing a block means editing its row too.
enum class TransformClassKind { Module, Wrapper, Transform, Page };

// An aggregate filled by position: the table's rows give the four values in this order, so a field
// moved or inserted here must be moved or inserted in each row as well.
struct TransformClassInfo {
    // The address of the CLSID constant, not a copy of it. FindTransformClass dereferences it
    // without a test, so a row must not hold null here.
    const CLSID* clsid;
    // A UTF-16 literal with static storage, so the pointer needs no freeing. In the table it is
    // the CLSID constant's name without the CLSID_ prefix.
    const char16_t* name;
    // Lets a caller walking the table pick out one sort of class, for example just the Transform
    // rows, without parsing names.
    TransformClassKind kind;
    // Signed so that -1 can stand beside real sizes. Test for it before using the value as a byte
    // count, since -1 converted to an unsigned size becomes a huge number.
    LONG settingsSize; // -1: no parameter block of its own
};

// Three rows for the modules and the wrapper come first, then 29 pairs of a transform followed
// directly by its page, 61 rows in all. Being inline, the table is one object shared by the
// translation units of a program, so row pointers obtained in different source files compare
// equal.
inline constexpr TransformClassInfo kTransformClasses[] = {
    {&CLSID_CApplicationInfoMgr, u"CApplicationInfoMgr", TransformClassKind::Module, -1},
    {&CLSID_CTransformMgr, u"CTransformMgr", TransformClassKind::Module, -1},
    {&CLSID_CDXTransform, u"CDXTransform", TransformClassKind::Wrapper, -1},
    {&CLSID_CChannelMixerTransform, u"CChannelMixerTransform", TransformClassKind::Transform, 256},
    {&CLSID_CChannelMixerPage, u"CChannelMixerPage", TransformClassKind::Page, -1},
    {&CLSID_CChorusTransform, u"CChorusTransform", TransformClassKind::Transform, 20},
    {&CLSID_CChorusPage, u"CChorusPage", TransformClassKind::Page, -1},
    {&CLSID_CDelayTransform, u"CDelayTransform", TransformClassKind::Transform, 16},
    {&CLSID_CDelayPage, u"CDelayPage", TransformClassKind::Page, -1},
    {&CLSID_CDistortionTransform, u"CDistortionTransform", TransformClassKind::Transform, 16},
    {&CLSID_CDistortionPage, u"CDistortionPage", TransformClassKind::Page, -1},
    {&CLSID_CFlangerTransform, u"CFlangerTransform", TransformClassKind::Transform, 24},
    {&CLSID_CFlangerPage, u"CFlangerPage", TransformClassKind::Page, -1},
    {&CLSID_CPhonoTransform, u"CPhonoTransform", TransformClassKind::Transform, 16},
    {&CLSID_CPhonoPage, u"CPhonoPage", TransformClassKind::Page, -1},
    {&CLSID_CSignalGeneratorTransform, u"CSignalGeneratorTransform", TransformClassKind::Transform, 20},
    {&CLSID_CSignalGeneratorPage, u"CSignalGeneratorPage", TransformClassKind::Page, -1},
    {&CLSID_CStereoEnhancementTransform, u"CStereoEnhancementTransform", TransformClassKind::Transform, 4},
    {&CLSID_CStereoEnhancementPage, u"CStereoEnhancementPage", TransformClassKind::Page, -1},
    {&CLSID_CVolumeTransform, u"CVolumeTransform", TransformClassKind::Transform, 4},
    {&CLSID_CVolumePage, u"CVolumePage", TransformClassKind::Page, -1},
    {&CLSID_CVolumeFadeTransform, u"CVolumeFadeTransform", TransformClassKind::Transform, 4},
    {&CLSID_CVolumeFadePage, u"CVolumeFadePage", TransformClassKind::Page, -1},
    {&CLSID_CVolumeCurveTransform, u"CVolumeCurveTransform", TransformClassKind::Transform, 1028},
    {&CLSID_CVolumeCurvePage, u"CVolumeCurvePage", TransformClassKind::Page, -1},
    {&CLSID_CConvolutionTransform, u"CConvolutionTransform", TransformClassKind::Transform, 628},
    {&CLSID_CConvolutionPage, u"CConvolutionPage", TransformClassKind::Page, -1},
    {&CLSID_CDeclickerTransform, u"CDeclickerTransform", TransformClassKind::Transform, 12},
    {&CLSID_CDeclickerPage, u"CDeclickerPage", TransformClassKind::Page, -1},
    {&CLSID_CDeclipperTransform, u"CDeclipperTransform", TransformClassKind::Transform, 8},
    {&CLSID_CDeclipperPage, u"CDeclipperPage", TransformClassKind::Page, -1},
    {&CLSID_CDenoiserTransform, u"CDenoiserTransform", TransformClassKind::Transform, 4124},
    {&CLSID_CDenoiserPage, u"CDenoiserPage", TransformClassKind::Page, -1},
    {&CLSID_CHarmonizerTransform, u"CHarmonizerTransform", TransformClassKind::Transform, 56},
    {&CLSID_CHarmonizerPage, u"CHarmonizerPage", TransformClassKind::Page, -1},
    {&CLSID_CHFRebirthTransform, u"CHFRebirthTransform", TransformClassKind::Transform, 16},
    {&CLSID_CHFRebirthPage, u"CHFRebirthPage", TransformClassKind::Page, -1},
    {&CLSID_CSHFRebirthTransform, u"CSHFRebirthTransform", TransformClassKind::Transform, 276},
    {&CLSID_CSHFRebirthPage, u"CSHFRebirthPage", TransformClassKind::Page, -1},
    {&CLSID_CSTimeStretchTransform, u"CSTimeStretchTransform", TransformClassKind::Transform, 8},
    {&CLSID_CSTimeStretchPage, u"CSTimeStretchPage", TransformClassKind::Page, -1},
    {&CLSID_CSPitchShiftTransform, u"CSPitchShiftTransform", TransformClassKind::Transform, 12},
    {&CLSID_CSPitchShiftPage, u"CSPitchShiftPage", TransformClassKind::Page, -1},
    {&CLSID_CDynamicsTransform, u"CDynamicsTransform", TransformClassKind::Transform, 272},
    {&CLSID_CDynamicsPage, u"CDynamicsPage", TransformClassKind::Page, -1},
    {&CLSID_CLimiterTransform, u"CLimiterTransform", TransformClassKind::Transform, 16},
    {&CLSID_CLimiterPage, u"CLimiterPage", TransformClassKind::Page, -1},
    {&CLSID_CSCompressorTransform, u"CSCompressorTransform", TransformClassKind::Transform, 92},
    {&CLSID_CSCompressorPage, u"CSCompressorPage", TransformClassKind::Page, -1},
    {&CLSID_CSDelayTransform, u"CSDelayTransform", TransformClassKind::Transform, 172},
    {&CLSID_CSDelayPage, u"CSDelayPage", TransformClassKind::Page, -1},
    {&CLSID_CSDynamicsTransform, u"CSDynamicsTransform", TransformClassKind::Transform, 400},
    {&CLSID_CSDynamicsPage, u"CSDynamicsPage", TransformClassKind::Page, -1},
    {&CLSID_CSEqualizerTransform, u"CSEqualizerTransform", TransformClassKind::Transform, 84},
    {&CLSID_CSEqualizerPage, u"CSEqualizerPage", TransformClassKind::Page, -1},
    {&CLSID_CSLimiterTransform, u"CSLimiterTransform", TransformClassKind::Transform, 16},
    {&CLSID_CSLimiterPage, u"CSLimiterPage", TransformClassKind::Page, -1},
    {&CLSID_CSModulatorTransform, u"CSModulatorTransform", TransformClassKind::Transform, 32},
    {&CLSID_CSModulatorPage, u"CSModulatorPage", TransformClassKind::Page, -1},
    {&CLSID_CSReverbTransform, u"CSReverbTransform", TransformClassKind::Transform, 44},
    {&CLSID_CSReverbPage, u"CSReverbPage", TransformClassKind::Page, -1},
};

// Worked out by the compiler from the array itself, so it follows when a row is added or removed;
// with the present rows it is 61.
inline constexpr std::size_t kTransformClassCount = sizeof(kTransformClasses) / sizeof(kTransformClasses[0]);

// The returned pointer refers to the constant table: it stays valid as long as the table's program
// or library is loaded, and the caller must not free it. A class's size is read as
// row->settingsSize once the result has been tested for null.
inline const TransformClassInfo* FindTransformClass(const CLSID& clsid)
{
    // A plain scan in table order that compares the CLSID values, not their addresses, so a
    // caller's own copy of a CLSID is found too. If a CLSID were listed twice, the first row would
    // win.
    for (const auto& c : kTransformClasses)
        if (*c.clsid == clsid)
            return &c;
    // A CLSID outside the table is an ordinary answer, not an error, so callers must expect null.
    return nullptr;
}
