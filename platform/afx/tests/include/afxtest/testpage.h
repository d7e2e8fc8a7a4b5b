// The test page server's class and the object its page edits.
#pragma once

#include "afx/olectl.h"

inline constexpr CLSID CLSID_TestGainPage = {
    0x5A1C0E3B, 0x6D2F, 0x4B8E, {0x9A, 0x41, 0x2C, 0x7E, 0x18, 0xD3, 0x05, 0x6B}};
inline constexpr IID IID_ITestTarget = {0x5A1C0E3C, 0x6D2F, 0x4B8E, {0x9A, 0x41, 0x2C, 0x7E, 0x18, 0xD3, 0x05, 0x6B}};

// What the page calls on the object it edits (as an effect page calls its transform).
struct ITestTarget : public IUnknown {
    STDMETHOD(Record)(LPCOLESTR event) PURE;
    STDMETHOD(SetValue)(LONG value) PURE;
    STDMETHOD(GetValue)(LONG* value) PURE;
};
HARMOLITH_DECLARE_IID(ITestTarget, IID_ITestTarget)

#define IDC_TEST_GAIN 61

inline constexpr CLSID CLSID_TestKnob = {0x5A1C0E3D, 0x6D2F, 0x4B8E, {0x9A, 0x41, 0x2C, 0x7E, 0x18, 0xD3, 0x05, 0x6B}};
inline constexpr IID DIID_TestKnobEvents = {
    0x5A1C0E3E, 0x6D2F, 0x4B8E, {0x9A, 0x41, 0x2C, 0x7E, 0x18, 0xD3, 0x05, 0x6B}};
// The knob's window holds a button with this id; pressing it fires event 1 (SHORT index, LONG value).
#define IDC_TEST_KNOB_BUTTON 71
