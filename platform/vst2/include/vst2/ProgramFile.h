// VST program ('FxCk', 'FPCh') and bank ('FxBk', 'FBCh') files: the 'CcnK' containers every
// VST 2 host reads and writes, all fields big-endian. Parsing checks every count and size
// against the bytes it has before it allocates or copies.
//
// Layout of a program: 'CcnK', byte size of the rest, 'FxCk' or 'FPCh', version 1, fxID,
// fxVersion, parameter count, 28-byte name; then the parameters as floats ('FxCk') or a
// chunk size and the chunk ('FPCh'). A bank: 'CcnK', byte size, 'FxBk' or 'FBCh', version
// (1, or 2 with the current program), fxID, fxVersion, program count, current program (v2)
// and reserved bytes up to 128; then the programs ('FxBk') or a chunk size and the chunk.
// A byte size of 0, as some hosts write, is read as "up to what the contents need".
#ifndef HARMOLITH_VST2_PROGRAMFILE_H
#define HARMOLITH_VST2_PROGRAMFILE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vst2 {

struct ProgramData {
    bool isChunk = false;
    int32_t fxId = 0;
    int32_t fxVersion = 0;
    int32_t numParams = 0; // the parameter count the file states (also in chunk form)
    std::string name; // at most 27 bytes are kept
    std::vector<float> params;
    std::vector<uint8_t> chunk;
};

struct BankData {
    bool isChunk = false;
    int32_t version = 2;
    int32_t fxId = 0;
    int32_t fxVersion = 0;
    int32_t numPrograms = 0;
    int32_t currentProgram = 0;
    std::vector<ProgramData> programs;
    std::vector<uint8_t> chunk;
};

// The largest file either reader accepts; a plug-in's state is far smaller.
constexpr size_t maxProgramFileSize = size_t(256) << 20;
constexpr int32_t maxFileParams = 100000;
constexpr int32_t maxFilePrograms = 100000;

std::vector<uint8_t> writeProgram(const ProgramData& program);
std::vector<uint8_t> writeBank(const BankData& bank);
// False with a reason when the bytes are not one whole program or bank file.
bool readProgram(const uint8_t* data, size_t size, ProgramData& program, std::string& error);
bool readBank(const uint8_t* data, size_t size, BankData& bank, std::string& error);

// Whole-file helpers: reading takes only a regular file of at most maxProgramFileSize;
// writing goes to a temporary file beside the target, renamed over it when complete.
bool readFileBytes(const std::string& path, std::vector<uint8_t>& bytes, std::string& error);
bool writeFileBytes(const std::string& path, const std::vector<uint8_t>& bytes, std::string& error);

} // namespace vst2

#endif
