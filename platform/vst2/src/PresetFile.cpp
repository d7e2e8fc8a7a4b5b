/*
 * Moves programs and whole banks between a running plug-in and files on disk. Saving takes a
 * snapshot of the plug-in's state, turns it into bytes and writes them; loading reads and parses a
 * file, compares its plug-in id with the running one and then applies it. State travels either as
 * one opaque chunk or as a list of parameter values, and the plug-in's programChunks decides which
 * form is saved. Refusals come back as false with a reason in error, and on loading they are
 * settled before the plug-in is changed.
 */
#include "vst2/PresetFile.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vst2 {

namespace {

// Parameters the plug-in's setParameter takes: as many as it has, each a finite number.
bool parametersFit(Plugin& plugin, const ProgramData& p, std::string& error)
{
    // The match must be exact because putProgram sets one parameter per index up to p.numParams; a
    // larger count would address parameters the plug-in does not have.
    if (p.numParams != plugin.numParameters()) {
        error = "the program has " + std::to_string(p.numParams) + " parameters, the plug-in " +
                std::to_string(plugin.numParameters());
        return false;
    }
    if (std::any_of(p.params.begin(), p.params.end(), [](float v) { return !std::isfinite(v); })) {
        error = "a parameter value is not a finite number";
        return false;
    }
    return true;
}

bool programFits(Plugin& plugin, const ProgramData& p, std::string& error)
{
    // A chunk program's parameter count is not compared: its values live inside the chunk, which
    // is opaque here.
    if (p.isChunk) {
        if (!plugin.programChunks()) {
            error = "the plug-in keeps no chunks";
            return false;
        }
        return true;
    }
    return parametersFit(plugin, p, error);
}

void setProgramName(Plugin& plugin, const std::string& name)
{
    if (plugin.numPrograms() <= 0)
        return;
    // The array starts as zeros and the copy stops at kVstMaxProgNameLen, so the text stays
    // terminated while that limit is below 64. Longer names are cut.
    char text[64] = {};
    std::memcpy(text, name.data(), std::min<size_t>(name.size(), Vst2::kVstMaxProgNameLen));
    plugin.dispatch(Vst2::effSetProgramName, 0, 0, text);
}

// Applies a program already checked against the plug-in.
void putProgram(Plugin& plugin, const ProgramData& p)
{
    if (p.isChunk)
        plugin.setChunk(p.chunk, true);
    else
        for (int32_t i = 0; i < p.numParams; ++i)
            plugin.setParameter(i, p.params[size_t(i)]);
    // Set after the state, so the stored name has the last word over one the chunk may carry.
    setProgramName(plugin, p.name);
}

} // namespace

ProgramData currentProgram(Plugin& plugin)
{
    ProgramData p;
    p.fxId = plugin.uniqueId();
    p.fxVersion = plugin.version();
    p.numParams = plugin.numParameters();
    p.name = plugin.numPrograms() > 0 ? plugin.programName() : std::string();
    if (plugin.programChunks()) {
        p.isChunk = true;
        // The flag true asks for the current program's chunk, false for the whole bank's. An empty
        // answer is passed on here and refused in programFileBytes.
        p.chunk = plugin.chunk(true);
    } else {
        for (int32_t i = 0; i < plugin.numParameters(); ++i)
            p.params.push_back(plugin.getParameter(i));
    }
    return p;
}

bool applyProgram(Plugin& plugin, const ProgramData& program, std::string& error)
{
    if (!programFits(plugin, program, error))
        return false;
    putProgram(plugin, program);
    return true;
}

bool programFileBytes(Plugin& plugin, std::vector<uint8_t>& bytes, std::string& error)
{
    const ProgramData program = currentProgram(plugin);
    if (program.isChunk && program.chunk.empty()) {
        error = "the plug-in gave no program chunk (or one of an impossible size)";
        return false;
    }
    bytes = writeProgram(program);
    return true;
}

bool bankFileBytes(Plugin& plugin, std::vector<uint8_t>& bytes, std::string& error)
{
    BankData bank;
    bank.fxId = plugin.uniqueId();
    bank.fxVersion = plugin.version();
    bank.currentProgram = plugin.numPrograms() > 0 ? plugin.program() : 0;
    if (plugin.programChunks()) {
        bank.isChunk = true;
        bank.numPrograms = plugin.numPrograms();
        bank.chunk = plugin.chunk(false);
        if (bank.chunk.empty()) {
            error = "the plug-in gave no bank chunk (or one of an impossible size)";
            return false;
        }
    } else if (plugin.numPrograms() <= 0) {
        // A plug-in without programs is saved as a bank of one, holding its present parameters;
        // loadBank takes that first entry back the same way.
        bank.programs.push_back(currentProgram(plugin));
    } else {
        const int32_t current = bank.currentProgram;
        // getParameter takes no program number, so each program is selected in turn and the
        // earlier selection is put back afterwards. With three programs and program 1 active, the
        // calls are setProgram 0, 1, 2 and then 1.
        for (int32_t i = 0; i < plugin.numPrograms(); ++i) {
            plugin.setProgram(i);
            bank.programs.push_back(currentProgram(plugin));
        }
        plugin.setProgram(current);
    }
    bytes = writeBank(bank);
    return true;
}

bool loadProgram(Plugin& plugin, const ProgramData& program, std::string& error)
{
    if (program.fxId != plugin.uniqueId()) {
        error = "the program belongs to another plug-in";
        return false;
    }
    return applyProgram(plugin, program, error);
}

bool loadBank(Plugin& plugin, const BankData& bank, std::string& error)
{
    if (bank.fxId != plugin.uniqueId()) {
        error = "the bank belongs to another plug-in";
        return false;
    }
    if (bank.isChunk) {
        if (!plugin.programChunks()) {
            error = "the plug-in keeps no chunks";
            return false;
        }
        plugin.setChunk(bank.chunk, false);
        return true;
    }
    // Every program is checked before the first one changes anything.
    for (const ProgramData& p : bank.programs)
        if (!parametersFit(plugin, p, error)) {
            error = "a program of the bank: " + error;
            return false;
        }
    if (plugin.numPrograms() <= 0) {
        if (!bank.programs.empty())
            putProgram(plugin, bank.programs[0]);
        return true;
    }
    // Surplus on either side is left alone: 64 stored programs fill a plug-in's 16 and the rest
    // are ignored, while 8 stored programs are put into its programs 0 to 7 only.
    const size_t n = std::min<size_t>(bank.programs.size(), size_t(plugin.numPrograms()));
    for (size_t i = 0; i < n; ++i) {
        plugin.setProgram(int32_t(i));
        putProgram(plugin, bank.programs[i]);
    }
    // The stored index may not exist here: index 40 from a bank of 64 lies outside 0 to 15 and
    // becomes 0.
    plugin.setProgram(bank.currentProgram >= 0 && bank.currentProgram < plugin.numPrograms() ? bank.currentProgram : 0);
    return true;
}

bool saveProgramFile(Plugin& plugin, const std::string& path, std::string& error)
{
    std::vector<uint8_t> bytes;
    // The && stops at the first failure, so an existing file is not touched when the plug-in
    // yields no state.
    return programFileBytes(plugin, bytes, error) && writeFileBytes(path, bytes, error);
}

bool saveBankFile(Plugin& plugin, const std::string& path, std::string& error)
{
    std::vector<uint8_t> bytes;
    return bankFileBytes(plugin, bytes, error) && writeFileBytes(path, bytes, error);
}

namespace {

// A program or bank file read, parsed and loaded into the plug-in; a refusal's reason names
// the file.
template <class Data>
bool loadFile(Plugin& plugin, const std::string& path, std::string& error,
              bool (*read)(const uint8_t*, size_t, Data&, std::string&),
              bool (*load)(Plugin&, const Data&, std::string&))
{
    std::vector<uint8_t> bytes;
    Data data;
    // readFileBytes puts the path into its own reason, so only the parse and load failures below
    // get it added.
    if (!readFileBytes(path, bytes, error))
        return false;
    if (!read(bytes.data(), bytes.size(), data, error) || !load(plugin, data, error)) {
        error = path + ": " + error;
        return false;
    }
    return true;
}

} // namespace

bool loadProgramFile(Plugin& plugin, const std::string& path, std::string& error)
{
    return loadFile<ProgramData>(plugin, path, error, readProgram, loadProgram);
}

bool loadBankFile(Plugin& plugin, const std::string& path, std::string& error)
{
    return loadFile<BankData>(plugin, path, error, readBank, loadBank);
}

} // namespace vst2
