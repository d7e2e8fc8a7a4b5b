/*
 * Translates programs and banks to and from the big-endian 'CcnK' format in memory, and reads and
 * writes whole files. A bank is a header followed either by one chunk or by complete program
 * records, so writeBank and readBank reuse the routines for single programs. The parsers check
 * stated sizes and counts against the bytes present before using them. Files are written under a
 * temporary name and then renamed over the target. The functions share no state, and failures
 * return false with a reason in error.
 */
#include "vst2/ProgramFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace vst2 {

namespace {

constexpr uint32_t fourCc(char a, char b, char c, char d)
{
    // The uint8_t casts keep a negative char from spreading its sign into the higher bytes. 'CcnK'
    // becomes 0x43636E4B.
    return (uint32_t(uint8_t(a)) << 24) | (uint32_t(uint8_t(b)) << 16) | (uint32_t(uint8_t(c)) << 8) | uint8_t(d);
}
constexpr uint32_t magicContainer = fourCc('C', 'c', 'n', 'K');
constexpr uint32_t magicProgram = fourCc('F', 'x', 'C', 'k');
constexpr uint32_t magicProgramChunk = fourCc('F', 'P', 'C', 'h');
constexpr uint32_t magicBank = fourCc('F', 'x', 'B', 'k');
constexpr uint32_t magicBankChunk = fourCc('F', 'B', 'C', 'h');
// Seven 4-byte fields make 28 bytes, and the name adds 28.
constexpr size_t programHeader = 56; // up to and including the 28-byte name
// Seven 4-byte fields and the 128 reserved bytes; the current program's index occupies the first
// four of those.
constexpr size_t bankHeader = 156; // up to and including the 128 reserved bytes
constexpr size_t nameBytes = 28;

void put32(std::vector<uint8_t>& out, uint32_t v)
{
    out.push_back(uint8_t(v >> 24));
    out.push_back(uint8_t(v >> 16));
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}
void putFloat(std::vector<uint8_t>& out, float f)
{
    // The float's bit pattern is copied, not its value converted: 1.0f is stored as 3F 80 00 00.
    uint32_t v;
    std::memcpy(&v, &f, 4);
    put32(out, v);
}
uint32_t get32(const uint8_t* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
float getFloat(const uint8_t* p)
{
    const uint32_t v = get32(p);
    float f;
    std::memcpy(&f, &v, 4);
    return f;
}
void setSize(std::vector<uint8_t>& out, size_t start)
{
    // The stated size leaves out the magic and the size field itself, 8 bytes. A program with 3
    // parameters is 56 + 12 = 68 bytes long and states 60. start lets a program inside a bank fill
    // in its own size.
    const uint32_t size = uint32_t(out.size() - start - 8);
    out[start + 4] = uint8_t(size >> 24);
    out[start + 5] = uint8_t(size >> 16);
    out[start + 6] = uint8_t(size >> 8);
    out[start + 7] = uint8_t(size);
}

void appendProgram(std::vector<uint8_t>& out, const ProgramData& p)
{
    const size_t start = out.size();
    put32(out, magicContainer);
    // Holds the place of the byte size, which setSize fills in once the length is known.
    put32(out, 0);
    put32(out, p.isChunk ? magicProgramChunk : magicProgram);
    put32(out, 1);
    put32(out, uint32_t(p.fxId));
    put32(out, uint32_t(p.fxVersion));
    // Without a chunk the count comes from the values actually written, so the two agree whatever
    // numParams says.
    put32(out, uint32_t(p.isChunk ? p.numParams : int32_t(p.params.size())));
    char name[nameBytes] = {};
    // At most 27 bytes are copied, so the 28-byte field ends in a zero.
    std::memcpy(name, p.name.data(), std::min(p.name.size(), nameBytes - 1));
    out.insert(out.end(), name, name + nameBytes);
    if (p.isChunk) {
        put32(out, uint32_t(p.chunk.size()));
        out.insert(out.end(), p.chunk.begin(), p.chunk.end());
    } else {
        for (float f : p.params)
            putFloat(out, f);
    }
    setSize(out, start);
}

// One program at data[0..size); `used` is its length as its own byte size states it.
bool parseProgram(const uint8_t* data, size_t size, ProgramData& p, size_t& used, std::string& error)
{
    if (size < programHeader) {
        error = "the program is truncated";
        return false;
    }
    if (get32(data) != magicContainer) {
        error = "not a VST program file ('CcnK' missing)";
        return false;
    }
    // Kept in 64 bits because the sums below could wrap in 32: 0xFFFFFFFC + 8 would come out as 4
    // and pass as small.
    const uint64_t byteSize = get32(data + 4);
    // Some hosts (JUCE's among them) write a byte size of 0: the contents then give the length.
    const bool sizeUnstated = byteSize == 0;
    if (!sizeUnstated && (byteSize + 8 > size || byteSize + 8 < programHeader)) {
        error = "the program's byte size runs past the end of the file";
        return false;
    }
    const uint32_t magic = get32(data + 8);
    if (magic != magicProgram && magic != magicProgramChunk) {
        error = "not a VST program ('FxCk' or 'FPCh' expected)";
        return false;
    }
    size_t end = sizeUnstated ? size : size_t(byteSize + 8);
    p = {};
    p.isChunk = magic == magicProgramChunk;
    p.fxId = int32_t(get32(data + 16));
    p.fxVersion = int32_t(get32(data + 20));
    p.numParams = int32_t(get32(data + 24));
    // A stored count of 2^31 or more turns negative in the conversion, which the first test
    // catches. The bound also limits the allocation below.
    if (p.numParams < 0 || p.numParams > maxFileParams) {
        error = "the program's parameter count is out of range";
        return false;
    }
    const char* name = reinterpret_cast<const char*>(data + 28);
    // A name that fills all 28 bytes has no terminator, so the search for one stops there.
    p.name.assign(name, strnlen(name, nameBytes));
    if (p.isChunk) {
        if (end < programHeader + 4) {
            error = "the program's chunk size is missing";
            return false;
        }
        const uint64_t chunkSize = get32(data + programHeader);
        if (programHeader + 4 + chunkSize > end) {
            error = "the program's chunk runs past its end";
            return false;
        }
        p.chunk.assign(data + programHeader + 4, data + programHeader + 4 + chunkSize);
        // Until now end was the end of all the data. Inside a bank it must shrink to this record,
        // 56 + 4 + chunkSize bytes, or readBank would miss the next program.
        if (sizeUnstated)
            end = size_t(programHeader + 4 + chunkSize);
    } else {
        if (programHeader + uint64_t(p.numParams) * 4 > end) {
            error = "the program's parameters run past its end";
            return false;
        }
        p.params.resize(size_t(p.numParams));
        // Values are taken as they stand, NaN included; parametersFit refuses those before a
        // plug-in receives them.
        for (int32_t i = 0; i < p.numParams; ++i)
            p.params[size_t(i)] = getFloat(data + programHeader + 4 * size_t(i));
        if (sizeUnstated)
            end = programHeader + 4 * size_t(p.numParams);
    }
    // With a stated size this covers extra bytes after the contents too, so readBank steps over
    // them.
    used = end;
    return true;
}

} // namespace

std::vector<uint8_t> writeProgram(const ProgramData& program)
{
    std::vector<uint8_t> out;
    appendProgram(out, program);
    return out;
}

std::vector<uint8_t> writeBank(const BankData& bank)
{
    std::vector<uint8_t> out;
    put32(out, magicContainer);
    put32(out, 0);
    put32(out, bank.isChunk ? magicBankChunk : magicBank);
    put32(out, uint32_t(bank.version));
    put32(out, uint32_t(bank.fxId));
    put32(out, uint32_t(bank.fxVersion));
    put32(out, uint32_t(bank.isChunk ? bank.numPrograms : int32_t(bank.programs.size())));
    put32(out, uint32_t(bank.version >= 2 ? bank.currentProgram : 0));
    // Eight fields have filled 32 bytes; this adds 124 zeros to reach the 156 at which the
    // contents begin.
    out.resize(bankHeader, 0);
    if (bank.isChunk) {
        put32(out, uint32_t(bank.chunk.size()));
        out.insert(out.end(), bank.chunk.begin(), bank.chunk.end());
    } else {
        for (const ProgramData& p : bank.programs)
            appendProgram(out, p);
    }
    setSize(out, 0);
    return out;
}

bool readProgram(const uint8_t* data, size_t size, ProgramData& program, std::string& error)
{
    size_t used = 0;
    // The length is not passed on, so bytes following the program are ignored.
    return parseProgram(data, size, program, used, error);
}

bool readBank(const uint8_t* data, size_t size, BankData& bank, std::string& error)
{
    if (size < bankHeader) {
        error = "the bank is truncated";
        return false;
    }
    if (get32(data) != magicContainer) {
        error = "not a VST bank file ('CcnK' missing)";
        return false;
    }
    const uint64_t byteSize = get32(data + 4);
    if (byteSize != 0 && (byteSize + 8 > size || byteSize + 8 < bankHeader)) {
        error = "the bank's byte size runs past the end of the file";
        return false;
    }
    const uint32_t magic = get32(data + 8);
    if (magic != magicBank && magic != magicBankChunk) {
        error = "not a VST bank ('FxBk' or 'FBCh' expected)";
        return false;
    }
    const size_t end = byteSize == 0 ? size : size_t(byteSize + 8);
    // Old contents are cleared once the header is accepted. A later failure can leave bank partly
    // filled, so it is usable only when true is returned.
    bank = {};
    bank.isChunk = magic == magicBankChunk;
    bank.version = int32_t(get32(data + 12));
    bank.fxId = int32_t(get32(data + 16));
    bank.fxVersion = int32_t(get32(data + 20));
    bank.numPrograms = int32_t(get32(data + 24));
    // Before version 2 these bytes are merely reserved, so the first program is taken as current.
    bank.currentProgram = bank.version >= 2 ? int32_t(get32(data + 28)) : 0;
    if (bank.numPrograms < 0 || bank.numPrograms > maxFilePrograms) {
        error = "the bank's program count is out of range";
        return false;
    }
    if (bank.isChunk) {
        if (end < bankHeader + 4) {
            error = "the bank's chunk size is missing";
            return false;
        }
        const uint64_t chunkSize = get32(data + bankHeader);
        if (bankHeader + 4 + chunkSize > end) {
            error = "the bank's chunk runs past its end";
            return false;
        }
        bank.chunk.assign(data + bankHeader + 4, data + bankHeader + 4 + chunkSize);
        return true;
    }
    // Each program is at least a header long: a count the bytes cannot hold is refused
    // before anything is allocated.
    if (uint64_t(bank.numPrograms) * programHeader > end - bankHeader) {
        error = "the bank's programs run past its end";
        return false;
    }
    bank.programs.resize(size_t(bank.numPrograms));
    size_t at = bankHeader;
    for (ProgramData& p : bank.programs) {
        size_t used = 0;
        // Each record gets only the bytes left in the bank, so its stated size cannot reach beyond
        // the bank's end.
        if (!parseProgram(data + at, end - at, p, used, error)) {
            error = "a program of the bank: " + error;
            return false;
        }
        // Refused here because loadBank checks the programs of such a bank as parameter lists
        // only.
        if (p.isChunk) {
            error = "a bank of parameters holds a chunk program";
            return false;
        }
        at += used;
    }
    return true;
}

bool readFileBytes(const std::string& path, std::vector<uint8_t>& bytes, std::string& error)
{
    // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO, which the check
    // below then refuses. O_NOFOLLOW makes the open fail if the last path component is a symbolic
    // link.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    struct stat info {};
    // Asked of the open descriptor, not the path, so the file checked is the file read.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        error = path + ": not a regular file";
        return false;
    }
    if (uint64_t(info.st_size) > maxProgramFileSize) {
        ::close(fd);
        error = path + ": too large for a program or bank file";
        return false;
    }
    bytes.resize(size_t(info.st_size));
    size_t got = 0;
    // One read may return fewer bytes than asked for, and a signal may interrupt it, so the loop
    // goes on from got.
    while (got < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += size_t(n);
    }
    ::close(fd);
    // A file that shrank after fstat is cut to the bytes received; one that grew is read only up
    // to its earlier size.
    bytes.resize(got);
    return true;
}

bool writeFileBytes(const std::string& path, const std::vector<uint8_t>& bytes, std::string& error)
{
    const size_t slash = path.rfind('/');
    // 'a.fxp' gives '.', 'x/a.fxp' gives 'x' and '/a.fxp' gives '/'. The temporary file goes into
    // the target's own directory, because rename cannot cross file systems.
    const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    if (base.empty()) {
        error = path + ": no file name";
        return false;
    }
    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = dir + "/." + base + "." + std::to_string(::getpid()) + "." + std::to_string(attempt) + ".tmp";
        // O_EXCL refuses a name that already exists, and the next attempt number is tried. Other
        // errors end the loop at once, as another name would not help. Mode 0600 keeps the
        // unfinished file private until fchmod.
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    // A replaced file keeps its mode; a new one gets the usual 0644 less the umask.
    struct stat old {};
    mode_t mode = 0644;
    if (::stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode))
        mode = old.st_mode & 07777;
    else {
        // The umask can be read only by setting it, so it is put back at once. A mask of 027 turns
        // 0644 into 0640.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode &= ~mask;
    }
    size_t done = 0;
    bool ok = true;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        done += size_t(n);
    }
    // The data is synced before the rename, so that after a crash the target name does not stand
    // for contents that never reached the disk.
    ok = ok && ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0;
    // close stands first so that the descriptor is closed even when an earlier step failed.
    ok = ::close(fd) == 0 && ok;
    // The rename replaces the target in one step: anyone opening the path gets the old file or the
    // complete new one. On failure the old file stays as it was.
    if (!ok || ::rename(temp.c_str(), path.c_str()) != 0) {
        error = path + ": " + std::strerror(errno);
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

} // namespace vst2
