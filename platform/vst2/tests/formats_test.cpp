// Program and bank files and the state stream as bytes: round trips, and every count and
// size checked against the bytes there are.
#include "vst2/ProgramFile.h"
#include "vst2/State.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Base fixture in the parameter form. The name has 37 characters so that writing it must cut it,
// and the three values are exact in binary, so the tests can compare floats with == after a round
// trip.
vst2::ProgramData Params()
{
    vst2::ProgramData p;
    p.fxId = 0x41424344;
    p.fxVersion = 3;
    p.numParams = 3;
    p.name = "A name longer than twenty-eight bytes";
    p.params = {0.0f, 0.5f, 1.0f};
    return p;
}

// Chunk counterpart of Params(): the values are dropped but numParams stays 3, so here the count
// does not tell how many entries params holds.
vst2::ProgramData Chunk()
{
    vst2::ProgramData p = Params();
    p.isChunk = true;
    p.params.clear();
    p.chunk = {1, 2, 3, 4, 5};
    return p;
}

// Overwrites four bytes in place, most significant first: 1000 (0x3E8) becomes 00 00 03 E8. There
// is no bounds check, so at + 4 must not exceed b.size().
void SetBe32(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + size_t(i)] = uint8_t(v >> (24 - 8 * i));
}

TEST(ProgramFile, ProgramsAndBanksRoundTrip)
{
    std::string error;
    for (const vst2::ProgramData& p : {Params(), Chunk()}) {
        const std::vector<uint8_t> bytes = vst2::writeProgram(p);
        // A chunk program is a 56-byte header, a 4-byte chunk length and 5 data bytes, 65 in all;
        // a parameter program is the same header and three 4-byte floats, 68 in all.
        EXPECT_EQ(bytes.size(), p.isChunk ? 60u + 5u : 56u + 12u);
        EXPECT_EQ(std::memcmp(bytes.data(), "CcnK", 4), 0);
        EXPECT_EQ(std::memcmp(bytes.data() + 8, p.isChunk ? "FPCh" : "FxCk", 4), 0);
        vst2::ProgramData back;
        ASSERT_TRUE(vst2::readProgram(bytes.data(), bytes.size(), back, error)) << error;
        EXPECT_EQ(back.isChunk, p.isChunk);
        EXPECT_EQ(back.fxId, p.fxId);
        EXPECT_EQ(back.fxVersion, p.fxVersion);
        // The name field takes 28 bytes including its terminator, which leaves 27 characters.
        EXPECT_EQ(back.name, p.name.substr(0, 27));
        EXPECT_EQ(back.params, p.params);
        EXPECT_EQ(back.chunk, p.chunk);
        // Writing the already shortened name again must give identical bytes, so nothing else may
        // be lost or vary between writes.
        EXPECT_EQ(vst2::writeProgram(back), bytes);
    }
    vst2::BankData bank;
    // Differs from the fxId of the programs inside, and the bank must still be read back.
    bank.fxId = 7;
    bank.currentProgram = 1;
    bank.programs = {Params(), Params()};
    // Makes the second program differ from the first, so a reader that returned the first one
    // twice would fail below.
    bank.programs[1].params[1] = 0.25f;
    const std::vector<uint8_t> bytes = vst2::writeBank(bank);
    // The bank header takes 156 bytes and each complete program, with its own header, 68: 292 in
    // all.
    EXPECT_EQ(bytes.size(), 156u + 2 * (56u + 12u));
    vst2::BankData back;
    ASSERT_TRUE(vst2::readBank(bytes.data(), bytes.size(), back, error)) << error;
    EXPECT_EQ(back.currentProgram, 1);
    // Has to stop the test on a mismatch, because the next line indexes programs[1].
    ASSERT_EQ(back.programs.size(), 2u);
    EXPECT_EQ(back.programs[1].params[1], 0.25f);
    EXPECT_EQ(vst2::writeBank(back), bytes);
}

TEST(ProgramFile, AByteSizeOfZeroIsReadFromTheContents)
{
    // JUCE's host writes 0 for every byte size; a bank of such programs still parses.
    for (bool isChunk : {false, true}) {
        vst2::ProgramData p = isChunk ? Chunk() : Params();
        std::vector<uint8_t> bytes = vst2::writeProgram(p);
        SetBe32(bytes, 4, 0);
        bytes.push_back(0xEE); // trailing bytes beyond the contents are not the program's
        vst2::ProgramData back;
        std::string error;
        ASSERT_TRUE(vst2::readProgram(bytes.data(), bytes.size(), back, error)) << error;
        EXPECT_EQ(back.chunk, p.chunk);
        EXPECT_EQ(back.params, p.params);
    }
    vst2::BankData b;
    b.programs = {Params(), Params()};
    b.programs[1].params[0] = 0.5f;
    std::vector<uint8_t> bank = vst2::writeBank(b);
    SetBe32(bank, 4, 0);
    // Programs lie back to back after the bank header, so the second starts at 156 + 68 = 224.
    // With its stated size zeroed, the reader can find it only by working out the first one's
    // length from its parameter count.
    const size_t second = 156 + vst2::writeProgram(Params()).size();
    SetBe32(bank, 156 + 4, 0);
    SetBe32(bank, second + 4, 0);
    vst2::BankData back;
    std::string error;
    ASSERT_TRUE(vst2::readBank(bank.data(), bank.size(), back, error)) << error;
    ASSERT_EQ(back.programs.size(), 2u);
    EXPECT_EQ(back.programs[1].params, b.programs[1].params);
    // Unstated, the contents must still fit the file.
    std::vector<uint8_t> cut = vst2::writeProgram(Chunk());
    // The chunk length still says 5, but after the pop 64 bytes remain, only 4 of them behind the
    // 60 bytes before the data.
    SetBe32(cut, 4, 0);
    cut.pop_back();
    vst2::ProgramData out;
    EXPECT_FALSE(vst2::readProgram(cut.data(), cut.size(), out, error));
}

TEST(ProgramFile, DamagedFilesAreRefused)
{
    const std::vector<uint8_t> program = vst2::writeProgram(Params());
    const std::vector<uint8_t> chunk = vst2::writeProgram(Chunk());
    vst2::BankData b;
    b.programs = {Params()};
    const std::vector<uint8_t> bank = vst2::writeBank(b);
    vst2::BankData cb;
    cb.isChunk = true;
    cb.chunk = {9, 9, 9};
    const std::vector<uint8_t> chunkBank = vst2::writeBank(cb);
    // Takes the bytes by value, so each case damages its own copy and the shared originals stay
    // valid for the next one.
    auto with = [](std::vector<uint8_t> bytes, auto change) {
        change(bytes);
        return bytes;
    };
    // Offsets used by the cases: 4 holds the byte size, 8 the kind, 24 the parameter or program
    // count, 56 a program's chunk length and 156 a bank's. Most counts are just one too large: 4
    // parameters need 16 bytes where 12 follow, and a bank chunk of 4 has 3. The huge ones check
    // that a size calculation neither wraps nor turns negative; 0xFFFFFFFF is -1 as a signed
    // count.
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
        bool isBank;
    } cases[] = {
        {"empty", {}, false},
        {"truncated header", std::vector<uint8_t>(program.begin(), program.begin() + 40), false},
        {"last parameter cut", std::vector<uint8_t>(program.begin(), program.end() - 1), false},
        {"no container magic", with(program, [](auto& v) { v[0] = 'X'; }), false},
        {"unknown kind", with(program, [](auto& v) { v[8] = 'X'; }), false},
        {"byte size past the end", with(program, [](auto& v) { SetBe32(v, 4, 1000); }), false},
        {"parameter count past the end", with(program, [](auto& v) { SetBe32(v, 24, 4); }), false},
        {"negative parameter count", with(program, [](auto& v) { SetBe32(v, 24, 0xFFFFFFFF); }), false},
        {"chunk size past the end", with(chunk, [](auto& v) { SetBe32(v, 56, 6); }), false},
        {"chunk size of gigabytes", with(chunk, [](auto& v) { SetBe32(v, 56, 0xC0000000u); }), false},
        {"a bank read as a program", bank, false},
        {"a program read as a bank", program, true},
        {"bank program count past the end", with(bank, [](auto& v) { SetBe32(v, 24, 2); }), true},
        {"bank program count huge", with(bank, [](auto& v) { SetBe32(v, 24, 0x7FFFFFFF); }), true},
        {"bank program cut", std::vector<uint8_t>(bank.begin(), bank.end() - 4), true},
        {"bank chunk past the end", with(chunkBank, [](auto& v) { SetBe32(v, 156, 4); }), true},
    };
    for (const auto& c : cases) {
        // Fresh for each case, so a message found after the call was set by that call and is not
        // left from an earlier one.
        std::string error;
        if (c.isBank) {
            vst2::BankData out;
            EXPECT_FALSE(vst2::readBank(c.bytes.data(), c.bytes.size(), out, error)) << c.what;
        } else {
            vst2::ProgramData out;
            EXPECT_FALSE(vst2::readProgram(c.bytes.data(), c.bytes.size(), out, error)) << c.what;
        }
        EXPECT_FALSE(error.empty()) << c.what;
    }
}

TEST(State, HeaderLocationAndForms)
{
    const std::u16string location = u"/usr/lib/vst/3BandEQ-vst.so";
    const uint8_t payload[] = {1, 2, 3};
    const std::vector<uint8_t> bytes = vst2::encodeState(location, vst2::stateChunk, payload, 3);
    // The header takes 264 bytes: 130 two-byte units of location up to offset 260, then four bytes
    // for the form. The 3 payload bytes follow.
    ASSERT_EQ(bytes.size(), 267u);
    vst2::DecodedState s;
    std::string error;
    ASSERT_TRUE(vst2::decodeState(bytes.data(), bytes.size(), s, error)) << error;
    EXPECT_EQ(s.location, location);
    EXPECT_EQ(s.form, vst2::stateChunk);
    EXPECT_EQ(s.payloadSize, 3u);
    // 129 units fit with their terminator; 130 leave the block empty.
    const std::u16string longest(129, u'a'), tooLong(130, u'a');
    // The encoded vector is a temporary that lives only until the decodeState call is done. A null
    // payload of size 0 leaves just the 264-byte header, which must decode.
    ASSERT_TRUE(vst2::decodeState(vst2::encodeState(longest, 2, nullptr, 0).data(), 264, s, error));
    EXPECT_EQ(s.location, longest);
    // s still holds the 129-unit location from the decode before, so the empty result also shows
    // that decoding replaces it.
    ASSERT_TRUE(vst2::decodeState(vst2::encodeState(tooLong, 2, nullptr, 0).data(), 264, s, error));
    EXPECT_TRUE(s.location.empty());

    std::vector<float> values;
    const std::vector<uint8_t> p = vst2::encodeParameters({0.25f, 1.0f});
    ASSERT_TRUE(vst2::decodeParameters(p.data(), p.size(), values, error));
    EXPECT_EQ(values, (std::vector<float>{0.25f, 1.0f}));
    // Two floats need 8 bytes, so 7 cannot hold them.
    EXPECT_FALSE(vst2::decodeParameters(p.data(), 7, values, error));
    // One byte short of the header.
    EXPECT_FALSE(vst2::decodeState(bytes.data(), 263, s, error));
    std::vector<uint8_t> unknown = bytes;
    // Byte 260 is the first one after the location block, so this changes the form to a value the
    // decoder must refuse while everything else stays valid.
    unknown[260] = 9;
    EXPECT_FALSE(vst2::decodeState(unknown.data(), unknown.size(), s, error));
}

} // namespace
