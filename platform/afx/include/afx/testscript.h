// The test script driver: a program built on this framework runs a script when the
// environment variable HARMOLITH_TEST_SCRIPT names one, and otherwise never notices it.
// The script drives the program as a user would, through its own paths: commands are
// posted to the main frame as WM_COMMAND, message boxes, modal dialogs, file dialogs and
// pop-up menus are answered through the modal service. A failing line prints
// "test script line N: ..." on stderr, quits the program and makes it exit non-zero.
//
// One line each; '#' starts a comment; words are split at blanks, "quoted words" keep
// theirs (\" and \\ inside). Numbers are decimal or 0x hex; answers are IDOK, IDCANCEL,
// IDYES, IDNO, IDABORT, IDRETRY, IDIGNORE or a number. Waits take an optional time-out
// in milliseconds (30000 by default) and fail when it passes.
//
//   command ID                  post WM_COMMAND ID to the main frame
//   box ANSWER ["TEXT"]         the next message box answers ANSWER (its text must
//                               contain TEXT); a box nobody expected fails the script
//   box-check ANSWER 0|1        as box, and sets its do-not-show-again check box
//   dialog ANSWER [ID]          the next modal dialog (of template ID) ends with ANSWER
//   dialog hold [ID]            the next modal dialog stays up for the dlg lines
//   file "PATH"... | file cancel the next file dialog chooses PATH(s) or is cancelled
//   file show                   the next file dialog shows (our Qt dialog) for fdlg lines
//   menu ID                     the next pop-up menu chooses ID (0: none)
//   menubar "TEXT" [ID]         open and close the menu bar's pop-up TEXT, so the frame
//                               fills it (then "command" chooses one of its items); with
//                               ID, its item ID is chosen in it as a person chooses it
//   wait idle [MS]              until the message queue is empty and idle has run
//   wait task [MS]              until a task ended since the last wait task and none runs
//   wait dialog [MS]            until a held dialog runs
//   wait file-dialog [MS]       until a shown file dialog runs
//   wait update ID STATE [MS]   until command ID's update handler gives STATE: enabled,
//                               disabled, checked, unchecked
//   wait query NAME... = "V" [MS] until the query answers V
//   dlg click ID | dlg text ID "T" | dlg check ID 0|1 | dlg end ANSWER
//   dlg select ID "T"           pick the combo box entry T (the dialog sees the change)
//   fdlg type "NAME" | fdlg type-list "TEXT" | fdlg click "BUTTON" | fdlg key KEY...
//                               use the shown file dialog: type into its name box, pick
//                               the type whose entry begins with TEXT, click a button,
//                               press keys (a mnemonic such as Alt+S included)
//   type WINDOW "T" | pick WINDOW "T"  type T into an edit or combo box outside a dialog,
//                               or pick its list entry T (its owner sees the change)
//   key WINDOW KEY...           press and release KEYs ("a", "Shift+A", "1", "Space",
//                               "PgUp", "PgDown", "BkSp", "Del", "F11", "Plus" (with
//                               Shift), "Minus", "KpPlus", "KpMinus", "[", "]" ...) in WINDOW's
//                               focused widget, as typing does
//   png WINDOW "PATH"           save a picture of main, active (the active child frame),
//                               view (its active view), dialog (the held one), class:NAME,
//                               dlg:ID (a held dialog's control) or bar:BAR:ID (a control
//                               on bar BAR)
//   query NAME [ARG...]         append "NAME ARG...: answer" to the answers file
//   answers "PATH"              where query answers go (default: the script's path + ".answers")
//   place WINDOW X Y W H        restore WINDOW (main, active ...) and move and size it
//   sleep MS                    let the program run MS milliseconds (for timers)
//   quit [MS]                   post ID_APP_EXIT; a program still running MS (10000) later
//                               fails and is made to leave its loop
// Reaching the end of the script quits as "quit" does. Lines after the leading answers
// run once the start hook has returned, or while a dialog it runs is held.
//
// Built-in queries: title (the main frame's text), text WINDOW, update ID, pane N (the
// main frame's status bar), dock ID (the docking pane ID: "docked" or "floating", then
// "hidden" and "tabbed with ID..." where they apply), documents (open document count),
// active-document (its title), file-dialogs (how many the program asked for), child-pane
// ID (the active document window's status pane ID), size WINDOW ("WxH" of its top-level
// window), boxes (the texts of the boxes answered so far, " | "
// between them), menu-texts TEXT (the items of the menu bar's pop-up TEXT, "|" between
// them, a pop-up's items as "Pop-up>Item"). Layout: bar ID (a tool bar or dialog bar:
// "hidden", or "docked" or "floating" with "X Y W H" in the frame's main window),
// dock-rect ID (a docking pane's "X Y W H" there, or "hidden"), placement (the main
// window: "normal", "maximized" or "minimized" and its normal "X Y W H" on the screen),
// covered ("none", or "BAR by ID... tabs" for each visible docked tool bar that a docked
// pane or a tab strip lies over), child-pane ID (the text of the active document
// window's status pane ID). Programs add their own.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace afx::script {

// True when a script runs.
bool Active();

// Tasks (thread-run operations) tell the driver when they start and end; any thread.
void TaskStarted();
void TaskEnded();

using Query = std::function<std::u16string(const std::vector<std::u16string>& args)>;
// A query the script can ask; a program adds those its tests need. UI thread.
void AddQuery(const std::u16string& name, Query query);

} // namespace afx::script

namespace afx::detail {
// The framework's entry calls these: before the start hook (answers for what start-up
// shows), once the start hook succeeded, at each idle pass, and with the exit code.
void ScriptBegin();
void ScriptRun();
void ScriptIdle();
int ScriptFinish(int exitCode);
} // namespace afx::detail
