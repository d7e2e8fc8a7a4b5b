/*
 * Each thread draws from and seeds its own random generator.
 */
#include "win/random.h"

namespace {
thread_local win::MsvcRandom t_random;
}

int win_rand() noexcept { return t_random.Next(); }
void win_srand(unsigned int seed) noexcept { t_random.Seed(seed); }
