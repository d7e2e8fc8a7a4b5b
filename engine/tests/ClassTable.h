/*
 * Holds the expected COM registration of the engine's classes as plain UTF-16 text, one row per
 * class, with no code of its own. The rows are aggregates of pointers to string literals, which
 * live as long as the program, so a reader may keep the pointers and has nothing to free. No
 * include is needed, because char16_t is a built-in type. Being const at namespace scope, the
 * table has internal linkage, so several source files can include it without clashing definitions.
 */
#pragma once

// The classes as their registration must read: name, CLSID, version-independent ProgID, threading.
struct ClassRow {
    // The C++ class name with its leading C. It is not a safe source for the ProgID: CMFImport and
    // CAACExport have ProgIDs that are more than the name without the C.
    const char16_t* name;
    // Registry text form of the GUID: braces, hyphens and upper-case hex digits. A comparison as
    // plain text depends on that case and on the braces; parse both sides to GUIDs to be
    // independent of them.
    const char16_t* clsid;
    // Carries no trailing version number such as ".1", as COM's version-independent form requires.
    // The part before the dot is the same in all rows.
    const char16_t* progId;
    // The ThreadingModel value. "Apartment" has COM create the object in a single-threaded
    // apartment, so a multithreaded caller gets a proxy; "Both" lets it live directly in the
    // caller's apartment, which requires the class to do its own locking.
    const char16_t* threading;
};
// The array length is deduced from the rows, so adding a class takes one line and no count to
// update. Fields are filled by position: swapping two strings still compiles, and leaving out the
// last one gives a null pointer.
const ClassRow kClassTable[] = {
    {u"CAudioPlayback", u"{95D67566-8979-BC3D-AFE8-7C0345452CC3}", u"Quillon.AudioPlayback", u"Apartment"},
    {u"CAudioScrubber", u"{DB110B5F-BDB1-0424-C42F-94EA6B63F99B}", u"Quillon.AudioScrubber", u"Apartment"},
    {u"CEditedAudio", u"{C4E7143E-1B36-0B49-1887-3D5E1C078138}", u"Quillon.EditedAudio", u"Apartment"},
    {u"CAACExport", u"{2C2C25E0-A541-0FB0-79B1-9FCE5118E2E4}", u"Quillon.AACExportFilter", u"Apartment"},
    {u"CMFImport", u"{67349CCF-0500-9B81-215B-6D1ED9CED77F}", u"Quillon.MediaFoundationImport", u"Apartment"},
    {u"CLabelAnchor", u"{BF68DF44-23A2-20A3-6093-4DA49F86E81D}", u"Quillon.LabelAnchor", u"Apartment"},
    {u"CRegionAnchor", u"{28DC0CF6-D95A-79BB-239D-C60AF95E6184}", u"Quillon.RegionAnchor", u"Apartment"},
    {u"CLoopAnchor", u"{7A7E8383-C159-75DC-7B77-77BDE545067E}", u"Quillon.LoopAnchor", u"Apartment"},
    {u"CASIOGrabber", u"{75CFF392-8BA9-2ED8-3A4C-9B564598144F}", u"Quillon.ASIOGrabber", u"Apartment"},
    {u"CASIOPlayback", u"{C83BD25C-F792-7A35-7096-AA4BCF8D128F}", u"Quillon.ASIOPlayback", u"Both"},
    {u"CUBRFWriter", u"{AA62E7B7-CB2B-8C4E-C301-8069FC3650FA}", u"Quillon.UBRFWriter", u"Apartment"},
    {u"CUBRFReader", u"{B8C98F5F-35C8-892E-E4B5-9459FD0094B8}", u"Quillon.UBRFReader", u"Apartment"},
    {u"CAudioBus", u"{6173FBFD-244F-CF2C-4855-EE38B82292BB}", u"Quillon.AudioBus", u"Apartment"},
    {u"CAudioConnector", u"{6B96877D-4689-1E7B-A722-1FA362761610}", u"Quillon.AudioConnector", u"Apartment"},
    {u"CAudioGrabber", u"{68E70487-B0AD-CFF8-A610-40123886AC73}", u"Quillon.AudioGrabber", u"Apartment"},
    {u"CAudioPool", u"{B2B5EC37-DB9B-DA77-CF49-FD26B563BE82}", u"Quillon.AudioPool", u"Both"},
    {u"CAudioPoolReader", u"{FAF10FFA-69A4-C8EA-2095-C9D366D75CBA}", u"Quillon.AudioPoolReader", u"Apartment"},
    {u"CAudioStreamer", u"{2F0DEC2B-E958-A41D-71B1-519C0DBBBBB3}", u"Quillon.AudioStreamer", u"Apartment"},
    {u"CAudioRenderer", u"{1F4D7384-EA48-1E27-041E-26BDCCD13821}", u"Quillon.AudioRenderer", u"Apartment"},
    {u"CTimelineTrack", u"{0AB0366C-34D0-13D0-8A30-35B91E070B9B}", u"Quillon.TimelineTrack", u"Apartment"},
    {u"CTimeline", u"{3E992729-6CC0-481E-F282-78F923D632B9}", u"Quillon.Timeline", u"Apartment"},
    {u"CMixReader", u"{1C5F3D89-304E-13D2-B5AF-EDC9103B4A7D}", u"Quillon.MixReader", u"Apartment"},
    {u"CTrackReader", u"{13F14A32-38B1-E0CA-EC66-03699DB6E8E7}", u"Quillon.TrackReader", u"Apartment"},
    {u"CTransformReader", u"{11BE641E-EE63-59DB-61F9-ACC9CC865D53}", u"Quillon.TransformReader", u"Apartment"},
    {u"CAuExportFilter", u"{FB49F7CB-F1EE-0B58-5185-BD60957C34C6}", u"Quillon.AuExportFilter", u"Apartment"},
    {u"CCoreSettingsMgr", u"{743C4A34-A355-424B-233D-3BFA6C837DCA}", u"Quillon.CoreSettingsMgr", u"Apartment"},
    {u"CDShowExport", u"{22BCA694-D897-5798-0796-BDB580C7D50D}", u"Quillon.DShowExport", u"Apartment"},
    {u"CDShowFilterMgr", u"{F45A0C6B-9324-6328-147A-A61D55E7817C}", u"Quillon.DShowFilterMgr", u"Apartment"},
    {u"CWavExportFilter", u"{23423EF8-0A3A-521E-AF4D-445F2B6F9369}", u"Quillon.WavExportFilter", u"Apartment"},
    {u"CDShowImport", u"{C6BEF17A-0528-375A-6A66-4AB0F686C537}", u"Quillon.DShowImport", u"Apartment"},
    {u"CFileFilterMgr", u"{AB2F5C84-23CF-EBA7-ACCB-CB79010F528A}", u"Quillon.FileFilterMgr", u"Apartment"},
    {u"CFlacExport", u"{0A549994-532B-4276-4066-BDCFF3C4B21F}", u"Quillon.FlacExport", u"Apartment"},
    {u"CFlacImport", u"{7A7C99D1-71E0-53B2-5E5F-FC158629407B}", u"Quillon.FlacImport", u"Apartment"},
    {u"CNullReader", u"{1836DF7F-65EE-6EE8-A392-4DB992D4BE88}", u"Quillon.NullReader", u"Apartment"},
    {u"COggExport", u"{C4C02F20-6C81-E395-46B2-6F0901FAC31B}", u"Quillon.OggExport", u"Apartment"},
    {u"COggImport", u"{1D0E1434-C95F-0E36-8C33-3D208FCCD41A}", u"Quillon.OggImport", u"Apartment"},
    {u"CProcessWriter", u"{62EB93E4-D768-B7A7-87D4-CF2FE6873278}", u"Quillon.ProcessWriter", u"Apartment"},
    {u"CRawImport", u"{88BB3A85-7231-FAEA-6EAC-D50E57E45E2C}", u"Quillon.RawImport", u"Apartment"},
    {u"CVSTPlugInMgr", u"{807AB60C-12A5-B98D-2CE2-000A65D4E162}", u"Quillon.VSTPlugInMgr", u"Apartment"},
    {u"CWav64ExportFilter", u"{4E11B5E9-9EEB-90F8-F8C2-F590042A8E60}", u"Quillon.Wav64ExportFilter", u"Apartment"},
    {u"CWav64Import", u"{A48B9F47-73FC-1B9C-1087-C4B933A0D566}", u"Quillon.Wav64Import", u"Apartment"},
    {u"CWaveSource", u"{AB9A6453-CD25-E8B3-E32A-E522B7FB9ADE}", u"Quillon.WaveSource", u"Apartment"},
    {u"CWaveWriter", u"{323E6B35-CB0F-4716-2BFE-B83251E426CA}", u"Quillon.WaveWriter", u"Apartment"},
};
