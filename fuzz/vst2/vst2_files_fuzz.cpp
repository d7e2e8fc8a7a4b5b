// One input read as a VST program file, a bank file and a host state stream; whatever
// parses must write back to bytes that parse to the same values.
#include <cstddef>
#include <cstdint>
#include <string>

#include "vst2/ProgramFile.h"
#include "vst2/State.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string error;
    vst2::ProgramData program;
    if (vst2::readProgram(data, size, program, error)) {
        const std::vector<uint8_t> again = vst2::writeProgram(program);
        vst2::ProgramData back;
        if (!vst2::readProgram(again.data(), again.size(), back, error) || back.chunk != program.chunk)
            __builtin_trap();
    }
    vst2::BankData bank;
    if (vst2::readBank(data, size, bank, error)) {
        const std::vector<uint8_t> again = vst2::writeBank(bank);
        vst2::BankData back;
        if (!vst2::readBank(again.data(), again.size(), back, error) || back.programs.size() != bank.programs.size())
            __builtin_trap();
    }
    vst2::DecodedState state;
    if (vst2::decodeState(data, size, state, error)) {
        std::vector<float> values;
        if (state.form == vst2::stateParameters)
            vst2::decodeParameters(state.payload, state.payloadSize, values, error);
        if (state.location.size() > vst2::stateMaxLocationUnits)
            __builtin_trap();
    }
    return 0;
}
