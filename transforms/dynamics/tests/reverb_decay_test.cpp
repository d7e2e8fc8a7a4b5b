// The reverb's late decay measured on impulse responses: the T30 of the Schroeder
// backward integral (numpy, decay_judge.py) against RevTime over the room sizes and
// rates, and the damping's octave bands.
#include "EffectJudges.h"
#include "ReverbTransform.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

// Only the late network is heard, through unit-gain input shelves.
SReverbSettings LateOnly(float revTime, float roomSize, float hfDamp)
{
    return {revTime, 0.0f, 0.0f, 1.0f, roomSize, 0.02f, hfDamp, 50.0f, 8000.0f, 1.0f, 1.0f};
}

// The stereo response to an impulse on the left, with 1.5 RevTime of silence after it,
// rendered as a host does: settings first, then Initialize.
std::vector<float> ImpulseResponse(const SReverbSettings& b, int rate)
{
    CComPtr<IAudioTransform> t = judge::CreateEffect(CLSID_CSReverbTransform);
    EXPECT_NE(t, nullptr);
    if (!t)
        return {};
    judge::SetBlock(t, b);
    EXPECT_EQ(t->Initialize(rate, 2), S_OK);
    std::vector<float> x(2 * (1 + static_cast<std::size_t>(1.5 * b.revTime * rate)), 0.0f);
    x[0] = 1.0f;
    std::vector<float> y = judge::Process(t, x, 2);
    t.Release();
    return y;
}

std::vector<std::vector<double>> Lines(const std::string& text)
{
    std::vector<std::vector<double>> rows;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream row(line);
        std::vector<double> values;
        for (double v; row >> v;)
            values.push_back(v);
        if (!values.empty())
            rows.push_back(values);
    }
    return rows;
}

std::string Judge(const std::string& args)
{
    return judge::Run(std::string(TRANSFORMS_PYTHON3) + " " + TRANSFORMS_TEST_DIR + "/../dynamics/tests/decay_judge.py " +
                      args);
}

} // namespace

TEST(ReverbDecay, T30OfTheLateNetworkIsRevTimeAtEveryRoomSizeAndRate)
{
    struct Case {
        float revTime, roomSize;
    };
    std::vector<Case> cases;
    for (float revTime : {0.8f, 2.4f, 8.0f})
        for (float roomSize : {0.511f, 1.0f, 2.2f, 2.9876f})
            cases.push_back({revTime, roomSize});
    cases.push_back({0.25f, 0.511f});
    cases.push_back({0.25f, 1.0f});
    judge::TempDir dir;
    for (int rate : {44100, 48000}) {
        SCOPED_TRACE(rate);
        std::string files;
        for (std::size_t i = 0; i < cases.size(); ++i) {
            const std::string path = dir.File("ir" + std::to_string(i) + ".raw");
            judge::WriteRaw(path, ImpulseResponse(LateOnly(cases[i].revTime, cases[i].roomSize, 0.0f), rate));
            files += " '" + path + "'";
        }
        const auto rows = Lines(Judge("t30 " + std::to_string(rate) + " 2" + files));
        ASSERT_EQ(rows.size(), cases.size());
        for (std::size_t i = 0; i < cases.size(); ++i) {
            ASSERT_EQ(rows[i].size(), 2u);
            for (int c = 0; c < 2; ++c)
                EXPECT_NEAR(rows[i][c], cases[i].revTime, 0.05 * cases[i].revTime)
                    << "RevTime " << cases[i].revTime << ", RoomSize " << cases[i].roomSize << ", channel " << c;
        }
    }
}

// The damping filters take more from every higher octave.
TEST(ReverbDecay, DampedOctavesDecayFasterTheHigherTheyLie)
{
    judge::TempDir dir;
    for (int rate : {44100, 48000}) {
        SCOPED_TRACE(rate);
        const std::string path = dir.File("damped.raw");
        judge::WriteRaw(path, ImpulseResponse(LateOnly(2.4f, 1.0f, 0.5f), rate));
        const auto rows = Lines(Judge("octaves " + std::to_string(rate) + " 2 '" + path + "'"));
        ASSERT_EQ(rows.size(), 2u);
        for (const auto& bands : rows) {
            ASSERT_EQ(bands.size(), 6u);
            // Below the damping's reach the band keeps nearly all of RevTime.
            EXPECT_GT(bands[0], 0.85 * 2.4);
            EXPECT_LE(bands[0], 1.05 * 2.4);
            for (std::size_t k = 1; k < bands.size(); ++k)
                EXPECT_LT(bands[k], bands[k - 1]) << "octave " << k;
            EXPECT_LT(bands.back(), 0.25 * bands.front());
        }
    }
}
