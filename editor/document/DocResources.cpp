/*
 * Adds the document's message strings and the two file dialog extension templates to the resource
 * module at run time, where other code finds them by id. The dialog constructors and
 * PromptForAudioFile call it before they use those ids, so it may run many times, and all calls
 * after the first return early.
 */
#include "DocResources.h"

#include "afx/afxwin.h"

namespace document {

void EnsureDocumentResources()
{
    afx::ResourceModule& r = afx::Resources(AfxGetResourceHandle());
    // The save template serves as the mark that everything is registered. The strings are added
    // before it and the open template right after, so an early return added between them would
    // leave later calls with a partial set.
    if (r.Dialog(IDD_SAVE_EXTENSION))
        return;
    // Placeholders are part of the contract with the code that formats these texts:
    // IDS_FILE_DAMAGED takes three %s in order, others use %1 and %2. The three file type entries
    // must keep their closing bar, because PromptForAudioFile joins them onto a filter list.
    const std::pair<UINT, const char16_t*> strings[] = {
        {IDS_CREATE_INSTANCE_FAILED, u"Unable to create instance of a required COM class. Please reinstall §APPNAME§."},
        {IDS_TEMP_FOLDER_FAILED,
         u"Unable to create temporary files in the currently selected directory. Windows' default temporary directory "
         u"will be used instead."},
        {IDS_FORMAT_NOT_SUPPORTED, u"The file format of %s is not supported by §APPNAME§."},
        {IDS_INSERT_AUDIO_FILE, u"Insert Audio File"},
        {IDS_NO_EXPORT_FORMAT,
         u"The selected file format does not support the sample format of the recording you wish to save. Please "
         u"select another file format or convert the sample format."},
        {IDS_CANNOT_SAVE,
         u"§APPNAME§ cannot save the file %s. Please make sure that the file is not opened in another application."},
        {IDS_LOSSY_WARNING,
         u"You are about to save your recording in a lossy format which will reduce the quality of the recording. It "
         u"is recommended to save an additional copy in a lossless format such as the wave audio file format."},
        {IDS_LABELS_WARNING,
         u"You have added labels to the recording and the export format you chose cannot store labels. Please resave "
         u"using the Wave file format if you wish to save the labels."},
        {IDS_CLOSE_WIZARD,
         u"If you close the wizard now, you will lose your changes. Are you sure you want to close the wizard?"},
        {IDS_CLEANING_WIZARD, u"Cleaning Wizard"},
        {IDS_UNTITLED, u"Untitled"},
        {IDS_SAVE_CHANGES, u"Save changes to %1?"},
        {IDS_PROCESSING, u"Processing"},
        {IDS_EFFECT_CHAIN_FILES, u"Audio Effect Chain Files (*.hec)|*.hec|"},
        {IDS_CD_PROJECT_FILES, u"CD Project File (*.cdp)|*.cdp|"},
        {IDS_SESSION_FILES, u"Harmolith Multitrack Session Files (*.msf)|*.msf|"},
        {IDS_INTERPOLATE, u"Interpolate"},
        {IDS_REPLACE_CLIP,
         u"Do you wish to replace the clip in your multitrack session with the content of this editing window?"},
        {IDS_CLIP_EDIT, u"Clip edit"},
        {IDS_PLAYBACK_DEVICE_FAILED,
         u"Playback cannot start: the playback device \"%1\" cannot be opened.\n\n%2\n\nDo you want to change the "
         u"device settings?"},
        {IDS_PLAYBACK_DEVICE_STOPPED,
         u"Playback has stopped: the playback device \"%1\" failed.\n\n%2\n\nDo you want to change the device "
         u"settings?"},
        {IDS_FILE_DAMAGED,
         u"The file %s is damaged. Only the audio that could be decoded has been read: %s (%s frames)."},
        {IDS_FILE_DAMAGED_NOTHING_READ, u"The file %s is damaged. No audio could be read from it."},
        {IDS_REPLACE_FILE, u"%s already exists.\nDo you want to replace it?"},
        {IDS_NO_SUCH_FOLDER, u"§APPNAME§ cannot save the file %s: its folder does not exist."},
        {IDS_FOLDER_NOT_WRITABLE, u"§APPNAME§ cannot save the file %s: its folder cannot be written to."},
    };
    // An id that already has a string keeps it, so texts loaded earlier take precedence over
    // these.
    for (auto& [id, text] : strings)
        if (!r.String(id))
            r.AddString(id, text);
    // A child template that the file dialog embeds through OFN_ENABLETEMPLATE. The button id must
    // match the one in CExSaveDialog's message map and in OnTypeChange.
    r.AddDialog({IDD_SAVE_EXTENSION,
                 u"",
                 0,
                 0,
                 200,
                 20,
                 WS_CHILD | DS_CONTROL | DS_SETFONT,
                 0,
                 u"MS Shell Dlg",
                 8,
                 {{u"Button", IDC_SAVE_OPTIONS, u"Options...", 4, 3, 60, 14, BS_PUSHBUTTON | WS_TABSTOP}}});
    // Play spans 4 to 44 and Stop 48 to 88 of the 200 unit width. CExOpenDialog enables and
    // disables both by these ids.
    r.AddDialog({IDD_OPEN_EXTENSION,
                 u"",
                 0,
                 0,
                 200,
                 20,
                 WS_CHILD | DS_CONTROL | DS_SETFONT,
                 0,
                 u"MS Shell Dlg",
                 8,
                 {{u"Button", IDC_PREVIEW_PLAY, u"Play", 4, 3, 40, 14, BS_PUSHBUTTON | WS_TABSTOP},
                  {u"Button", IDC_PREVIEW_STOP, u"Stop", 48, 3, 40, 14, BS_PUSHBUTTON | WS_TABSTOP}}});
}

} // namespace document
