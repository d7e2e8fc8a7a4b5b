// Pictures of the editor's windows for docs/screenshots/editor: written there when
// HARMOLITH_UPDATE_SCREENSHOTS is set; golden ones are compared with ImageMagick's
// compare (pixels differing by more than 12 % must stay under 2 % of the area).
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

inline long DifferingPixels(const std::string& a, const std::string& b)
{
    FILE* pipe = popen(("compare -metric AE -fuzz 12% '" + a + "' '" + b + "' null: 2>&1").c_str(), "r");
    char text[128] = {};
    if (!pipe)
        return -1;
    bool got = fgets(text, sizeof text, pipe) != nullptr;
    pclose(pipe);
    return got ? std::atol(text) : -1;
}

inline long PictureArea(const std::string& png)
{
    FILE* pipe = popen(("identify -format '%w %h' '" + png + "' 2>/dev/null").c_str(), "r");
    int w = 0, h = 0;
    if (!pipe)
        return 0;
    if (fscanf(pipe, "%d %d", &w, &h) != 2)
        w = h = 0;
    pclose(pipe);
    return static_cast<long>(w) * h;
}

// `shot` is a picture just taken; `golden` says whether it must match the checked-in one.
inline void CheckScreenshot(const std::string& shot, const std::string& name, bool golden)
{
    namespace fs = std::filesystem;
    const std::string kept = std::string(HARMOLITH_SCREENSHOT_DIR) + "/" + name;
    ASSERT_GT(PictureArea(shot), 0) << shot;
    if (std::getenv("HARMOLITH_UPDATE_SCREENSHOTS")) {
        fs::create_directories(HARMOLITH_SCREENSHOT_DIR);
        fs::copy_file(shot, kept, fs::copy_options::overwrite_existing);
    }
    if (!golden)
        return;
    ASSERT_TRUE(fs::exists(kept)) << kept;
    long differing = DifferingPixels(shot, kept);
    EXPECT_GE(differing, 0) << name;
    EXPECT_LT(differing, PictureArea(kept) / 50) << name;
}
