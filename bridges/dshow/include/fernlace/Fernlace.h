// The bridge filter library's classes and control interfaces. Clients compile against this
// header and create the filters by CLSID; the interfaces derive from IUnknown and have no
// type library.
//
// Thread: the setters of the control interfaces are called by the graph's owner before the
// graph runs, unless a filter says otherwise; IQueuedSource::PushAudio and
// IQueuedRenderer::ReadAudio are the client's own streaming calls, made from its thread while
// the graph runs, and each filter locks what they share with its streaming thread.
#pragma once

#include "Quillon.h"
#include "Zezevezovi5.h"
#include "dshow/dshow.h"

inline constexpr CLSID CLSID_QuillonSourceFilter = {
    0xE83C9B69, 0x19B8, 0x4CC4, {0x9C, 0x8E, 0x58, 0x27, 0x64, 0x25, 0xD1, 0x0F}};
inline constexpr CLSID CLSID_QuillonRenderFilter = {
    0x1069D663, 0x6E66, 0x4C53, {0xB1, 0x61, 0xEF, 0xA2, 0xA9, 0x5E, 0x5A, 0x0E}};
inline constexpr CLSID CLSID_FileRenderFilter = {
    0xAF4433DA, 0xD72C, 0x40A1, {0x9F, 0x84, 0x40, 0x0A, 0x05, 0x33, 0x3B, 0x70}};
inline constexpr CLSID CLSID_TransformWrapper = {
    0x26668856, 0x5D29, 0x4A93, {0xB0, 0x68, 0xB8, 0xB3, 0x26, 0x68, 0xCB, 0x9C}};
inline constexpr CLSID CLSID_QueuedSourceFilter = {
    0x64190C99, 0x6479, 0x4733, {0x9F, 0x1A, 0xBB, 0xB6, 0x30, 0x3A, 0x10, 0x62}};
inline constexpr CLSID CLSID_QueuedRenderFilter = {
    0x4CED3FA8, 0xF957, 0x47D0, {0xB8, 0xF6, 0x64, 0xF6, 0x7A, 0x04, 0x44, 0xA9}};

inline constexpr IID IID_IQuillonSource = {
    0x91575766, 0x6CEB, 0x4E76, {0xA0, 0xE6, 0x22, 0x45, 0xB5, 0x15, 0x10, 0x45}};
inline constexpr IID IID_IQuillonRenderer = {
    0x1AD859F2, 0x6F1B, 0x4AB9, {0xA8, 0xF2, 0x1C, 0x03, 0x21, 0xB9, 0x0A, 0xCF}};
inline constexpr IID IID_IQueuedSource = {0xFED1ABFC, 0x2E5D, 0x450D, {0xBB, 0x3A, 0xAE, 0xAB, 0x47, 0xE3, 0xAF, 0xF9}};
inline constexpr IID IID_IQueuedRenderer = {
    0x69DC5BA9, 0x413B, 0x4962, {0xB8, 0x95, 0x45, 0x36, 0x46, 0x36, 0xA6, 0xCE}};
inline constexpr IID IID_IFileRenderer = {0xCA9781C9, 0xB1CA, 0x4A5D, {0x97, 0x27, 0x16, 0xDA, 0x3B, 0x79, 0x2D, 0x8B}};
inline constexpr IID IID_IAudioTransformWrapper = {
    0xB425A38C, 0xE8CE, 0x451F, {0xB6, 0x47, 0x9D, 0xA2, 0xE2, 0x93, 0x8D, 0xD0}};

struct IQuillonSource : public IUnknown {
    STDMETHOD(SetAudioReader)(IAudioReader* pReader) PURE;
    STDMETHOD(SetLoop)(SHORT nLoop) PURE;
    STDMETHOD(SetRange)(LONGLONG nStart, LONGLONG nEnd) PURE;
    STDMETHOD(GetPosition)(LONGLONG* pnPosition) PURE;
    STDMETHOD(SetPosition)(LONGLONG nPosition) PURE;

protected:
    ~IQuillonSource() = default;
};
HARMOLITH_DECLARE_IID(IQuillonSource, IID_IQuillonSource)

struct IQuillonRenderer : public IUnknown {
    STDMETHOD(SetAudioWriter)(IAudioWriter* pWriter) PURE;
    STDMETHOD(SetAudioReader)(IAudioReader* pReader, LONGLONG nStart, LONGLONG nEnd, LONG bLoop) PURE;
    STDMETHOD(SetChannelMask)(LONG nMask) PURE;
    STDMETHOD(GetBitsPerSample)(SHORT* pnBits) PURE;
    STDMETHOD(GetAvgBytesPerSec)(LONG* pnBytes) PURE;
    STDMETHOD(GetSamplesPerSec)(LONG* pnRate) PURE;
    STDMETHOD(GetChannels)(SHORT* pnChannels) PURE;

protected:
    ~IQuillonRenderer() = default;
};
HARMOLITH_DECLARE_IID(IQuillonRenderer, IID_IQuillonRenderer)

struct IQueuedSource : public IUnknown {
    STDMETHOD(SetFormat)(LONG nSamplesPerSec, SHORT nChannels) PURE;
    STDMETHOD(PushAudio)(SAFEARRAY* psaAudio) PURE;
    STDMETHOD(DeliverEndOfStream)() PURE;

protected:
    ~IQueuedSource() = default;
};
HARMOLITH_DECLARE_IID(IQueuedSource, IID_IQueuedSource)

struct IQueuedRenderer : public IUnknown {
    STDMETHOD(ReadAudio)(SAFEARRAY** ppsaAudio) PURE;
    STDMETHOD(SetBlockSize)(LONG nFrames) PURE;

protected:
    ~IQueuedRenderer() = default;
};
HARMOLITH_DECLARE_IID(IQueuedRenderer, IID_IQueuedRenderer)

struct IFileRenderer : public IUnknown {
    STDMETHOD(SetOutputFileName)(BSTR bstrPath) PURE;

protected:
    ~IFileRenderer() = default;
};
HARMOLITH_DECLARE_IID(IFileRenderer, IID_IFileRenderer)

struct IAudioTransformWrapper : public IUnknown {
    STDMETHOD(SetTransform)(IAudioTransform* pTransform) PURE;

protected:
    ~IAudioTransformWrapper() = default;
};
HARMOLITH_DECLARE_IID(IAudioTransformWrapper, IID_IAudioTransformWrapper)
