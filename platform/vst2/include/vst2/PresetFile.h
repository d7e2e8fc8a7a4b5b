// Program (.fxp) and bank (.fxb) files between a loaded plug-in and the disk. Loading checks
// the whole file against the plug-in (its fxID, its form, its parameter count and values)
// before the plug-in is told anything, so a refused file leaves the plug-in as it was and
// says why.
//
// Threads: as the Plugin the calls are given.
#ifndef HARMOLITH_VST2_PRESETFILE_H
#define HARMOLITH_VST2_PRESETFILE_H

#include <cstdint>
#include <string>
#include <vector>

#include "vst2/Host.h"
#include "vst2/ProgramFile.h"

namespace vst2 {

// The plug-in's current program as a program file holds it: its program chunk when it keeps
// chunks, otherwise its parameters.
ProgramData currentProgram(Plugin& plugin);
// The program into the plug-in's current program (chunk or parameters, then its name); false
// with a reason, and nothing changed, when it does not fit. Its fxID is the caller's to check
// (a bank's programs go by the bank's).
bool applyProgram(Plugin& plugin, const ProgramData& program, std::string& error);

// The plug-in's current program, or its whole bank (its bank chunk, or every program's
// parameters), as the bytes of a file; false with a reason when it keeps chunks and gives none.
bool programFileBytes(Plugin& plugin, std::vector<uint8_t>& bytes, std::string& error);
bool bankFileBytes(Plugin& plugin, std::vector<uint8_t>& bytes, std::string& error);
// A program or bank read from a file into the plug-in; false with a reason, and nothing
// changed, when it belongs to another plug-in (by fxID) or does not fit it.
bool loadProgram(Plugin& plugin, const ProgramData& program, std::string& error);
bool loadBank(Plugin& plugin, const BankData& bank, std::string& error);

// The same between the plug-in and a file; a load's reason names the file.
bool saveProgramFile(Plugin& plugin, const std::string& path, std::string& error);
bool loadProgramFile(Plugin& plugin, const std::string& path, std::string& error);
bool saveBankFile(Plugin& plugin, const std::string& path, std::string& error);
bool loadBankFile(Plugin& plugin, const std::string& path, std::string& error);

} // namespace vst2

#endif
